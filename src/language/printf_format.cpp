// Validation of printf templates written in the input. Every conversion of
// such a template receives a double, so anything else (%s, %n, %*d, %ld...)
// would read garbage or write memory: it is refused when the line is parsed.
#include "zorvan_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// No number needs more: a double has at most 17 significant digits and
// %f of the largest one takes 309. Above these printf may need gigabytes
// for one conversion, and fail.
constexpr long max_width = 1000;
constexpr long max_precision = 100;

bool is_flag(char c) { return std::strchr("-+ #0", c) != nullptr; }
bool is_floating_conversion(char c) { return std::strchr("aAeEfFgG", c) != nullptr; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads the digits at p (advancing it); the value saturates above limit.
long read_digits(const std::string &format, std::size_t &p, long limit) {
  long value = 0;
  for (; p < format.size() && is_digit(format[p]); p++)
    value = std::min(value * 10 + (format[p] - '0'), limit + 1);
  return value;
}

}  // namespace

int zorvan_check_format(std::string &format, int *count) {
  const std::string as_written = format;
  int conversions = 0;
  for (std::size_t k = 0; k < format.size(); k++) {
    // printf knows no escapes: a backslash does not hide a '%' from it.
    if (format[k] != '%')
      continue;
    if (k + 1 < format.size() && format[k + 1] == '%') {
      k++;
      continue;
    }
    std::size_t p = k + 1;
    while (p < format.size() && is_flag(format[p]))
      p++;
    long width = read_digits(format, p, max_width);
    long precision = 0;
    if (p < format.size() && format[p] == '.') {
      p++;
      precision = read_digits(format, p, max_precision);
    }
    if (width > max_width)
      return zorvan_push_error_message("width in format '%s' is larger than %ld", as_written.c_str(), max_width);
    if (precision > max_precision)
      return zorvan_push_error_message("precision in format '%s' is larger than %ld", as_written.c_str(),
                                       max_precision);
    if (p >= format.size())
      return zorvan_push_error_message("incomplete conversion at the end of format '%s'", as_written.c_str());
    char conversion = format[p];
    if (conversion == 'd' || conversion == 'i') {
      format[p] = 'g';
    } else if (!is_floating_conversion(conversion)) {
      return zorvan_push_error_message(
          "invalid conversion '%s' in format '%s' (only a, e, f, g and d or i, which print as g, are allowed)",
          as_written.substr(k, p - k + 1).c_str(), as_written.c_str());
    }
    conversions++;
    k = p;
  }
  if (count != nullptr)
    *count = conversions;
  return 0;
}
