// Small text helpers shared by the formatting code.
#pragma once

// Removes trailing zeros after a decimal point, then a bare decimal point, in place:
// "1.500" becomes "1.5", "2.000" becomes "2"; a text without "." is left alone ("100").
void trimTrailingZeros(char* text);
