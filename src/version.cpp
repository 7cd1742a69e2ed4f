// Help and version output: the framework's own texts around the identity
// texts of the registered plugins. Only rank 0 prints.
#include "zorvan_internal.h"

#include "build_info.h"

#include <gsl/gsl_version.h>

#include <cstdio>

namespace {

const char *option_block =
    "\n  -P library            load zorvan plugin named library\n --plugin library       before reading the input "
    "file\n\n  -d, --debug           start in debug mode\n      --no-debug        ignore standard input, avoid "
    "debug mode\n  -l, --list            list defined symbols and exit\n  -h, --help            display this "
    "help and exit\n  -i, --info            display detailed code information and exit\n  -v, --version         "
    "display version information and exit\n\n instructions are read from standard input if \"-\" is passed as "
    "inputfile";

// A plugin's texts may be null: printed as empty, and "has" means present
// and not empty.
const char *shown(const char *text) { return text != nullptr ? text : ""; }
bool has_text(const char *text) { return text != nullptr && text[0] != '\0'; }

void print_banner(void) {
  std::printf("zorvan %s%s %s\n", VEXA_VERSION_TEXT, "", "");
  std::printf("a modelling language for models written as plain-text input files\n");
}

void print_notice(void) {
  std::printf(
      "zorvan is free software: you may redistribute and modify it under the terms of the\n"
      "GNU General Public License, version 3 or later. There is NO WARRANTY, to the extent\n"
      "permitted by law.\n");
}

void print_build_information(void) {
  std::printf("Last commit date   : %s\n", VEXA_COMMIT_DATE);
  std::printf("Build date         : %s\n", VEXA_BUILD_DATE);
  std::printf("Build architecture : %s\n", VEXA_BUILD_ARCH);
  std::printf("Builder            : %s@%s\n", VEXA_BUILD_USER, VEXA_BUILD_HOST);
  std::printf("GSL version        : %s\n", gsl_version);
}

// "%s %s\n" with name and version, then the description on its own line.
void print_identity(const plugin_t &plugin) {
  std::printf("%s %s\n", shown(plugin.name), shown(plugin.version));
  if (has_text(plugin.description))
    std::printf("%s\n", plugin.description);
}

// A long version or copyright text followed by an empty line.
void print_paragraph(const char *text) {
  if (has_text(text))
    std::printf("%s\n\n", text);
}

void print_count_line(int n) {
  static const char *words[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  if (n >= 0 && n < 10)
    std::printf("\n\n%s plugin%s loaded:\n\n", words[n], n == 1 ? "" : "s");
  else
    std::printf("\n\n%d plugins loaded:\n\n", n);
}

// The usual case: the linked-in plugin alone leads the output.
void show_version_of_one(const plugin_t &plugin, int level) {
  print_identity(plugin);
  if (level == 1) {
    std::printf("\n");
    print_paragraph(plugin.copyright);
    std::printf("\n");
    print_banner();
    std::printf("\n");
    print_notice();
  } else if (level == 2) {
    std::printf("\n");
    print_paragraph(plugin.longversion);
    std::printf("\n");
    print_banner();
    std::printf("\n");
    print_build_information();
  }
}

// With several plugins the framework leads and each plugin is numbered.
void show_version_of_several(int level) {
  print_banner();
  if (level == 1 || level == 2)
    print_build_information();
  print_count_line(zorvan.n_plugins);
  for (int k = 0; k < zorvan.n_plugins; k++) {
    const plugin_t &plugin = zorvan.plugins[k];
    std::printf("\nplugin #%d: ", k + 1);
    print_identity(plugin);
    if (level == 1 || level == 2) {
      print_paragraph(plugin.longversion);
      print_paragraph(plugin.copyright);
    }
  }
}

}  // namespace

void zorvan_show_help(const char *program_name) {
  if (zorvan.rank != 0)
    return;
  std::printf("usage: %s [options] inputfile [replacement arguments]\n", shown(program_name));
  std::printf("%s\n", option_block);
  for (int k = 0; k < zorvan.n_plugins; k++) {
    const plugin_t &plugin = zorvan.plugins[k];
    if (has_text(plugin.usage))
      std::printf("\n%s usage:\n%s\n", shown(plugin.name), plugin.usage);
  }
}

void zorvan_show_version(int level) {
  if (zorvan.rank != 0)
    return;
  if (zorvan.n_plugins == 1)
    show_version_of_one(zorvan.plugins[0], level);
  else
    show_version_of_several(level);
}
