// Reading the program's own options. The command line is shared with the
// numerical library, whose options are single-dash words such as -ksp_type,
// -info or -log_view: none of them may be mistaken for the program's own.
#include "command_line.h"

#include <cctype>
#include <cstring>

namespace {

// Splits the command line into option words and operands, applies the options it recognises and
// puts the words back together in a new order. The loop in zorvan_parse_command_line looks up each
// dash word with find_long_option or find_short_option, and apply writes the result into
// zorvan_options_t. A word that neither lookup knows stays among the option words and changes no
// setting. The argument list and first_operand are written after the loop, so a non-zero plugin
// result returns before they are set.
enum class option_id { help, version, info, plugin, no_debug, debug, list };

struct long_option {
  const char *name;
  // When false, an attached value disqualifies the word: "--help=x" is left to the numerical
  // library.
  bool takes_argument;
  option_id id;
};

constexpr long_option long_options[] = {
    {"help", false, option_id::help},         {"version", false, option_id::version},
    {"info", false, option_id::info},         {"plugin", true, option_id::plugin},
    {"no-debug", false, option_id::no_debug}, {"debug", false, option_id::debug},
    {"list", false, option_id::list},
};

struct short_option {
  char letter;
  option_id id;
};

constexpr short_option short_options[] = {
    {'h', option_id::help},  {'v', option_id::version}, {'i', option_id::info},
    {'P', option_id::plugin}, {'d', option_id::debug},  {'l', option_id::list},
};

// A replacement argument may be a negative number ("-1", "-2.5e-3").
bool is_negative_number(const char *word) {
  if (word[0] != '-')
    return false;
  const char *p = word + 1;
  // At least one digit must stand before or after the point: "-5." and "-.5" are numbers, "-." and
  // "-e5" are not.
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    p++;
    digits = true;
  }
  if (*p == '.') {
    p++;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      p++;
      digits = true;
    }
  }
  if (!digits)
    return false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-')
      p++;
    // An exponent without digits, as in "-2e+", makes the word an option word instead of an
    // operand.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
      return false;
    while (std::isdigit(static_cast<unsigned char>(*p)))
      p++;
  }
  return *p == '\0';
}

// The long option named by `name` (the text after "--" up to any "="):
// an exact match, else the only option it is a prefix of.
const long_option *find_long_option(const std::string &name) {
  const long_option *prefix_match = nullptr;
  // The names in the table differ in their first letter, so "--d" already gives debug. Once two
  // names share a beginning, the count makes that shared prefix match neither.
  int prefix_matches = 0;
  for (const long_option &option : long_options) {
    if (name == option.name)
      return &option;
    if (!name.empty() && std::strncmp(option.name, name.c_str(), name.size()) == 0) {
      prefix_match = &option;
      prefix_matches++;
    }
  }
  return prefix_matches == 1 ? prefix_match : nullptr;
}

const short_option *find_short_option(const char *word) {
  if (word[0] != '-' || word[1] == '\0' || word[1] == '-')
    return nullptr;
  for (const short_option &option : short_options) {
    if (word[1] != option.letter)
      continue;
    // Only -P takes an argument, which may be attached ("-Plibrary").
    if (word[2] == '\0' || option.id == option_id::plugin)
      return &option;
  }
  return nullptr;
}

// argument is read for plugin alone and must not be null there, because a string is built from it.
// Options that share a field overwrite each other: "-d -l" leaves debug_mode at 4.
int apply(option_id id, const char *argument, zorvan_options_t &options, int (*on_plugin)(const char *)) {
  switch (id) {
    case option_id::help: options.help = true; break;
    case option_id::version: options.version_level = 1; break;
    case option_id::info: options.version_level = 2; break;
    case option_id::no_debug: options.debug_mode = 1; break;
    case option_id::debug: options.debug_mode = 2; break;
    case option_id::list: options.debug_mode = 4; break;
    case option_id::plugin:
      options.plugins.emplace_back(argument);
      if (on_plugin != nullptr)
        return on_plugin(argument);
      break;
  }
  return 0;
}

}  // namespace

int zorvan_parse_command_line(int argc, char **argv, zorvan_options_t &options,
                              int (*on_plugin)(const char *library)) {
  // Both lists hold argv's own pointers, so argv must outlive options.arguments.
  std::vector<char *> option_words;
  std::vector<char *> operands;
  bool options_ended = false;

  for (int k = 1; k < argc; k++) {
    char *word = argv[k];
    if (options_ended || word[0] != '-' || word[1] == '\0' || is_negative_number(word)) {
      operands.push_back(word);
      continue;
    }
    option_words.push_back(word);
    if (std::strcmp(word, "--") == 0) {
      options_ended = true;
      continue;
    }

    if (word[1] == '-') {
      std::string name = word + 2;
      const char *attached = nullptr;
      // The first "=" splits the word: "--plugin=a=b" gives the name "plugin" and the argument
      // "a=b".
      if (std::size_t equal = name.find('='); equal != std::string::npos) {
        attached = word + 2 + equal + 1;
        name.resize(equal);
      }
      const long_option *option = find_long_option(name);
      if (option == nullptr || (attached != nullptr && !option->takes_argument))
        continue;  // not ours: the numerical library reads it
      const char *argument = attached;
      if (option->takes_argument && argument == nullptr) {
        if (k + 1 >= argc)
          continue;  // an option without its argument is ignored
        // The next word is taken whatever it looks like, even with a leading dash. Advancing k
        // keeps the loop from reading it again, and pushing it here keeps it right behind its
        // option.
        argument = argv[++k];
        option_words.push_back(argv[k]);
      }
      if (int status = apply(option->id, argument, options, on_plugin); status != 0)
        return status;
      continue;
    }

    const short_option *option = find_short_option(word);
    if (option == nullptr)
      continue;
    const char *argument = nullptr;
    if (option->id == option_id::plugin) {
      if (word[2] != '\0') {
        argument = word + 2;
      } else {
        if (k + 1 >= argc)
          continue;
        argument = argv[++k];
        option_words.push_back(argv[k]);
      }
    }
    if (int status = apply(option->id, argument, options, on_plugin); status != 0)
      return status;
  }

  options.arguments.clear();
  options.arguments.push_back(argc > 0 ? argv[0] : nullptr);
  options.arguments.insert(options.arguments.end(), option_words.begin(), option_words.end());
  // Taken before the operands are appended: "prog in -v 3" becomes prog, -v, in, 3 and
  // first_operand is 2.
  options.first_operand = options.arguments.size();
  options.arguments.insert(options.arguments.end(), operands.begin(), operands.end());
  return 0;
}
