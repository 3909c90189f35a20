// Start-up: the hinting library serves the hint-services seam of outline editing.
#pragma once

void installHintingServices();
