// The error stack: order, the length cut, the cap, and how it prints.
#include "zorvan_internal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <string>

#include <unistd.h>

namespace {

class ErrorStack : public ::testing::Test {
 protected:
  void SetUp() override { zorvan.error.clear(); }
  void TearDown() override { zorvan.error.clear(); }

  static std::string printed() {
    ::testing::internal::CaptureStderr();
    zorvan_pop_errors();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(ErrorStack, PrintsNewestFirstOnOneLineAndEmpties) {
  EXPECT_EQ(zorvan_push_error_message("a"), -1);
  zorvan_push_error_message("%s", "b");
  zorvan_push_error_message("%c", 'c');
  EXPECT_EQ(printed(), "error: c b a\n");
  EXPECT_EQ(zorvan_error_depth(), 0u);
}

TEST_F(ErrorStack, EmptyStackPrintsUnspecifiedError) { EXPECT_EQ(printed(), "error: unspecified error\n"); }

TEST_F(ErrorStack, PopDropsNewestAndIgnoresEmptyStack) {
  zorvan_pop_error_message();
  zorvan_push_error_message("kept");
  zorvan_push_error_message("dropped");
  zorvan_pop_error_message();
  EXPECT_EQ(printed(), "error: kept\n");
}

TEST_F(ErrorStack, MessagesAreCutAt254Characters) {
  std::string long_text(400, 'x');
  zorvan_push_error_message("%s", long_text.c_str());
  ASSERT_EQ(zorvan.error.size(), 1u);
  EXPECT_EQ(zorvan.error[0], std::string(254, 'x'));
}

TEST_F(ErrorStack, HoldsAtMostOneHundredMessagesKeepingTheOldest) {
  for (int k = 0; k < 150; k++)
    zorvan_push_error_message("message %d", k);
  ASSERT_EQ(zorvan.error.size(), 100u);
  EXPECT_EQ(zorvan.error.front(), "message 0");
  EXPECT_EQ(zorvan.error.back(), "message 99");
}

TEST_F(ErrorStack, RestoringDepthDropsOnlyNewerMessages) {
  zorvan_push_error_message("old");
  std::size_t depth = zorvan_error_depth();
  zorvan_push_error_message("new 1");
  zorvan_push_error_message("new 2");
  zorvan_restore_error_depth(depth);
  EXPECT_EQ(printed(), "error: old\n");
}

// With no policy variables defined the policies take their default:
// report and quit with status 255.
TEST(ErrorPoliciesDeathTest, NanErrorReportsAndQuitsByDefault) {
  EXPECT_EXIT(
      {
        zorvan_push_error_message("in '1/0'");
        zorvan_nan_error();
      },
      ::testing::ExitedWithCode(255), "error: NaN found\nerror: in '1/0'\n");
}

TEST(ErrorPoliciesDeathTest, GslErrorReportsAndQuitsByDefault) {
  EXPECT_EXIT(zorvan_gsl_handler("index out of range", "vector.c", 10, 4), ::testing::ExitedWithCode(255),
              "error: gsl error #4 'index out of range' in vector.c\n");
}

// Other processes than the first keep quiet: every one meets the same
// error, and one line is enough.
TEST_F(ErrorStack, OnlyTheFirstProcessPrints) {
  zorvan.rank = 1;
  zorvan_push_error_message("everywhere");
  const std::string text = printed();
  zorvan.rank = 0;
  EXPECT_EQ(text, "");
  EXPECT_EQ(zorvan_error_depth(), 0u);
}

// The first signal is recorded for the orderly exit; a second one, while
// the program waits for a computation that cannot stop, ends it at once.
TEST(SignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        zorvan_signal_handler(SIGINT);
        if (!zorvan_signal_pending())
          std::exit(1);
        zorvan_signal_handler(SIGINT);
        std::exit(2);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "signal #2 caught, finnishing... ok\nsecond signal: stopping at once\n");
}

// A signal caught just before a wait for input (after the last look at the
// flag) still ends the run in order: the wait must not block until input
// comes. The pipe here never gets any; a plain blocking read would hang.
TEST(SignalsDeathTest, ASignalCaughtBeforeAWaitForInputEndsTheRun) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe(ends) != 0)
          std::exit(3);
        zorvan_signal_handler(SIGINT);
        zorvan_wait_readable(ends[0]);
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "signal #2 caught, finnishing... ok\n");
}

// Policies read the values of on_nan and on_gsl_error.
class ErrorPolicies : public ::testing::Test {
 protected:
  double on_nan = 0, on_gsl_error = 0;
  var_t nan_policy, gsl_policy;
  void SetUp() override {
    nan_policy.value = &on_nan;
    gsl_policy.value = &on_gsl_error;
    zorvan.special_vars.on_nan = &nan_policy;
    zorvan.special_vars.on_gsl_error = &gsl_policy;
    zorvan.error.clear();
  }
  void TearDown() override {
    zorvan.special_vars.on_nan = nullptr;
    zorvan.special_vars.on_gsl_error = nullptr;
    zorvan.error.clear();
  }
};

TEST_F(ErrorPolicies, DontQuitAndDontReportContinueSilently) {
  on_nan = ZORVAN_POLICY_DONT_QUIT + ZORVAN_POLICY_DONT_REPORT;
  ::testing::internal::CaptureStderr();
  zorvan_nan_error();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ErrorPolicies, DontQuitReportsAndContinues) {
  on_nan = ZORVAN_POLICY_DONT_QUIT;
  on_gsl_error = ZORVAN_POLICY_DONT_QUIT;
  ::testing::internal::CaptureStderr();
  zorvan_nan_error();
  zorvan_gsl_handler("singular matrix", "lu.c", 1, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: NaN found\nerror: gsl error #1 'singular matrix' in lu.c\n");
}

TEST_F(ErrorPolicies, DontReportAloneStillQuits) {
  on_nan = ZORVAN_POLICY_DONT_REPORT;
  EXPECT_EXIT(
      {
        zorvan_push_error_message("context");
        zorvan_nan_error();
      },
      ::testing::ExitedWithCode(255), "^error: context\n$");
}

TEST_F(ErrorPolicies, NanPolicyValueIsReadSafely) {
  // A policy variable holding NaN must not be cast: it reads as the default.
  on_nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EXIT(zorvan_nan_error(), ::testing::ExitedWithCode(255), "error: NaN found");
}

}  // namespace
