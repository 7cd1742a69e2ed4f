// Registering plugins: the linked-in layer and shared objects built by the
// test suite (tests/plugin_fixture). Only the silent variants are loaded
// here: they need nothing from the process that loads them.
#include "zorvan_internal.h"

#include "build_info.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const std::string fixture_dir = VEXA_PLUGIN_FIXTURE_DIR;

std::string fixture(const std::string &name) { return fixture_dir + "/" + name + ".so"; }

std::string mismatch_message(const std::string &who, const std::string &plugin_hash) {
  return "plugin '" + who +
         "' is invalid for the host, the checksums of the zorvan.h header do not match:\nzorvan hash: " +
         ZORVAN_HEADER_MD5 + "\nplugin hash: " + plugin_hash + "\nPlease recompile either zorvan or the plugin.";
}

// Every test starts with the linked-in plugin alone, an empty error stack
// and the working directory it found; the table is put back afterwards.
class PluginLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_plugins_ = zorvan.plugins;
    saved_count_ = zorvan.n_plugins;
    saved_directory_ = std::filesystem::current_path();
    zorvan.error.clear();
    ASSERT_EQ(zorvan_load_hardcoded_plugin(), 0);
  }

  void TearDown() override {
    std::filesystem::current_path(saved_directory_);
    zorvan.plugins = saved_plugins_;
    zorvan.n_plugins = saved_count_;
    zorvan.error.clear();
  }

  // The one message a failed load left (the stack must hold exactly one).
  static std::string only_error() {
    EXPECT_EQ(zorvan.error.size(), 1u);
    std::string message = zorvan.error.empty() ? "" : zorvan.error.back();
    zorvan.error.clear();
    return message;
  }

 private:
  std::vector<plugin_t> saved_plugins_;
  int saved_count_ = 0;
  std::filesystem::path saved_directory_;
};

TEST_F(PluginLoaderTest, LinkedInPluginIsEntryZeroWithItsOwnHooksAndTexts) {
  ASSERT_EQ(zorvan.n_plugins, 1);
  ASSERT_EQ(zorvan.plugins.size(), 1u);
  const plugin_t &vexa = zorvan.plugins[0];
  EXPECT_EQ(vexa.handle, nullptr);
  EXPECT_TRUE(vexa.library_file.empty());
  EXPECT_STREQ(vexa.name, "Vexa");
  EXPECT_STREQ(vexa.zorvanhmd5, ZORVAN_HEADER_MD5);
  EXPECT_NE(vexa.longversion, nullptr);
  EXPECT_NE(vexa.description, nullptr);
  EXPECT_NE(vexa.usage, nullptr);
  EXPECT_NE(vexa.copyright, nullptr);
  EXPECT_EQ(vexa.plugin_parse_line, &plugin_parse_line);
  EXPECT_EQ(vexa.plugin_finalize, &plugin_finalize);
  EXPECT_TRUE(zorvan.error.empty());
}

TEST_F(PluginLoaderTest, SharedObjectIsAppendedWithItsTextsAndOptionalOnesLeftNull) {
  ASSERT_EQ(zorvan_load_plugin(fixture("fx_minimal").c_str()), 0) << only_error();
  ASSERT_EQ(zorvan.n_plugins, 2);
  const plugin_t &plugin = zorvan.plugins[1];
  EXPECT_NE(plugin.handle, nullptr);
  EXPECT_EQ(plugin.library_file, fixture("fx_minimal"));
  EXPECT_STREQ(plugin.name, "minimal");
  EXPECT_STREQ(plugin.version, "1.2");
  EXPECT_STREQ(plugin.copyright, "minimal copyright");
  EXPECT_STREQ(plugin.zorvanhmd5, ZORVAN_HEADER_MD5);
  EXPECT_EQ(plugin.longversion, nullptr);
  EXPECT_EQ(plugin.description, nullptr);
  EXPECT_EQ(plugin.usage, nullptr);
  // The optional hooks it lacks leave no loader error for the next asker.
  EXPECT_EQ(dlerror(), nullptr);
  // The hooks are the object's own, not the linked-in plugin's of the same
  // names.
  EXPECT_NE(plugin.plugin_name, &plugin_name);
  EXPECT_EQ(plugin.plugin_parse_line(nullptr), 1);
  EXPECT_EQ(plugin.plugin_init_before_parser(), 0);
}

TEST_F(PluginLoaderTest, LoadingTheSamePluginTwiceFails) {
  ASSERT_EQ(zorvan_load_plugin(fixture("fx_minimal").c_str()), 0);
  EXPECT_EQ(zorvan_load_plugin(fixture("fx_minimal").c_str()), -1);
  EXPECT_EQ(only_error(), "plugin '" + fixture("fx_minimal") + "' is already loaded");
  EXPECT_EQ(zorvan.n_plugins, 2);
  EXPECT_EQ(zorvan.plugins.size(), 2u);
}

// A null name neither crashes the comparison nor matches a real name; two
// null names are the same (empty) name.
TEST_F(PluginLoaderTest, NullNamesAreComparedAsEmptyTexts) {
  ASSERT_EQ(zorvan_load_plugin(fixture("fx_minimal").c_str()), 0);
  ASSERT_EQ(zorvan_load_plugin(fixture("fx_null_texts").c_str()), 0) << only_error();
  EXPECT_EQ(zorvan.plugins[2].name, nullptr);
  EXPECT_EQ(zorvan_load_plugin(fixture("fx_null_texts").c_str()), -1);
  EXPECT_EQ(only_error(), "plugin '" + fixture("fx_null_texts") + "' is already loaded");
}

struct missing_hook_case {
  const char *hook;
  const char *message_end;  // the last hook's message ends in a blank
};

class MissingHookTest : public PluginLoaderTest, public ::testing::WithParamInterface<missing_hook_case> {};

TEST_P(MissingHookTest, FirstMissingHookIsNamed) {
  std::string library = fixture(std::string("fx_no_") + GetParam().hook);
  EXPECT_EQ(zorvan_load_plugin(library.c_str()), -1);
  EXPECT_EQ(only_error(), "plugin '" + library + "' is invalid, it does not contain " + GetParam().hook +
                              GetParam().message_end);
  EXPECT_EQ(zorvan.n_plugins, 1);
  EXPECT_EQ(zorvan.plugins.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(RequiredHooks, MissingHookTest,
                         ::testing::Values(missing_hook_case{"plugin_name", "()"},
                                           missing_hook_case{"plugin_version", "()"},
                                           missing_hook_case{"plugin_zorvanhmd5", "()"},
                                           missing_hook_case{"plugin_copyright", "()"},
                                           missing_hook_case{"plugin_init_before_parser", "()"},
                                           missing_hook_case{"plugin_parse_line", "()"},
                                           missing_hook_case{"plugin_init_after_parser", "()"},
                                           missing_hook_case{"plugin_init_before_run", "()"},
                                           missing_hook_case{"plugin_finalize", "() "}),
                         [](const auto &info) { return std::string(info.param.hook); });

// The message names the library as given; a bare name keeps it short
// enough for the whole text to fit one message of the stack.
TEST_F(PluginLoaderTest, WrongChecksumShowsBothChecksums) {
  std::filesystem::current_path(fixture_dir);
  EXPECT_EQ(zorvan_load_plugin("fx_badsum"), -1);
  EXPECT_EQ(only_error(), mismatch_message("fx_badsum", "0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(zorvan.n_plugins, 1);
}

// A checksum shorter than the framework's, or none, is a mismatch and is
// never read past its end (the sanitizer build checks the reading).
TEST_F(PluginLoaderTest, ShortOrNullChecksumIsAMismatch) {
  std::filesystem::current_path(fixture_dir);
  EXPECT_EQ(zorvan_load_plugin("fx_shortsum"), -1);
  EXPECT_EQ(only_error(), mismatch_message("fx_shortsum", "abc"));
  EXPECT_EQ(zorvan_load_plugin("fx_nullsum"), -1);
  EXPECT_EQ(only_error(), mismatch_message("fx_nullsum", ""));
  EXPECT_EQ(zorvan.n_plugins, 1);
}

// A bare name is looked for as "./name.so" and "../name.so" relative to the
// working directory.
TEST_F(PluginLoaderTest, BareNameIsFoundNextToTheWorkingDirectory) {
  std::filesystem::current_path(fixture_dir);
  ASSERT_EQ(zorvan_load_plugin("fx_minimal"), 0) << only_error();
  EXPECT_EQ(zorvan.plugins[1].library_file, "fx_minimal");

  std::filesystem::current_path(fixture_dir + "/absent");
  void *handle = zorvan_dlopen("fx_minimal");
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(handle, zorvan.plugins[1].handle);
  EXPECT_TRUE(zorvan.error.empty());
}

TEST_F(PluginLoaderTest, NameFoundNowhereIsReported) {
  EXPECT_EQ(zorvan_dlopen("vexa_no_such_plugin"), nullptr);
  EXPECT_EQ(only_error(), "do not know where the shared object for plugin 'vexa_no_such_plugin' is");
  EXPECT_EQ(zorvan_load_plugin(""), -1);
  EXPECT_EQ(only_error(), "expected shared library name or path");
}

// Any failure but a missing file ends the search with the loader's own
// text, read once.
TEST_F(PluginLoaderTest, LoaderTextIsKeptForOtherFailures) {
  EXPECT_EQ(zorvan_load_plugin(fixture("fx_needs_absent").c_str()), -1);
  EXPECT_EQ(only_error(), "libvexa_fixture_absent.so: cannot open shared object file: No such file or directory");
  EXPECT_EQ(zorvan_load_plugin(fixture("fx_unresolved").c_str()), -1);
  EXPECT_EQ(only_error(), fixture("fx_unresolved") + ": undefined symbol: vexa_fixture_defined_nowhere");
  EXPECT_EQ(zorvan.n_plugins, 1);
  EXPECT_EQ(dlerror(), nullptr);
}

TEST_F(PluginLoaderTest, SingleAttemptTellsMissingFromBroken) {
  void *handle = nullptr;
  EXPECT_EQ(zorvan_dlopen_try("./", "vexa_no_such_plugin", ".so", &handle), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(zorvan.error.empty());
  EXPECT_EQ(zorvan_dlopen_try((fixture_dir + "/").c_str(), "fx_minimal", ".so", &handle), 1);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(zorvan_dlopen_try(nullptr, fixture("fx_unresolved").c_str(), nullptr, &handle), -1);
  EXPECT_EQ(only_error(), fixture("fx_unresolved") + ": undefined symbol: vexa_fixture_defined_nowhere");
}

}  // namespace
