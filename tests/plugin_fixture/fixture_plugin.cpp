// A plugin for the tests, built as a shared object against zorvan.h. One
// source gives every variant the tests load; the build picks a variant with
// these definitions:
//
//   FIXTURE_NAME "text"        what plugin_name returns (default "minimal")
//   FIXTURE_TALKS              every hook prints "<name>: <hook>" on standard
//                              output and the plugin takes the lines whose
//                              first word is FIXTURE_KEYWORD; such a plugin
//                              calls back into the executable
//   FIXTURE_KEYWORD "WORD"     see above
//   FIXTURE_OPTIONAL_TEXTS     exports plugin_longversion, plugin_description
//                              and plugin_usage
//   FIXTURE_MD5 "text"         a checksum other than this build's
//   FIXTURE_NULL_MD5           plugin_zorvanhmd5 returns null
//   FIXTURE_NULL_TEXTS         plugin_name, plugin_version and
//                              plugin_copyright return null
//   FIXTURE_WITHOUT_<HOOK>     leaves out one required hook (e.g.
//                              FIXTURE_WITHOUT_PLUGIN_NAME)
//   FIXTURE_UNRESOLVED         uses a function that nothing defines, so
//                              immediate binding fails
//   FIXTURE_ABSENT_DEPENDENCY  needs a shared library that is not installed
//
// Only FIXTURE_TALKS makes the object call the framework, so every other
// variant also loads into a process that does not export the framework.
#include "zorvan.h"

#include "build_info.h"

#include <cstdio>
#include <cstring>

#ifndef FIXTURE_NAME
#define FIXTURE_NAME "minimal"
#endif

#if defined(FIXTURE_UNRESOLVED)
extern "C" int vexa_fixture_defined_nowhere(void);
#endif
#if defined(FIXTURE_ABSENT_DEPENDENCY)
extern "C" int vexa_fixture_absent_dependency(void);
#endif

namespace {

#if defined(FIXTURE_TALKS)
void say(const char *hook) {
  std::printf("%s: %s\n", FIXTURE_NAME, hook);
  std::fflush(stdout);
}

// "--<name>-fail=<hook>" on the command line makes that hook fail, so the
// tests can follow each failure path. Reading the framework's copy of the
// command line also shows that the record is shared with the plugin.
bool asked_to_fail(const char *hook) {
  char option[128];
  std::snprintf(option, sizeof(option), "--%s-fail=%s", FIXTURE_NAME, hook);
  for (int k = 0; k < zorvan.argc_orig; k++)
    if (std::strcmp(zorvan.argv_orig[k], option) == 0)
      return true;
  return false;
}

int life_cycle_hook(const char *hook, int failure) {
  say(hook);
  if (!asked_to_fail(hook))
    return 0;
  zorvan_push_error_message("%s failed on request", hook);
  return failure;
}
#else
int life_cycle_hook(const char *, int) { return 0; }
#endif

}  // namespace

extern "C" {

#if !defined(FIXTURE_WITHOUT_PLUGIN_NAME)
const char *plugin_name(void) {
#if defined(FIXTURE_NULL_TEXTS)
  return nullptr;
#else
  return FIXTURE_NAME;
#endif
}
#endif

#if !defined(FIXTURE_WITHOUT_PLUGIN_VERSION)
const char *plugin_version(void) {
#if defined(FIXTURE_NULL_TEXTS)
  return nullptr;
#else
  return "1.2";
#endif
}
#endif

#if defined(FIXTURE_OPTIONAL_TEXTS)
const char *plugin_longversion(void) { return FIXTURE_NAME " long version\nsecond line"; }
const char *plugin_description(void) { return FIXTURE_NAME " prints from every hook"; }
const char *plugin_usage(void) { return "  --" FIXTURE_NAME "-fail=<hook>   make that hook fail\n"; }
#endif

#if !defined(FIXTURE_WITHOUT_PLUGIN_ZORVANHMD5)
const char *plugin_zorvanhmd5(void) {
#if defined(FIXTURE_NULL_MD5)
  return nullptr;
#elif defined(FIXTURE_MD5)
  return FIXTURE_MD5;
#else
  return ZORVAN_HEADER_MD5;
#endif
}
#endif

#if !defined(FIXTURE_WITHOUT_PLUGIN_COPYRIGHT)
const char *plugin_copyright(void) {
#if defined(FIXTURE_NULL_TEXTS)
  return nullptr;
#else
  return FIXTURE_NAME " copyright";
#endif
}
#endif

#if !defined(FIXTURE_WITHOUT_PLUGIN_INIT_BEFORE_PARSER)
int plugin_init_before_parser(void) {
#if defined(FIXTURE_UNRESOLVED)
  return vexa_fixture_defined_nowhere();
#elif defined(FIXTURE_ABSENT_DEPENDENCY)
  return vexa_fixture_absent_dependency();
#else
  return life_cycle_hook("init_before_parser", 3);
#endif
}
#endif

#if !defined(FIXTURE_WITHOUT_PLUGIN_PARSE_LINE)
// Prints the line as received, then cuts its copy as a tokenizer would: the
// next plugin must still receive the whole line.
int plugin_parse_line(char *line) {
#if defined(FIXTURE_TALKS)
  std::printf("%s: parse_line '%s'\n", FIXTURE_NAME, line);
  std::fflush(stdout);
  const char *keyword = zorvan_get_next_token(line);
  if (keyword == nullptr)
    return 1;
  if (std::strcmp(keyword, FIXTURE_KEYWORD "_FAIL") == 0)
    return zorvan_push_error_message("%s refuses this line", FIXTURE_NAME);
  return std::strcmp(keyword, FIXTURE_KEYWORD) == 0 ? 0 : 1;
#else
  (void)line;
  return 1;
#endif
}
#endif

#if !defined(FIXTURE_WITHOUT_PLUGIN_INIT_AFTER_PARSER)
int plugin_init_after_parser(void) { return life_cycle_hook("init_after_parser", 1); }
#endif

#if !defined(FIXTURE_WITHOUT_PLUGIN_INIT_BEFORE_RUN)
int plugin_init_before_run(void) { return life_cycle_hook("init_before_run", 1); }
#endif

#if !defined(FIXTURE_WITHOUT_PLUGIN_FINALIZE)
int plugin_finalize(void) { return life_cycle_hook("finalize", 1); }
#endif

}  // extern "C"
