/*
 * Converts between a numeric field's text and its value, and filters typing, with no state kept
 * between calls. Reading is lenient where typing is strict, so text that FormatValue produced,
 * such as "(1,000)", reads back through ValueOfText as -1000.
 */
#include "window/behaviour/NumericText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace batchping {

double ValueOfText(std::string_view text) {
  std::string number;
  bool negative = false;
  int dots = 0, digits = 0;
  for (char c : text) {
    if (c == '(' || c == '-') negative = true;
    if (c >= '0' && c <= '9') {
      number += c;
      ++digits;
    } else if (c == '.') {
      number += c;
      ++dots;
    }
  }
  // This check keeps strtod from seeing an empty string, a lone "." or a second dot, where it
  // would parse just a prefix.
  if (digits == 0 || dots > 1) return 0;
  const double value = std::strtod(number.c_str(), nullptr);
  return negative ? -value : value;
}

namespace {

std::string WholeDigits(double magnitude) {
  // The largest finite double has 309 digits before the point, so the buffer holds any finite
  // magnitude.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
  return buffer;
}

std::string Grouped(const std::string& digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes in where a multiple of three digits remains: for "1000", at i = 1 with 3 left.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

bool IsPlaceholder(char c) { return c == '0' || c == '#' || c == ','; }

}  // namespace

std::string FormatValue(double value, std::string_view displayFormat) {
  const double rounded = std::round(value);  // halves away from zero
  const std::size_t split = displayFormat.find(';');
  const bool twoSections = split != std::string_view::npos;
  // Tested after rounding, so -0.4 takes the first section and shows no sign.
  const bool negative = rounded < 0;
  std::string_view section = displayFormat.substr(0, split);
  if (negative && twoSections) section = displayFormat.substr(split + 1);

  std::string digits = WholeDigits(std::fabs(rounded));
  std::size_t minDigits = 0;
  bool grouping = false;
  for (char c : section) {
    if (c == '0') ++minDigits;
    if (c == ',') grouping = true;
  }
  if (digits == "0" && minDigits == 0) digits.clear();
  if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
  if (grouping) digits = Grouped(digits);
  if (negative && !twoSections) digits.insert(0, 1, '-');

  std::string out;
  bool placed = false;
  for (char c : section) {
    if (!IsPlaceholder(c)) {
      out += c;
    } else if (!placed) {
      out += digits;
      placed = true;
    }
  }
  if (!placed) out += digits;
  return out;
}

bool AcceptsTypedChar(char32_t c, std::u32string_view textWithoutSelection, int pos) {
  // Must precede the control-character test, which would accept CR.
  if (c == U'\r') return false;
  if (c < 32 || c == 127) return true;
  if ((c >= U'0' && c <= U'9') || c == U'(' || c == U')') return true;
  if (c == U'+' || c == U'-') {
    return pos == 0 &&
           textWithoutSelection.find_first_of(U"+-") == std::u32string_view::npos;
  }
  return false;
}

}  // namespace batchping
