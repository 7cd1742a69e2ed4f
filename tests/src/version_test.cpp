// Help and version output over plugin tables made in the test: the layouts
// that the end-to-end cases cannot reach (ten or more plugins, texts that
// are null or empty, a rank other than 0).
#include "zorvan_internal.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// What a call writes on standard output.
std::string captured_stdout(const std::function<void()> &call) {
  // Text buffered before the call must reach the real output first, or it would end up in the
  // capture.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  std::FILE *capture = std::tmpfile();
  dup2(fileno(capture), STDOUT_FILENO);
  call();
  // The call's own text may still sit in the buffer; it has to be flushed while descriptor 1 still
  // points to the temporary file.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  // The duplicated descriptor shares its file offset with the stream, so after the writes reading
  // would start at the end.
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

plugin_t plugin_named(const char *name) {
  plugin_t plugin;
  plugin.name = name;
  plugin.version = "1.0";
  return plugin;
}

// The plugin table and its count live in the global zorvan, so they are saved before each test and
// put back after it. The rank is not saved but set to 0, which also holds when an expectation
// fails midway.
class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_plugins_ = zorvan.plugins;
    saved_count_ = zorvan.n_plugins;
  }
  void TearDown() override {
    zorvan.plugins = saved_plugins_;
    zorvan.n_plugins = saved_count_;
    zorvan.rank = 0;
  }

  // Replaces the table and keeps n_plugins equal to its size. The size is read from the global,
  // since the parameter has been moved from by then.
  static void use(std::vector<plugin_t> plugins) {
    zorvan.plugins = std::move(plugins);
    zorvan.n_plugins = static_cast<int>(zorvan.plugins.size());
  }

 private:
  std::vector<plugin_t> saved_plugins_;
  int saved_count_ = 0;
};

TEST_F(VersionTest, OnePluginAtLevelZeroPrintsItsIdentityOnly) {
  plugin_t plugin = plugin_named("Solo");
  plugin.description = "does one thing";
  plugin.copyright = "not printed at level 0";
  use({plugin});
  // A single plugin gets neither a count line nor a "plugin #1" heading.
  EXPECT_EQ(captured_stdout([] { zorvan_show_version(0); }), "Solo 1.0\ndoes one thing\n");
}

// Null texts print as nothing; an empty description is no description.
TEST_F(VersionTest, NullAndEmptyTextsOfOnePluginAreLeftOut) {
  plugin_t plugin;
  plugin.description = "";
  use({plugin});
  std::string level2 = captured_stdout([] { zorvan_show_version(2); });
  // The leading space is the separator between a null name and a null version. Printing the empty
  // description as a line would add one more newline before "zorvan" and break the match, which is
  // anchored at position 0.
  EXPECT_EQ(level2.rfind(" \n\n\nzorvan ", 0), 0u) << level2;
  std::string level1 = captured_stdout([] { zorvan_show_version(1); });
  EXPECT_EQ(level1.rfind(" \n\n\nzorvan ", 0), 0u) << level1;
}

TEST_F(VersionTest, CountLineSpellsOutTwoToNineAndUsesDigitsFromTen) {
  const struct {
    int n;
    const char *line;
  } cases[] = {{2, "\n\ntwo plugins loaded:\n\n"},
               {9, "\n\nnine plugins loaded:\n\n"},
               {10, "\n\n10 plugins loaded:\n\n"},
               {12, "\n\n12 plugins loaded:\n\n"}};
  for (const auto &c : cases) {
    use(std::vector<plugin_t>(static_cast<std::size_t>(c.n), plugin_named("p")));
    std::string out = captured_stdout([] { zorvan_show_version(0); });
    EXPECT_NE(out.find(c.line), std::string::npos) << c.n << ":\n" << out;
    // Headings count from 1, so the last one carries n itself, and at level 0 nothing may follow
    // it.
    std::string last = "\nplugin #" + std::to_string(c.n) + ": p 1.0\n";
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
  }
}

TEST_F(VersionTest, SeveralPluginsWithNullTextsPrintEmptyIdentities) {
  plugin_t anonymous;
  plugin_t full = plugin_named("full");
  full.description = "described";
  full.longversion = "long";
  full.copyright = "copyright";
  use({full, anonymous});
  std::string out = captured_stdout([] { zorvan_show_version(1); });
  // Two spaces follow "#2:", one from the heading and one between the empty name and version.
  std::string tail = "\nplugin #1: full 1.0\ndescribed\nlong\n\ncopyright\n\n\nplugin #2:  \n";
  // Sizes are unsigned: with a shorter output the subtraction below would wrap around, so the test
  // stops here.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST_F(VersionTest, HelpShowsOnlyUsagesThatExistAndAreNotEmpty) {
  plugin_t with_usage = plugin_named("first");
  with_usage.usage = "  --first   an option\n";
  plugin_t empty_usage = plugin_named("second");
  empty_usage.usage = "";
  plugin_t unnamed;
  unnamed.usage = "  --third\n";
  use({with_usage, empty_usage, plugin_named("none"), unnamed});
  std::string out = captured_stdout([] { zorvan_show_help("vexa"); });
  // Of four plugins two appear: "second" has an empty usage and "none" never sets one. The unnamed
  // plugin keeps its heading, which then starts with a space.
  std::string tail = "inputfile\n\nfirst usage:\n  --first   an option\n\n\n usage:\n  --third\n\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  EXPECT_EQ(out.rfind("usage: vexa [options] inputfile [replacement arguments]\n", 0), 0u);
}

TEST_F(VersionTest, OnlyRankZeroPrints) {
  use({plugin_named("p")});
  zorvan.rank = 1;
  EXPECT_EQ(captured_stdout([] {
              zorvan_show_version(1);
              zorvan_show_help("vexa");
            }),
            "");
}

}  // namespace
