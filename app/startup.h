// Start-up of the runtime, in the order the program uses: the resource file, the seams' tables,
// object memory (no initial zones), class registration, then the class initialisers. Tests,
// benchmarks and fuzz targets run it too.
#pragma once
#include "runtime/core/failure.h"

void startRuntime();
