// Reading the main input file and the files it includes, in two passes.
//
// The first pass acts only on LOAD_PLUGIN, DEFAULT_ARGUMENT_VALUE and
// INCLUDE, which must act before anything is defined. Between the passes
// the special variables are defined and the modules start; the second pass
// hands every line to the dispatcher.
#include "zorvan_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

namespace {

// INCLUDE files that include themselves would recurse without end.
constexpr int max_include_depth = 64;
// DEFAULT_ARGUMENT_VALUE grows the argument array up to its number.
constexpr int max_argument_number = 4096;

// Texts of arguments given by DEFAULT_ARGUMENT_VALUE (argv points into it).
std::deque<std::string> default_arguments;
// The path the passes read as the main input (a copy for standard input).
std::string main_input_path;

struct file_closer {
  void operator()(FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

bool is_main_input(const char *path) { return main_input_path == path; }

bool outside_limits(int counter, int from, int to) {
  return (from != 0 && counter < from) || (to != 0 && counter > to);
}

// The line number of an error: where the logical line ends, except for an
// unclosed brace, which is reported where its line began.
int push_line_context(const char *path, int counter, int first_line) {
  int line = zorvan.read_line_status == ZORVAN_READ_UNCLOSED_BRACE ? first_line : counter;
  return zorvan_push_error_message("%s: %d:", path, line);
}

// Inputs that can be read once only (standard input, a pipe such as the
// one <(m4 input.m4) gives, a terminal) are copied into a file first, since
// the passes read every input twice. A copy is made under TMPDIR (else
// /tmp), readable by its owner only (mkstemp's mode 0600), and removed from
// its directory as soon as it is made, so that no exit (a second signal, a
// kill) can leave it behind; the passes reopen it through its descriptor.
struct stream_copy {
  int fd = -1;
  std::string path;   // /proc/self/fd/N
  std::string shown;  // what messages call it
};
// By the input's path as given ("-" for standard input).
std::map<std::string, stream_copy> stream_copies;

void remove_stream_copies(void) {
  for (auto &[given, copy] : stream_copies)
    close(copy.fd);
  stream_copies.clear();
  zorvan.stdin_copy_path.clear();
}

std::string temporary_directory(void) {
  const char *directory = std::getenv("TMPDIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

int write_all(int fd, const char *data, std::size_t size) {
  for (std::size_t written = 0; written < size;) {
    ssize_t w = write(fd, data + written, size - written);
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0)
      return -1;
    written += static_cast<std::size_t>(w);
  }
  return 0;
}

// The size and a hash (64-bit FNV-1a) of what standard input gave, to
// compare among the processes of a job.
std::size_t stdin_size = 0;
std::uint64_t stdin_hash = 14695981039346656037ULL;

void add_to_stdin_summary(const char *data, std::size_t size) {
  for (std::size_t k = 0; k < size; k++) {
    stdin_hash ^= static_cast<unsigned char>(data[k]);
    stdin_hash *= 1099511628211ULL;
  }
  stdin_size += size;
}

// Under mpirun standard input reaches the first process alone: another
// one would run an empty input while the first waits for it. Every process
// compares what it read with what the first one read, and they agree.
int check_same_standard_input(void) {
  if (zorvan.share_from_first == nullptr)
    return 0;
  // Both fit a double exactly (the hash cut to 53 bits).
  const double mine[2] = {static_cast<double>(stdin_size), static_cast<double>(stdin_hash >> 11)};
  double first[2] = {mine[0], mine[1]};
  if (zorvan.share_from_first(first, 2) != 0)
    return zorvan_push_error_message("cannot compare standard input with the first process's");
  if (first[0] != mine[0] || first[1] != mine[1])
    return zorvan_push_error_message("standard input did not reach this process as it reached the first one "
                                     "(mpirun gives it to the first process only): give the input file by name");
  zorvan_check_other_processes();
  return 0;
}

// Copies what can be read from source into a new copy of the input given
// by that name; the copy's path for the passes is then copy_path.
int copy_stream(int source, const std::string &given, const std::string &shown, std::string &copy_path) {
  std::string name = temporary_directory() + "/vexa-stdin-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) {
    zorvan_push_error_message("%s", std::strerror(errno));
    return zorvan_push_error_message("cannot create temporary file '%s' to process %s", name.c_str(),
                                     source == STDIN_FILENO ? "stdin" : shown.c_str());
  }
  unlink(name.c_str());
  stream_copy &copy = stream_copies[given];
  copy.fd = fd;
  copy.path = "/proc/self/fd/" + std::to_string(fd);
  copy.shown = shown;
  copy_path = copy.path;

  std::string buffer(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), '\0');
  for (;;) {
    if (zorvan_wait_readable(source) != 0)
      return zorvan_push_error_message("error '%s' when reading %s", std::strerror(errno), shown.c_str());
    ssize_t n = read(source, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return zorvan_push_error_message("error '%s' when reading %s", std::strerror(errno), shown.c_str());
    if (n == 0)
      return 0;
    // No input holds a NUL byte: the copy ends with the first one, which the
    // reader then refuses, so that a device such as /dev/zero is no endless
    // copy.
    const char *nul = static_cast<const char *>(std::memchr(buffer.data(), '\0', static_cast<std::size_t>(n)));
    std::size_t size = nul != nullptr ? static_cast<std::size_t>(nul - buffer.data()) + 1 : static_cast<std::size_t>(n);
    if (write_all(fd, buffer.data(), size) != 0)
      return zorvan_push_error_message("error '%s' when writing temporary file '%s'", std::strerror(errno),
                                       name.c_str());
    if (source == STDIN_FILENO)
      add_to_stdin_summary(buffer.data(), size);
    if (nul != nullptr)
      return 0;
  }
}

// Standard input as the main input.
int copy_standard_input(std::string &path) {
  if (copy_stream(STDIN_FILENO, "-", "standard input", path) != 0)
    return -1;
  zorvan.stdin_copy_path = path;
  return 0;
}

// Opens an input for a pass: its copy when one was made; else the file,
// and when that is no file that can be read again (a pipe, a terminal),
// a copy of it is made now and opened instead. Null with errno set (and a
// message, when the copy failed) when it cannot be opened.
FILE *open_input(const char *path) {
  if (auto found = stream_copies.find(path); found != stream_copies.end())
    return std::fopen(found->second.path.c_str(), "r");
  FILE *file = zorvan_fopen(path, "r");
  if (file == nullptr)
    return nullptr;
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
    return file;
  std::string copy_path;
  int copied = copy_stream(fileno(file), path, path, copy_path);
  std::fclose(file);
  if (copied != 0) {
    errno = EIO;
    return nullptr;
  }
  return std::fopen(copy_path.c_str(), "r");
}

// The name of a file being read as messages give it: a copy goes by the
// name of what it copies ("standard input" for standard input).
const char *shown_name(const char *path) {
  for (const auto &[given, copy] : stream_copies)
    if (copy.path == path || given == path)
      return copy.shown.c_str();
  return path;
}

// Evaluates a token at once and truncates it; the evaluator's message stays
// on the stack when it fails.
int evaluate_int_token(const char *token, int *value) {
  std::size_t depth = zorvan_error_depth();
  double result = zorvan_evaluate_expression_in_string(token);
  if (zorvan_error_depth() > depth)
    return -1;
  if (zorvan_truncate_to_int(result, value) != 0)
    return zorvan_push_error_message("expected an integer instead of '%s'", token);
  return 0;
}

// Makes room in argv for argument number n (entries in between stay absent).
void grow_arguments(int index) {
  if (index < zorvan.argc)
    return;
  char **grown = new char *[static_cast<std::size_t>(index) + 2];
  for (int k = 0; k <= index + 1; k++)
    grown[k] = k < zorvan.argc ? zorvan.argv[k] : nullptr;
  delete[] zorvan.argv;
  zorvan.argv = grown;
  zorvan.argc = index + 1;
}

int parse_default_argument_value(void) {
  const char *number_token = zorvan_get_next_token(nullptr);
  if (number_token == nullptr)
    return zorvan_push_error_message("expected argument number");
  int n = 0;
  if (evaluate_int_token(number_token, &n) != 0)
    return -1;
  if (n < 1)
    return zorvan_push_error_message("expected a positive value instead of '%d'", n);
  if (n > max_argument_number)
    return zorvan_push_error_message("argument number %d is too large (at most %d)", n, max_argument_number);
  const char *value = zorvan_get_next_token(nullptr);
  if (value == nullptr)
    return zorvan_push_error_message("expected value");
  int index = zorvan.optind + n;
  grow_arguments(index);
  if (zorvan.argv[index] == nullptr) {
    default_arguments.emplace_back(value);
    zorvan.argv[index] = default_arguments.back().data();
  }
  return 0;
}

// A failure that already says all there is to say: the first pass adds no
// file and line to it (a plugin that cannot be loaded, a FROM or TO that
// cannot be evaluated).
constexpr int failed_without_context = -2;

int parse_first_pass_line(void) {
  std::string copy = zorvan.line;
  const char *keyword = zorvan_get_next_token(copy.data());
  if (keyword == nullptr)
    return 0;
  if (strcasecmp(keyword, "LOAD_PLUGIN") == 0) {
    const char *library = zorvan_get_next_token(nullptr);
    if (library == nullptr)
      return zorvan_push_error_message("expected shared library name or path");
    return zorvan_load_plugin(library) == 0 ? 0 : failed_without_context;
  }
  if (strcasecmp(keyword, "DEFAULT_ARGUMENT_VALUE") == 0)
    return parse_default_argument_value();
  if (strcasecmp(keyword, "INCLUDE") == 0)
    return zorvan_parse_include(1);
  return 0;
}

// Why a line could not be read (a negative count of the line reader).
int report_unread_line(int pass, const char *path, int counter, int first_line) {
  if (zorvan.read_line_status == ZORVAN_READ_MISSING_ARGUMENT) {
    if (pass == 1) {
      zorvan_push_error_message("input file needs at least one extra argument in commandline");
      return push_line_context(path, counter, first_line);
    }
    return zorvan_push_error_message("input file needs at least an argument in commandline");
  }
  return push_line_context(path, counter, first_line);
}

int report_unknown_syntax(const char *path, int counter) {
  const std::string &line = zorvan.line;
  std::string shown = line.size() > 32 ? line.substr(0, 30) + "..." : line;
  zorvan_push_error_message("unknown syntax '%s'", shown.c_str());
  return zorvan_push_error_message("%s: %d:", path, counter);
}

// Offers a line that the framework declined to every plugin in turn, each
// on a fresh copy of the line (a parser may cut its copy while tokenizing).
// Every plugin sees the line, even after another one took it. Returns 0 if
// one took it, 1 if none did, -1 on the first error (its messages on top).
int offer_line_to_plugins(void) {
  std::size_t depth = zorvan_error_depth();
  bool taken = false;
  for (int k = 0; k < zorvan.n_plugins; k++) {
    std::string copy = zorvan.line;
    int result = zorvan.plugins[k].plugin_parse_line(copy.data());
    if (result < 0)
      return -1;
    if (result == 0)
      taken = true;
    // What a plugin said while declining or taking the line is no error.
    zorvan_restore_error_depth(depth);
  }
  return taken ? 0 : 1;
}

// Offers a line of the second pass to the dispatcher, then to the plugins.
int parse_second_pass_line(const char *path, int counter) {
  std::size_t depth = zorvan_error_depth();
  std::string copy = zorvan.line;
  zorvan.parsing_file = path;
  zorvan.parsing_line = counter;
  int result = zorvan_parse_line(copy.data());
  if (result > 0) {
    // The framework's parsers declined the line; what they said is not a
    // plugin's failure.
    zorvan_restore_error_depth(depth);
    result = offer_line_to_plugins();
  }
  if (result < 0)
    return zorvan_push_error_message("%s: %d:", path, counter);
  if (result > 0) {
    // Nobody claimed the line: what the parsers that declined it said is
    // not the reason.
    zorvan_restore_error_depth(depth);
    return report_unknown_syntax(path, counter);
  }
  zorvan_restore_error_depth(depth);
  return 0;
}

// The reader stops at the end of the file and at a read error alike; an
// error (a directory, a failing disk) must not pass for the end of the
// input, which would run what was read so far as if it were all.
int check_read_to_the_end(FILE *file, bool main_input, const char *path) {
  if (!std::ferror(file))
    return 0;
  int error = errno != 0 ? errno : EIO;
  return zorvan_push_error_message("error '%s' when reading %s file '%s'", std::strerror(error),
                                   main_input ? "main input" : "included", path);
}

// Reads a file line by line for one pass.
int read_pass(int pass, const char *path, int from, int to) {
  if (path == nullptr)
    return 0;
  file_ptr file(open_input(path));
  const bool main_input = is_main_input(path);
  // A pipe without a writer blocks the open until a signal ends the run.
  if (file == nullptr && errno == EINTR)
    zorvan_check_signal();
  if (file == nullptr) {
    if (pass == 1)
      return zorvan_push_error_message("%s file '%s' could not be opened", main_input ? "main input" : "included",
                                       shown_name(path));
    return zorvan_push_error_message("%s file '%s' could not be opened: %s", main_input ? "input" : "included",
                                     shown_name(path), std::strerror(errno));
  }
  path = shown_name(path);
  int counter = 0;
  for (;;) {
    zorvan_check_signal();
    int first_line = counter + 1;
    zorvan_set_activity("reading line %d of '%s'", first_line, path);
    std::size_t depth = zorvan_error_depth();
    int lines = zorvan_read_line(file.get());
    if (lines == 0)
      return check_read_to_the_end(file.get(), main_input, path);
    counter += std::abs(lines);
    if (zorvan.line.empty() || outside_limits(counter, from, to)) {
      // A skipped line cannot fail, whatever the reader found in it.
      zorvan_restore_error_depth(depth);
      continue;
    }
    if (lines < 0)
      return report_unread_line(pass, path, counter, first_line);
    if (pass == 1) {
      int status = parse_first_pass_line();
      if (status == failed_without_context)
        return -1;
      if (status != 0)
        return push_line_context(path, counter, first_line);
    } else if (parse_second_pass_line(path, counter) != 0) {
      return -1;
    }
  }
}

}  // namespace

int zorvan_parse_include(int pass) {
  const char *path_token = zorvan_get_next_token(nullptr);
  if (path_token == nullptr)
    return zorvan_push_error_message("expected file path");
  std::string path = path_token;
  int from = 0, to = 0;
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;) {
    int *limit = strcasecmp(token, "FROM") == 0 ? &from : strcasecmp(token, "TO") == 0 ? &to : nullptr;
    if (limit == nullptr)
      continue;
    const char *value = zorvan_get_next_token(nullptr);
    if (value == nullptr)
      return zorvan_push_error_message("expected a positive line number");
    if (evaluate_int_token(value, limit) != 0)
      return pass == 1 ? failed_without_context : -1;
    if (*limit < 1)
      return zorvan_push_error_message("expected a positive line number");
  }
  if (zorvan.include_depth >= max_include_depth)
    return zorvan_push_error_message("files included more than %d levels deep (does '%s' include itself?)",
                                     max_include_depth, path.c_str());
  zorvan.include_depth++;
  int result = pass == 1 ? zorvan_parse_first_pass(path.c_str(), from, to)
                         : zorvan_parse_input_file(path.c_str(), from, to);
  zorvan.include_depth--;
  return result;
}

int zorvan_parse_first_pass(const char *path, int from, int to) { return read_pass(1, path, from, to); }

int zorvan_parse_input_file(const char *path, int from, int to) { return read_pass(2, path, from, to); }

int zorvan_parse_main_input_file(const char *path) {
  main_input_path = path;
  if (std::strcmp(path, "-") == 0 && copy_standard_input(main_input_path) != 0)
    return -1;
  const char *input = main_input_path.c_str();
  if (zorvan_parse_first_pass(input, 0, 0) != 0)
    return -1;
  if (zorvan_init_before_parser() != 0)
    return -1;
  if (!zorvan.stdin_copy_path.empty() && check_same_standard_input() != 0)
    return -1;
  if (zorvan_parse_input_file(input, 0, 0) != 0)
    return -1;
  if (zorvan_init_after_parser() != 0)
    return -1;
  zorvan.line.clear();
  zorvan.line.shrink_to_fit();
  remove_stream_copies();
  return 0;
}
