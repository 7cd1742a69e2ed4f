// Which words of the command line are the program's own options.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs command lines through zorvan_parse_command_line and checks which words it takes as options,
// operands or plugins. parse() puts a program name in front of the test's words, builds an argv
// from them and copies the results into strings the tests can keep. Plugin names arrive by another
// path: the parser calls record_plugin, which appends to the shared list that parse() empties
// before each run and copies afterwards.
struct parsed {
  std::vector<std::string> words;
  zorvan_options_t options;  // its arguments are only valid inside parse()
  std::string program_name;
  std::vector<std::string> operands;
  std::vector<std::string> plugins_loaded;
};

std::vector<std::string> loaded;
int record_plugin(const char *library) {
  loaded.emplace_back(library);
  return 0;
}

parsed parse(std::vector<std::string> arguments) {
  parsed result;
  result.words = std::move(arguments);
  std::vector<std::string> &words = result.words;
  // This must come before the pointers are collected, since inserting moves the strings and would
  // leave argv dangling.
  words.insert(words.begin(), "vexa");
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  // argv ends in a null pointer as in main(), and the count passed below leaves it out.
  argv.push_back(nullptr);
  loaded.clear();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so needs a void
  // function.
  EXPECT_EQ(zorvan_parse_command_line(static_cast<int>(words.size()), argv.data(), result.options, &record_plugin), 0);
  for (std::size_t k = result.options.first_operand; k < result.options.arguments.size(); k++)
    result.operands.emplace_back(result.options.arguments[k]);
  result.plugins_loaded = loaded;
  result.program_name = result.options.arguments.at(0);
  return result;
}

struct option_case {
  std::vector<std::string> words;
  bool help;
  // The last option wins: "-v -i" gives 2, "-i --version" gives 1.
  int version_level;
  int debug_mode;
  std::vector<std::string> operands;
};

TEST(CommandLine, OnlyExactOptionsAreTheProgramsOwn) {
  const std::vector<option_case> cases = {
      {{}, false, 0, 0, {}},
      {{"-h"}, true, 0, 0, {}},
      {{"--help", "in.vex"}, true, 0, 0, {"in.vex"}},
      {{"-v"}, false, 1, 0, {}},
      {{"-i"}, false, 2, 0, {}},
      {{"-v", "-i"}, false, 2, 0, {}},
      {{"-i", "--version"}, false, 1, 0, {}},
      {{"--vers"}, false, 1, 0, {}},
      {{"--in"}, false, 2, 0, {}},
      {{"-d"}, false, 0, 2, {}},
      {{"--debug"}, false, 0, 2, {}},
      {{"--no-debug"}, false, 0, 1, {}},
      {{"--no"}, false, 0, 1, {}},
      {{"-l", "in.vex"}, false, 0, 4, {"in.vex"}},
      // The numerical library's options, even when they spell ours.
      {{"-info", "-help", "-version", "-log_view", "-hv", "-list"}, false, 0, 0, {}},
      {{"in.vex", "-ksp_type", "cg", "--mumps"}, false, 0, 0, {"in.vex", "cg"}},
      {{"--petsc", "ksp_view", "in.vex"}, false, 0, 0, {"ksp_view", "in.vex"}},
      // "-", negative numbers and words after "--" are operands.
      {{"-", "-1", "-2.5e-3", "-.5"}, false, 0, 0, {"-", "-1", "-2.5e-3", "-.5"}},
      {{"in.vex", "--", "-v"}, false, 0, 0, {"in.vex", "-v"}},
      // Options may follow the input file; operands keep their order.
      {{"in.vex", "a", "-v", "b"}, false, 1, 0, {"in.vex", "a", "b"}},
      {{"--help=yes"}, false, 0, 0, {}},
  };
  for (const option_case &c : cases) {
    std::string shown;
    for (const std::string &w : c.words)
      shown += w + " ";
    // Adds the words to any failure message, as all cases share the checks below.
    SCOPED_TRACE(shown);
    parsed p = parse(c.words);
    EXPECT_EQ(p.options.help, c.help);
    EXPECT_EQ(p.options.version_level, c.version_level);
    EXPECT_EQ(p.options.debug_mode, c.debug_mode);
    EXPECT_EQ(p.operands, c.operands);
  }
}

TEST(CommandLine, PluginOptionsTakeTheirArgumentAndLoadAtOnce) {
  // Covers both option names with the library as a separate word and attached; a separate one must
  // not turn up among the operands.
  parsed p = parse({"-P", "liba.so", "--plugin", "libb.so", "--plugin=libc.so", "-Plibd.so", "in.vex"});
  EXPECT_EQ(p.plugins_loaded, (std::vector<std::string>{"liba.so", "libb.so", "libc.so", "libd.so"}));
  EXPECT_EQ(p.operands, (std::vector<std::string>{"in.vex"}));
}

TEST(CommandLine, ArgumentsKeepTheProgramNameFirst) {
  parsed p = parse({"in.vex", "-v", "x"});
  EXPECT_EQ(p.program_name, "vexa");
  // Index 0 is the program name and "-v" is counted before the operands although it was typed
  // after "in.vex", so they start at 2.
  EXPECT_EQ(p.options.first_operand, 2u);
}

}  // namespace
