// vexa: finite-element analysis of solids driven by a plain-text input file.
//
// Start-up: copy the command line, read the program's own options, then
// either print something and leave, or read the input file, run it and tear
// everything down. Exit status: 0 on success (and after SIGINT/SIGTERM),
// 1 after a failed -P or ABORT, 255 after any other error.
#include "command_line.h"
#include "zorvan_internal.h"

#include <libgen.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char *copy_text(const char *text) {
  std::size_t length = std::strlen(text);
  char *copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

// The untouched copy, in the order given, that the numerical library gets.
void copy_command_line(int argc, char **argv) {
  zorvan.argc_orig = argc;
  zorvan.argv_orig = new char *[argc + 1];
  for (int k = 0; k < argc; k++)
    zorvan.argv_orig[k] = copy_text(argv[k]);
  zorvan.argv_orig[argc] = nullptr;
}

// A plugin named on the command line is loaded at once; if it cannot be,
// the program ends with status 1.
int load_plugin_from_command_line(const char *library) {
  if (zorvan_load_plugin(library) == 0)
    return 0;
  zorvan_push_error_message("loading plugin %s", library);
  zorvan_pop_errors();
  std::exit(1);
}

// Under a launcher each process learns its place in the job from the
// environment at once, so that only the first one reports what it meets
// before the numerical library starts (reading the input's first pass);
// the library's start confirms it.
int rank_given_by_launcher(void) {
  for (const char *variable : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"}) {
    const char *value = std::getenv(variable);
    if (value == nullptr)
      continue;
    char *end = nullptr;
    errno = 0;
    long rank = std::strtol(value, &end, 10);
    if (errno == 0 && end != value && *end == '\0' && rank >= 0 && rank <= INT_MAX)
      return static_cast<int>(rank);
  }
  return 0;
}

int run(void) {
  if (zorvan.parametric_mode != 0)
    return zorvan_parametric_run();
  if (zorvan.min_mode != 0)
    return zorvan_min_run();
  if (zorvan.fit_mode != 0)
    return zorvan_fit_run();
  return zorvan_standard_run();
}

void keep_arguments_after_options(const zorvan_options_t &options) {
  zorvan.argc = static_cast<int>(options.arguments.size());
  zorvan.argv = new char *[options.arguments.size() + 1];
  for (std::size_t k = 0; k < options.arguments.size(); k++)
    zorvan.argv[k] = options.arguments[k];
  zorvan.argv[options.arguments.size()] = nullptr;
  zorvan.optind = static_cast<int>(options.first_operand);
}

void keep_input_file_name(const char *path) {
  zorvan.main_input_filename = path;
  if (std::strcmp(path, "-") == 0) {
    zorvan.main_input_dirname = ".";
    return;
  }
  // dirname may modify its argument.
  std::string copy = path;
  zorvan.main_input_dirname = dirname(copy.data());
}

[[noreturn]] void finish(int status) {
  // What went to the standard output (help, version, the symbol list, a
  // run's lines) must have reached it for the exit to be a success: a full
  // disk or a closed standard output is an error. The printers leave their
  // text to this flush, whose failure is the latest call to say why.
  errno = 0;
  if (status == 0 && zorvan_check_written(stdout, "stdout") != 0) {
    zorvan_pop_errors();
    status = -1;
  }
  // Under several processes one may have failed alone: every process
  // ends with the failure, reported once.
  if (zorvan_processes_agree(status != 0 ? ZORVAN_FAILED : ZORVAN_GOING_ON) == ZORVAN_FAILED)
    status = -1;
  zorvan_finalize();
  std::fflush(stdout);
  std::exit(status);
}

int run_main(int argc, char **argv) {
  zorvan.rank = rank_given_by_launcher();
  if (zorvan_load_hardcoded_plugin() != 0)
    zorvan_runtime_error();
  copy_command_line(argc, argv);

  zorvan_options_t options;
  zorvan_parse_command_line(argc, argv, options, &load_plugin_from_command_line);
  zorvan.debug_mode = options.debug_mode;
  bool has_input_file = options.first_operand < options.arguments.size();

  if (options.help) {
    zorvan_show_help(argv[0]);
    finish(0);
  }
  if (!has_input_file && options.version_level != 0) {
    zorvan_show_version(options.version_level);
    finish(0);
  }
  if (!has_input_file && zorvan.debug_mode != ZORVAN_DEBUG_NONE) {
    if (zorvan_init_before_parser() != 0) {
      zorvan_pop_errors();
      finish(-1);
    }
    zorvan_list_symbols();
    finish(0);
  }
  if (!has_input_file) {
    zorvan_show_version(0);
    finish(0);
  }

  keep_arguments_after_options(options);
  const char *input_file = zorvan.argv[zorvan.optind];
  keep_input_file_name(input_file);
  zorvan_install_handlers();

  // These exits tear down too: the numerical library, once started, must
  // be finalised, or it leaves its session directory behind.
  if (zorvan_parse_main_input_file(input_file) != 0) {
    zorvan_pop_errors();
    finish(-1);
  }
  if (options.version_level != 0) {
    zorvan_show_version(1);
    finish(0);
  }
  if (zorvan.debug_mode == ZORVAN_DEBUG_LIST) {
    zorvan_list_symbols();
    finish(0);
  }

  if (run() != 0)
    zorvan_runtime_error();
  // The run is done when what it wrote is: a file whose last writes or
  // close fail makes it fail.
  zorvan.current_instruction = nullptr;
  if (zorvan_close_written_files() != 0)
    zorvan_runtime_error();
  finish(0);
}

}  // namespace

int main(int argc, char **argv) {
  zorvan_install_new_handler();
  try {
    return run_main(argc, argv);
  } catch (const std::bad_alloc &) {
    // A size no allocator could give (new[] of a huge count) throws
    // without reaching the new handler; it ends the same way.
    zorvan_out_of_memory("%s", zorvan_activity());
  }
  return -1;
}
