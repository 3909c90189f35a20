// Puts the path engine into geometry's engine table (run once at start-up).
#pragma once

void installPathEngine();
