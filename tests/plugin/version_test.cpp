// Identity of the linked-in finite-element layer.
#include "zorvan.h"

#include "build_info.h"

#include <petscversion.h>
#include <slepcversion.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(PluginIdentity, NameAndVersionAreTheBuildsOwn) {
  EXPECT_STREQ(plugin_name(), "Vexa");
  // The version tag followed by two texts that are empty in this build.
  EXPECT_EQ(std::string(plugin_version()), std::string(VEXA_VERSION_TEXT) + " ");
  EXPECT_GT(std::strlen(plugin_description()), 0u);
  EXPECT_GT(std::strlen(plugin_copyright()), 0u);
  // The help prints the usage and then a newline of its own.
  std::string usage = plugin_usage();
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back(), '\n');
}

// The libraries are asked at run time; their answer must agree with the
// headers this layer was compiled with.
TEST(PluginIdentity, LongVersionIsTheNineLineBuildBlock) {
  std::string text = plugin_longversion();
  EXPECT_NE(text.back(), '\n');
  std::vector<std::string> lines = lines_of(text);
  const char *labels[] = {"Last commit date   : ", "Build date         : ", "Build architecture : ",
                          "Builder            : ", "Compiler           : ", "Compiler flags     : ",
                          "PETSc version      : ", "PETSc arch         : ", "SLEPc version      : "};
  ASSERT_EQ(lines.size(), 9u) << text;
  for (std::size_t k = 0; k < 9; k++)
    EXPECT_EQ(lines[k].rfind(labels[k], 0), 0u) << lines[k];
  EXPECT_EQ(lines[3], std::string("Builder            : ") + VEXA_BUILD_USER + "@" + VEXA_BUILD_HOST);
  char petsc[64], slepc[64];
  std::snprintf(petsc, sizeof(petsc), "Petsc Release Version %d.%d.%d,", PETSC_VERSION_MAJOR, PETSC_VERSION_MINOR,
                PETSC_VERSION_SUBMINOR);
  std::snprintf(slepc, sizeof(slepc), "SLEPc Release Version %d.%d.%d,", SLEPC_VERSION_MAJOR, SLEPC_VERSION_MINOR,
                SLEPC_VERSION_SUBMINOR);
  EXPECT_NE(lines[6].find(petsc), std::string::npos) << lines[6];
  EXPECT_NE(lines[8].find(slepc), std::string::npos) << lines[8];
}

// The checksum is the MD5 of the header in the source tree, computed here
// by the system's md5sum (a build older than the header fails this test).
TEST(PluginIdentity, ChecksumIsTheMd5OfTheFrameworkHeader) {
  std::string md5 = plugin_zorvanhmd5();
  ASSERT_EQ(md5.size(), 32u);
  for (char c : md5)
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c))) << md5;
  std::string command = std::string("md5sum '") + VEXA_TEST_DATA_DIR + "/../src/zorvan.h' 2>/dev/null";
  std::FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char digest[33] = {};
  bool read = std::fscanf(pipe, "%32s", digest) == 1;
  pclose(pipe);
  if (!read)
    GTEST_SKIP() << "md5sum is not available";
  EXPECT_EQ(md5, digest);
}

}  // namespace
