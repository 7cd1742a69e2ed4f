// Entry of the unit tests. Fatal paths of the program exit the process, so
// they are tested as death tests; "threadsafe" forks a clean process.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
