// The validator of printf templates written in the input: every conversion
// receives a double.
#include "zorvan_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct accepted_case {
  std::string format, rewritten;
  int conversions;
};

TEST(PrintfFormat, AcceptsFloatingConversionsAndRewritesIntegerOnes) {
  // Flags, width and precision survive and only the letter changes: "%-+08.3i" becomes "%-+08.3g".
  // "%%" prints a percent sign and takes no argument, so it is not counted.
  const std::vector<accepted_case> cases = {
      {"plain text", "plain text", 0},
      {"%g", "%g", 1},
      {"%d", "%g", 1},
      {"%5d", "%5g", 1},
      {"%-+08.3i", "%-+08.3g", 1},
      {"%.17e %a %A %E %f %F %G", "%.17e %a %A %E %f %F %G", 7},
      {"100%% of %g", "100%% of %g", 1},
      {"file-%03d.dat", "file-%03g.dat", 1},
      {"%1000.100f", "%1000.100f", 1},
      // printf knows no escapes: a backslash before "%d" does not hide it.
      {"\\%d is a conversion", "\\%g is a conversion", 1},
  };
  for (const accepted_case &c : cases) {
    SCOPED_TRACE(c.format);
    std::string format = c.format;
    // No valid count is negative, so a validator that failed to store 0 for plain text would be
    // noticed.
    int count = -1;
    zorvan.error.clear();
    EXPECT_EQ(zorvan_check_format(format, &count), 0);
    EXPECT_EQ(format, c.rewritten);
    EXPECT_EQ(count, c.conversions);
  }
}

struct refused_case {
  std::string format, message;
};

TEST(PrintfFormat, RefusesWhatWouldNotReceiveADouble) {
  // The message quotes the conversion up to the first character refused, so "%ld" is reported as
  // '%l'. The limits are inclusive: width 1000 and precision 100 pass above, 1001 and 101 fail
  // here, and a number of twenty digits must still count as too large instead of overflowing.
  const std::vector<refused_case> cases = {
      {"%s", "invalid conversion '%s' in format '%s' (only a, e, f, g and d or i, which print as g, are allowed)"},
      {"x=%n", "invalid conversion '%n' in format 'x=%n' (only a, e, f, g and d or i, which print as g, are allowed)"},
      {"%*g", "invalid conversion '%*' in format '%*g' (only a, e, f, g and d or i, which print as g, are allowed)"},
      {"%ld", "invalid conversion '%l' in format '%ld' (only a, e, f, g and d or i, which print as g, are allowed)"},
      {"%x", "invalid conversion '%x' in format '%x' (only a, e, f, g and d or i, which print as g, are allowed)"},
      {"%g %c", "invalid conversion '%c' in format '%g %c' (only a, e, f, g and d or i, which print as g, are allowed)"},
      {"50%", "incomplete conversion at the end of format '50%'"},
      {"%.3", "incomplete conversion at the end of format '%.3'"},
      // Bounds no number needs: glibc would want gigabytes for these.
      {"%.101g", "precision in format '%.101g' is larger than 100"},
      {"%.2147483647g", "precision in format '%.2147483647g' is larger than 100"},
      {"%.99999999999999999999g", "precision in format '%.99999999999999999999g' is larger than 100"},
      {"%1001g", "width in format '%1001g' is larger than 1000"},
      {"t=%g %-09999999999e", "width in format 't=%g %-09999999999e' is larger than 1000"},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.format);
    std::string format = c.format;
    // Messages accumulate in the global list, so each case needs an empty one for the size check
    // to hold.
    zorvan.error.clear();
    EXPECT_EQ(zorvan_check_format(format, nullptr), -1);
    ASSERT_EQ(zorvan.error.size(), 1u);
    EXPECT_EQ(zorvan.error[0], c.message);
  }
  zorvan.error.clear();
}

TEST(PrintfFormat, EveryAcceptedTemplateFormatsDoublesSafely) {
  // What the validator lets through is used with snprintf and doubles only.
  for (std::string format : {"%d", "%5i", "%+.2e", "%#a", "%%%g"}) {
    int count = 0;
    // Has to end the test on failure: an unchecked "%d" would reach snprintf with a double, which
    // is undefined behaviour. After the rewrite to "%g" it prints 2.5.
    ASSERT_EQ(zorvan_check_format(format, &count), 0);
    char buffer[64];
    // Each template takes exactly one double; "%%%g" prints "%2.5".
    EXPECT_GT(std::snprintf(buffer, sizeof(buffer), format.c_str(), 2.5), 0) << format;
  }
}

}  // namespace
