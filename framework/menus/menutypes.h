// The records the menu object's messages take.
#pragma once
#include <cstdint>

// Called after a menu command with the item's command number and the data given with it.
using MenuCallback = void (*)(int32_t commandNumber, int32_t data);
