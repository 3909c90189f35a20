// Start-up: the font model fills the tables through which the earlier libraries reach it (the
// character look-up of the path code, unit scaling). Run before the classes are registered.
#pragma once

void installFontModelServices();
