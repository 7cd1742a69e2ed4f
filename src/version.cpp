// Help and version output.
#include "zorvan.h"

#include "build_info.h"
#include "plugin_identity.h"

#include <gsl/gsl_version.h>

namespace {

const char *option_block =
    "\n  -P library            load zorvan plugin named library\n --plugin library       before reading the input "
    "file\n\n  -d, --debug           start in debug mode\n      --no-debug        ignore standard input, avoid "
    "debug mode\n  -l, --list            list defined symbols and exit\n  -h, --help            display this "
    "help and exit\n  -i, --info            display detailed code information and exit\n  -v, --version         "
    "display version information and exit\n\n instructions are read from standard input if \"-\" is passed as "
    "inputfile";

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

bool has_text(const char *text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

void zorvan_show_help(const char *program_name) {
  if (zorvan.rank != 0)
    return;
  std::printf("usage: %s [options] inputfile [replacement arguments]\n", program_name != nullptr ? program_name : "vexa");
  std::printf("%s\n", option_block);
  if (has_text(vexa_identity_usage()))
    std::printf("\n%s usage:\n%s\n", vexa_identity_name(), vexa_identity_usage());
  std::fflush(stdout);
}

void zorvan_show_version(int level) {
  if (zorvan.rank != 0)
    return;
  std::printf("%s %s\n", vexa_identity_name(), vexa_identity_version());
  if (has_text(vexa_identity_description()))
    std::printf("%s\n", vexa_identity_description());
  if (level == 1) {
    std::printf("\n");
    if (has_text(vexa_identity_copyright()))
      std::printf("%s\n\n", vexa_identity_copyright());
    std::printf("\n");
    print_banner();
    std::printf("\n");
    print_notice();
  } else if (level == 2) {
    std::printf("\n\n");
    print_banner();
    std::printf("\n");
    print_build_information();
  }
  std::fflush(stdout);
}
