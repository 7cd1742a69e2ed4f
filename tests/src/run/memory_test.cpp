// Running out of memory: sizes checked before allocating, and every way an
// allocation fails (operator new, GSL) ends with one line and status 255.
#include "zorvan_internal.h"

#include <gtest/gtest.h>

#include <gsl/gsl_vector.h>
#include <sys/resource.h>

#include <cmath>
#include <cstddef>
#include <new>

namespace {

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { zorvan.error.clear(); }
  void TearDown() override { zorvan.error.clear(); }
};

TEST_F(MemoryTest, WhatIsAvailableIsChecked) {
  double available = zorvan_memory_available();
  EXPECT_GT(available, 0);
  EXPECT_EQ(zorvan_check_memory(1e6, "a small thing"), 0);
  EXPECT_TRUE(zorvan.error.empty());
  // 2^70 bytes: more than any machine has.
  EXPECT_EQ(zorvan_check_memory(std::ldexp(1.0, 70), "vector 'v' of size 3"), -1);
  ASSERT_EQ(zorvan.error.size(), 1u);
  EXPECT_EQ(zorvan.error[0].rfind("vector 'v' of size 3 needs 1180591620717412 MB of memory, more than the ", 0), 0u)
      << zorvan.error[0];
}

#if !defined(__SANITIZE_ADDRESS__)
// An address-space limit lowers what is available to what it leaves.
void exit_with_available_under_limit(void) {
  rlim_t four_gigabytes = rlim_t{4} << 30;
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = four_gigabytes;
  setrlimit(RLIMIT_AS, &limit);
  std::_Exit(zorvan_memory_available() <= std::ldexp(1.0, 32) ? 0 : 1);
}

TEST_F(MemoryTest, TheAddressSpaceLimitCounts) {
  EXPECT_EXIT(exit_with_available_under_limit(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(MemoryTest, OutOfMemoryEndsWithOneLine) {
  EXPECT_EXIT(zorvan_out_of_memory("reading line %d of '%s'", 3, "input.vex"), ::testing::ExitedWithCode(255),
              "error: out of memory while reading line 3 of 'input.vex'");
  // The context pushed on the way follows, on the same line.
  EXPECT_EXIT(
      {
        zorvan_push_error_message("in mesh 'beam'");
        zorvan_out_of_memory("computing element caches");
      },
      ::testing::ExitedWithCode(255), "error: out of memory while computing element caches in mesh 'beam'");
}

#if !defined(__SANITIZE_ADDRESS__)
// (AddressSanitizer's allocator reports such a size itself.)
TEST_F(MemoryTest, AFailedNewNamesTheActivity) {
  EXPECT_EXIT(
      {
        zorvan_install_new_handler();
        zorvan_set_activity("running static step %d", 2);
        // More than the allocator can give on any machine.
        std::size_t huge = std::size_t{1} << 62;
        volatile char *p = static_cast<char *>(::operator new(huge));
        p[0] = 1;
      },
      ::testing::ExitedWithCode(255), "error: out of memory while running static step 2");
}
#endif

#if !defined(__SANITIZE_ADDRESS__)
// GSL reports its failed allocations through its handler.
TEST_F(MemoryTest, GslOutOfMemoryEndsWithOneLine) {
  EXPECT_EXIT(
      {
        zorvan_install_handlers();
        gsl_vector *v = gsl_vector_alloc(std::size_t{1} << 60);
        std::_Exit(v == nullptr ? 1 : 2);
      },
      ::testing::ExitedWithCode(255), "error: out of memory while GSL allocated memory \\(failed to allocate");
}
#endif

}  // namespace
