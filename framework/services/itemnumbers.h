// Numbers in dialog items: decimal integers, 16.16 values and hexadecimal numbers read from and
// written to the text of an item of the running dialog.
//
// A 16.16 value is shown with the user's decimal separator, taken once from the user's locale
// (the process's own locale stays "C", so PostScript and metrics files keep their '.'). The text
// forms below take the separator as an argument; the item forms use the user's.
//
// The readers answer false, leaving out alone, for a text that is not a number of their kind; a
// hexadecimal number of more than 32 bits and a decimal one outside the 32-bit range are not
// numbers of their kind either, rather than a wrapped value.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/types.h"

// Room for every text the writers make.
inline constexpr size_t kItemNumberCapacity = 24;

// The user's decimal separator ('.' when the locale gives none that fits one byte).
char userDecimalSeparator();

// "" and "-" read as 0; otherwise the text, its separator read as '.', as parseFixed reads it: a
// value out of range is saturated and still answers true.
bool readFixedText(const char* text, char separator, Fixed& out);
// An optional leading '$', then hexadecimal digits (no digits: 0).
bool readHexText(const char* text, int32_t& out);
// An optional leading '-', then decimal digits (no digits: 0).
bool readIntegerText(const char* text, int32_t& out);
// formatFixed's text (three decimals, trailing zeros and a bare point dropped) with the separator.
void formatFixedText(Fixed value, char separator, char* buffer, size_t capacity);
// "$" and the value's eight hexadecimal digits (upper case), cut to the last 2 when upperLimit is
// below 256 and to the last 4 when it is at most 0xFFFF.
void formatHexText(int32_t value, int32_t upperLimit, char* buffer, size_t capacity);

// The same on the text of an item of the running dialog (readDialogItemText, setDialogItemText).
bool readItemFixed(int32_t item, Fixed& out);
bool readItemHex(int32_t item, int32_t& out);
bool readItemInteger(int32_t item, int32_t& out);
void setItemFixed(int32_t item, Fixed value);
void setItemHex(int32_t item, int32_t value, int32_t upperLimit);
void setDialogItemNumber(int32_t item, int32_t value);
