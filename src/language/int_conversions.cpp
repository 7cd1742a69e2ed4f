// Checked conversions of doubles to int: a NaN or a value outside the int
// range never reaches a cast.
#include "zorvan_internal.h"

#include <cmath>
#include <climits>

namespace {

int store_if_in_range(double integral_value, int *result) {
  // Both bounds are exactly representable as doubles.
  if (!(integral_value >= static_cast<double>(INT_MIN) && integral_value <= static_cast<double>(INT_MAX)))
    return -1;
  *result = static_cast<int>(integral_value);
  return 0;
}

}  // namespace

int zorvan_round_even_to_int(double value, int *result) {
  if (!std::isfinite(value))
    return -1;
  // nearbyint rounds ties to even under the default rounding mode, which
  // the program never changes.
  return store_if_in_range(std::nearbyint(value), result);
}

int zorvan_round_away_to_int(double value, int *result) {
  if (!std::isfinite(value))
    return -1;
  return store_if_in_range(std::round(value), result);
}

int zorvan_truncate_to_int(double value, int *result) {
  if (!std::isfinite(value))
    return -1;
  return store_if_in_range(std::trunc(value), result);
}
