// Reading the program's own options from the command line.
#pragma once

#include <string>
#include <vector>

struct zorvan_options_t {
  bool help = false;
  int version_level = 0;   // 0 none, 1 -v, 2 -i; the last one given wins
  int debug_mode = 0;      // as zorvan_t::debug_mode
  std::vector<std::string> plugins;  // -P/--plugin, in the order given
  // The arguments in the order option parsing leaves them: the program's
  // name, every option word, then the input file and the replacement
  // arguments. first_operand indexes the input file (== size when none).
  std::vector<char *> arguments;
  std::size_t first_operand = 0;
};

// Only a word that is exactly one of the program's short options, or a
// double-dash word that names one of its long options (or an unambiguous
// prefix of one), is taken as the program's. Every other word that begins
// with a dash belongs to the numerical library and is skipped, except "-"
// (standard input) and negative numbers, which are operands. "--" ends the
// options. Operands keep their order.
//
// on_plugin is called for each -P/--plugin as soon as it is read, so that a
// plugin is loaded before anything else happens; a non-zero result stops
// the parsing and is returned.
int zorvan_parse_command_line(int argc, char **argv, zorvan_options_t &options,
                              int (*on_plugin)(const char *library));
