// Start-up of the runtime, in the order the program uses: object memory (no initial zones),
// class registration, then the class initialisers.
#pragma once
#include "runtime/core/failure.h"

void startRuntime();
