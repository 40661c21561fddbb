// The numeric field's text rules as plain functions: the value a text stands
// for, the text a value is shown as, and which typed characters are taken.
// The decimal separator is "." and the thousands separator ",".
#pragma once

#include <string>
#include <string_view>

namespace batchping {

// The value of a field text: empty gives 0; a "(" or "-" anywhere makes it
// negative; the digits and "." are read as one decimal number, and a text in
// which they form no number gives 0. Separators such as "," are skipped.
double ValueOfText(std::string_view text);

// The value shown in a display format of one or two ";"-separated sections:
// the first for values that round to 0 or more, the second for the rest,
// which shows the absolute value. A section's "0" and "#" placeholders stand
// for the whole number (each "0" is one minimum digit), a "," in it groups
// the digits in threes, and every other character is copied as it stands.
// "0;(,0)" shows -1000 as "(1,000)".
std::string FormatValue(double value, std::string_view displayFormat);

// Whether a typed character is taken by a whole-number field: digits, the
// parentheses, control characters other than Enter (CR), and "+" or "-" when
// it becomes the first character and the text has no other sign. The text
// is what the field would hold without the selection, pos where the
// character goes.
bool AcceptsTypedChar(char32_t c, std::u32string_view textWithoutSelection, int pos);

}  // namespace batchping
