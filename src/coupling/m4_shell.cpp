// Instructions that run other programs: M4 expands a template file with
// the macro processor, defining macros from the run's numbers; SHELL runs
// a command line through the system shell. Either one fails the run when
// the program cannot start or ends with a non-zero status, so a step never
// goes on from a file that was not written or a command that did not work.
#include "zorvan_internal.h"
#include "owned_instruction.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Why a child process failed, or 0 when it ended with status 0.
int check_wait_status(const char *what, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return 0;
  if (WIFSIGNALED(status))
    return zorvan_push_error_message("%s ended by signal %d", what, WTERMSIG(status));
  return zorvan_push_error_message("%s failed with status %d", what, WEXITSTATUS(status));
}

// ---------------------------------------------------------------------------
// M4
// ---------------------------------------------------------------------------

struct m4_macro_t {
  std::string name;
  std::string format = "%g";
  bool literal = false;
  std::string text;  // a literal definition
  expr_t expression;

  m4_macro_t() = default;
  m4_macro_t(const m4_macro_t &) = delete;
  m4_macro_t &operator=(const m4_macro_t &) = delete;
  ~m4_macro_t() { zorvan_destroy_expression(&expression); }
};

struct m4_t {
  file_t *input_file = nullptr;
  file_t *output_file = nullptr;
  std::vector<std::unique_ptr<m4_macro_t>> macros;
};

int macro_argument(m4_macro_t &macro, std::string &argument) {
  std::string value = macro.text;
  if (!macro.literal && zorvan_evaluate_string(macro.format, 1, &macro.expression, value) != 0)
    return zorvan_push_error_message("in macro '%s'", macro.name.c_str());
  argument = "-D" + macro.name + "=" + value;
  return 0;
}

int file_path(file_t *file, std::string &path) {
  return zorvan_evaluate_string(file->format, file->n_format_args, file->arg, path);
}

// The descriptors the child gets as its standard input and output; the
// parent opens them, so that a missing template is reported by name.
struct child_streams {
  int input = -1;
  int output = -1;
  ~child_streams() {
    if (input >= 0)
      close(input);
    if (output >= 0)
      close(output);
  }
};

int open_streams(const std::string &input, const std::string &output, child_streams &streams) {
  streams.input = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (streams.input < 0)
    return zorvan_push_error_message("cannot read '%s': %s", input.c_str(), std::strerror(errno));
  streams.output = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (streams.output < 0)
    return zorvan_push_error_message("cannot write '%s': %s", output.c_str(), std::strerror(errno));
  return 0;
}

int run_m4(const std::vector<std::string> &arguments, const child_streams &streams) {
  std::vector<char *> argv;
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "m4", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == ENOENT)
    return zorvan_push_error_message("m4 not found");
  if (spawned != 0)
    return zorvan_push_error_message("m4 fork() failed: %s", std::strerror(spawned));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return zorvan_push_error_message("m4 exec failed");
  return check_wait_status("m4", status);
}

int expand_template(m4_t &m4) {
  std::string input, output;
  if (file_path(m4.input_file, input) != 0 || file_path(m4.output_file, output) != 0)
    return -1;
  std::vector<std::string> arguments = {"m4"};
  for (auto &macro : m4.macros) {
    arguments.emplace_back();
    if (macro_argument(*macro, arguments.back()) != 0)
      return -1;
  }
  child_streams streams;
  if (open_streams(input, output, streams) != 0)
    return -1;
  std::fflush(nullptr);
  return run_m4(arguments, streams);
}

// Under several processes the first one alone writes the output, as any
// file, and the others go on once it is whole: an m4 of each would
// truncate the file while another process already reads it.
int instruction_m4(void *argument) {
  m4_t &m4 = *static_cast<m4_t *>(argument);
  int result = zorvan.rank == 0 ? expand_template(m4) : 0;
  if (result == 0 && !zorvan_signal_pending())
    zorvan_check_other_processes();
  return result;
}

// A numeric macro's format goes through the one validator of printf
// templates and must convert exactly its value.
int set_macro_format(m4_macro_t &macro, const char *token) {
  macro.format = token;
  if (strcasecmp(token, "%s") == 0) {
    macro.literal = true;
    return 0;
  }
  int conversions = 0;
  if (zorvan_check_format(macro.format, &conversions) != 0)
    return -1;
  if (conversions != 1)
    return zorvan_push_error_message("format '%s' of macro '%s' must convert one number", token, macro.name.c_str());
  return 0;
}

// The definition is literal text for "%s", or when it is no expression.
void set_macro_definition(m4_macro_t &macro, const char *definition) {
  macro.text = definition;
  if (macro.literal)
    return;
  std::size_t depth = zorvan_error_depth();
  if (zorvan_parse_expression(definition, &macro.expression) != 0) {
    zorvan_restore_error_depth(depth);
    macro.literal = true;
  }
}

int parse_macro(m4_t &m4) {
  auto macro = std::make_unique<m4_macro_t>();
  if (zorvan_parser_string(macro->name) != 0)
    return -1;
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected either macro format or definition");
  if (token[0] == '%') {
    if (set_macro_format(*macro, token) != 0)
      return -1;
    token = zorvan_get_next_token(nullptr);
    if (token == nullptr)
      return zorvan_push_error_message("expected macro definition");
  }
  set_macro_definition(*macro, token);
  m4.macros.push_back(std::move(macro));
  return 0;
}

int parse_expand(m4_t &m4) {
  auto macro = std::make_unique<m4_macro_t>();
  if (zorvan_parser_string(macro->name) != 0)
    return -1;
  if (zorvan_parse_expression(macro->name.c_str(), &macro->expression) != 0)
    return zorvan_push_error_message("m4 expansion of '%s' failed", macro->name.c_str());
  m4.macros.push_back(std::move(macro));
  return 0;
}

int parse_m4_token(m4_t &m4, const char *token) {
  if (strcasecmp(token, "INPUT_FILE") == 0)
    return zorvan_parser_file(&m4.input_file);
  if (strcasecmp(token, "INPUT_FILE_PATH") == 0)
    return zorvan_parser_file_path(&m4.input_file, "r");
  if (strcasecmp(token, "OUTPUT_FILE") == 0)
    return zorvan_parser_file(&m4.output_file);
  if (strcasecmp(token, "OUTPUT_FILE_PATH") == 0)
    return zorvan_parser_file_path(&m4.output_file, "w");
  if (strcasecmp(token, "EXPAND") == 0)
    return parse_expand(m4);
  if (strcasecmp(token, "MACRO") == 0)
    return parse_macro(m4);
  return zorvan_push_error_message("unkown keyword '%s'", token);
}

// ---------------------------------------------------------------------------
// SHELL
// ---------------------------------------------------------------------------

struct shell_t {
  std::string format;
  int n_args = 0;
  expr_t *args = nullptr;  // n_args expressions (new[])

  shell_t() = default;
  shell_t(const shell_t &) = delete;
  shell_t &operator=(const shell_t &) = delete;
  ~shell_t() {
    for (int k = 0; k < n_args && args != nullptr; k++)
      zorvan_destroy_expression(&args[k]);
    delete[] args;
  }
};

// The command is formatted whole (never cut), then handed to /bin/sh as
// the user wrote it: running it is the point of the instruction. The
// program waits for it with its signal handlers in force (the standard
// library's system() would ignore SIGINT meanwhile): a signal to the
// program alone lets the command finish, then ends the run in order.
int instruction_shell(void *argument) {
  shell_t &shell = *static_cast<shell_t *>(argument);
  std::string command;
  if (zorvan_evaluate_string(shell.format, shell.n_args, shell.args, command) != 0)
    return -1;
  std::fflush(nullptr);
  char shell_name[] = "sh", dash_c[] = "-c";
  char *argv[] = {shell_name, dash_c, command.data(), nullptr};
  pid_t pid = 0;
  if (int spawned = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ); spawned != 0)
    return zorvan_push_error_message("'%s' when running command '%s'", std::strerror(spawned), command.c_str());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return zorvan_push_error_message("'%s' when waiting for command '%s'", std::strerror(errno), command.c_str());
  // A command that the same signal ended (a terminal's interrupt reaches
  // both) did not fail on its own.
  if (zorvan_signal_pending())
    return 0;
  std::string what = "command '" + command + "'";
  return check_wait_status(what.c_str(), status);
}

}  // namespace

int zorvan_parse_m4(void) {
  auto m4 = std::make_unique<m4_t>();
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;)
    if (parse_m4_token(*m4, token) != 0)
      return -1;
  if (m4->input_file == nullptr)
    return zorvan_push_error_message("M4 needs INPUT_FILE or INPUT_FILE_PATH");
  if (m4->output_file == nullptr)
    return zorvan_push_error_message("M4 needs OUTPUT_FILE or OUTPUT_FILE_PATH");
  zorvan_define_owned_instruction(&instruction_m4, std::move(m4));
  return 0;
}

int zorvan_parse_shell(void) {
  auto shell = std::make_unique<shell_t>();
  if (zorvan_parser_string_format(shell->format, &shell->n_args) != 0)
    return -1;
  int parsed = zorvan_parser_expressions(&shell->args, shell->n_args);
  if (parsed != 0)
    return -1;
  if (const char *extra = zorvan_get_next_token(nullptr); extra != nullptr)
    return zorvan_push_error_message("command '%s' has %d conversions, unexpected argument '%s'",
                                     shell->format.c_str(), shell->n_args, extra);
  zorvan_define_owned_instruction(&instruction_shell, std::move(shell));
  return 0;
}
