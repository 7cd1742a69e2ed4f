// Named files: definition, the path templates, opening on demand, the FILE,
// OUTPUT_FILE, INPUT_FILE and CLOSE keywords, and their release.
//
// A file is opened by whoever writes or reads it first, and reopened by its
// FILE instruction whenever its template gives another path. The special
// files stdin, stdout and stderr are bound to the process's streams, which
// the program never closes: other code (the numerical libraries among it)
// still writes to standard error after the framework is gone.
#include "zorvan_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// zorvan_evaluate_string formats at most this many values.
constexpr int max_string_arguments = 8;

bool is_standard_stream(const FILE *stream) { return stream == stdin || stream == stdout || stream == stderr; }

bool writes(const std::string &mode) { return mode.find_first_of("wa+") != std::string::npos; }

const char *label(const file_t *file) { return file->path.empty() ? file->name.c_str() : file->path.c_str(); }

bool is_relative(const std::string &path) { return !path.empty() && path[0] != '/'; }

// The same relative path under the main input file's directory, or empty
// when there is nothing else to try.
std::string path_in_input_directory(const std::string &path) {
  if (!is_relative(path) || zorvan.main_input_dirname.empty())
    return {};
  return zorvan.main_input_dirname + "/" + path;
}

// fopen of the path, else of the same path in the input's directory. The
// errno of the first attempt is kept: it speaks of the path as written.
FILE *fopen_with_fallback(const std::string &path, const char *mode, int *first_errno) {
  FILE *stream = std::fopen(path.c_str(), mode);
  if (stream != nullptr)
    return stream;
  int error_number = errno;
  // An open that a signal interrupted (a pipe waiting for its writer) is
  // not tried elsewhere: the caller sees the signal.
  std::string other = error_number == EINTR ? std::string() : path_in_input_directory(path);
  if (!other.empty())
    stream = std::fopen(other.c_str(), mode);
  if (first_errno != nullptr)
    *first_errno = error_number;
  return stream;
}

// printf with up to eight doubles into a string of whatever length it
// needs. The template has been validated: every conversion takes a double,
// and there are no more conversions than values (extra values are ignored).
int format_doubles(const std::string &format, const double (&values)[max_string_arguments], std::string &result) {
  const char *f = format.c_str();
  int length = std::snprintf(nullptr, 0, f, values[0], values[1], values[2], values[3], values[4], values[5],
                             values[6], values[7]);
  if (length < 0)
    return zorvan_push_error_message("cannot format string '%s'", format.c_str());
  std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
  if (std::snprintf(buffer.data(), buffer.size(), f, values[0], values[1], values[2], values[3], values[4],
                    values[5], values[6], values[7]) != length)
    return zorvan_push_error_message("cannot format string '%s'", format.c_str());
  buffer.resize(static_cast<std::size_t>(length));
  result = std::move(buffer);
  return 0;
}

// The options after the path arguments of a FILE line.
struct file_options {
  std::string mode;
  bool open_last = true;  // OPEN or DO_NOT_OPEN, whichever came last
};

int parse_file_options(file_options &options) {
  while (const char *token = zorvan_get_next_token(nullptr)) {
    if (strcasecmp(token, "MODE") == 0) {
      const char *mode = zorvan_get_next_token(nullptr);
      if (mode == nullptr)
        return zorvan_push_error_message("expected a mode");
      options.mode = mode;
    } else if (strcasecmp(token, "INPUT") == 0) {
      options.mode = "r";
    } else if (strcasecmp(token, "OUTPUT") == 0) {
      options.mode = "w";
    } else if (strcasecmp(token, "OPEN") == 0) {
      options.open_last = true;
    } else if (strcasecmp(token, "DO_NOT_OPEN") == 0) {
      options.open_last = false;
    } else {
      return zorvan_push_error_message("unknown keyword '%s'", token);
    }
  }
  return 0;
}

struct expression_array_deleter {
  int n;
  void operator()(expr_t *args) const {
    for (int k = 0; k < n; k++)
      zorvan_destroy_expression(&args[k]);
    delete[] args;
  }
};

// Closes a file's stream; a file written whole goes into place when it is
// `complete` and its last writes succeeded, and is removed otherwise.
int close_stream(file_t *file, bool complete) {
  FILE *stream = file->pointer;
  file->pointer = nullptr;
  if (!writes(file->mode)) {
    std::fclose(stream);
    return 0;
  }
  const std::string temporary = std::move(file->temporary_path);
  file->temporary_path.clear();
  int result = zorvan_close_written(stream, label(file));
  if (temporary.empty())
    return result;
  if (result != 0 || !complete) {
    std::remove(temporary.c_str());
    return result;
  }
  return zorvan_rename_into_place(temporary, file->path);
}

bool appends(const std::string &mode) { return !mode.empty() && mode[0] == 'a'; }

// Where a path written to lands: its directory resolved (so that out.txt
// and ./out.txt, or a path through a link to a directory, are one), then
// its name. Empty for what is not a plain file (a device such as
// /dev/null takes any number of writers) or cannot be resolved.
std::string written_place(const std::string &path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return {};
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  char *resolved = realpath(directory.c_str(), nullptr);
  if (resolved == nullptr)
    return {};
  std::string place = std::string(resolved) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::free(resolved);
  return place;
}

// Two streams that write one file each from their own offset overwrite
// each other's lines; only streams that both append can share it.
int check_sole_writer(const file_t *file) {
  if (!writes(file->mode))
    return 0;
  const std::string place = written_place(file->path);
  if (place.empty())
    return 0;
  for (const auto &other : zorvan.files) {
    if (other.get() == file || other->pointer == nullptr || is_standard_stream(other->pointer) ||
        !writes(other->mode) || (appends(file->mode) && appends(other->mode)))
      continue;
    if (written_place(other->path) == place)
      return zorvan_push_error_message("'%s' is being written through file '%s' already", file->path.c_str(),
                                       other->name.c_str());
  }
  return 0;
}

}  // namespace

file_t::~file_t() { expression_array_deleter{n_format_args}(arg); }

file_t *zorvan_define_file(const char *name, const char *format, int n_args, expr_t *args, const char *mode,
                           int do_not_open) {
  std::unique_ptr<expr_t[], expression_array_deleter> owned_args(args, expression_array_deleter{n_args});
  if (name == nullptr || name[0] == '\0') {
    zorvan_push_error_message("expected file name");
    return nullptr;
  }
  if (zorvan.files.find(name) != nullptr) {
    zorvan_push_error_message("there already exists a file named '%s'", name);
    return nullptr;
  }
  auto file = std::make_unique<file_t>();
  file->name = name;
  file->format = format != nullptr ? format : "";
  file->n_format_args = n_args;
  file->arg = owned_args.release();
  file->mode = mode != nullptr ? mode : "";
  file->do_not_open = do_not_open;
  return zorvan.files.insert(name, std::move(file));
}

file_t *zorvan_get_file_ptr(const char *name) { return name != nullptr ? zorvan.files.find(name) : nullptr; }

int zorvan_define_special_files(void) {
  struct special_file {
    const char *name;
    const char *mode;
    FILE *stream;
    file_t *zorvan_t::*slot;
  };
  const special_file special_files[] = {
      {"stdin", "r", stdin, &zorvan_t::file_stdin},
      {"stdout", "w", stdout, &zorvan_t::file_stdout},
      {"stderr", "w", stderr, &zorvan_t::file_stderr},
  };
  for (const special_file &special : special_files) {
    file_t *file = zorvan_define_file(special.name, special.name, 0, nullptr, special.mode, 0);
    if (file == nullptr)
      return -1;
    file->pointer = special.stream;
    zorvan.*special.slot = file;
  }
  return 0;
}

int zorvan_evaluate_string(const std::string &format, int n_args, expr_t *args, std::string &result) {
  // Without arguments the template is not passed through printf at all, so
  // "%%" stays two characters.
  if (n_args == 0) {
    result = format;
    return 0;
  }
  if (n_args > max_string_arguments)
    return zorvan_push_error_message("more than eight arguments for string");
  if (n_args < 0 || args == nullptr)
    return zorvan_push_error_message("invalid number of arguments for string '%s'", format.c_str());

  // Whoever built the template, printf only ever sees double conversions,
  // and no more of them than there are values.
  std::string checked = format;
  int conversions = 0;
  if (zorvan_check_format(checked, &conversions) != 0)
    return -1;
  if (conversions > n_args)
    return zorvan_push_error_message("string '%s' has %d conversions but %d arguments", format.c_str(), conversions,
                                     n_args);

  double values[max_string_arguments] = {};
  for (int k = 0; k < n_args; k++)
    values[k] = zorvan_evaluate_expression(&args[k]);
  return format_doubles(checked, values, result);
}

int zorvan_check_written(FILE *stream, const char *name) {
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0)
    return 0;
  // A failed write leaves its errno; a stream marked failed by an earlier
  // one may not, and still is a failure.
  int error_number = errno != 0 ? errno : EIO;
  std::clearerr(stream);
  return zorvan_push_error_message("'%s' when writing file '%s'", std::strerror(error_number), name);
}

int zorvan_close_written(FILE *stream, const char *name) {
  errno = 0;
  int result = zorvan_check_written(stream, name);
  errno = 0;
  if (std::fclose(stream) != 0 && result == 0)
    result = zorvan_push_error_message("'%s' when closing file '%s'", std::strerror(errno != 0 ? errno : EIO), name);
  return result;
}

std::string zorvan_temporary_beside(const std::string &path) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name ends as the target's does: a writer may go by its extension.
  return directory + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + base;
}

bool zorvan_replaceable(const std::string &path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return errno == ENOENT;
  return S_ISREG(status.st_mode);
}

int zorvan_rename_into_place(const std::string &temporary, const std::string &path) {
  if (std::rename(temporary.c_str(), path.c_str()) == 0)
    return 0;
  int error_number = errno;
  std::remove(temporary.c_str());
  return zorvan_push_error_message("'%s' when moving the file written into '%s'", std::strerror(error_number),
                                   path.c_str());
}

int zorvan_file_check_written(file_t *file) {
  if (file->pointer == nullptr)
    return 0;
  return zorvan_check_written(file->pointer, label(file));
}

bool zorvan_file_writes(const file_t *file) { return writes(file->mode); }

FILE *zorvan_fopen(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr)
    return nullptr;
  return fopen_with_fallback(path, mode, nullptr);
}

namespace {

// `every_process`: every process opens the file here at once (the FILE
// instruction, READ, a mesh reader), and those that read it wait for the
// first one to get there: it may have just written the file.
int open_file(file_t *file, bool every_process) {
  // The standard streams are bound once and never reopened.
  if (file->pointer != nullptr && is_standard_stream(file->pointer))
    return 0;

  std::string new_path;
  if (zorvan_evaluate_string(file->format, file->n_format_args, file->arg, new_path) != 0)
    return -1;
  if (file->pointer != nullptr && !file->path.empty() && new_path == file->path)
    return 0;

  if (zorvan_instruction_close_file(file) != 0)
    return -1;
  file->path = new_path;
  if (file->mode.empty())
    return zorvan_push_error_message("unknown open mode for file '%s' ('%s')", file->name.c_str(), file->path.c_str());
  // Under mpirun only the first process opens files to write: another one
  // opening it would truncate what the first has written so far.
  if (zorvan.rank != 0 && writes(file->mode))
    return 0;
  if (check_sole_writer(file) != 0)
    return -1;
  if (every_process && !writes(file->mode))
    zorvan_check_other_processes();
  int error_number = 0;
  // A file written whole is written beside its path first; where that is
  // not possible (a directory that only the input's holds the path in),
  // straight to the path as any other.
  if (file->whole && file->mode[0] == 'w' && zorvan_replaceable(file->path)) {
    file->temporary_path = zorvan_temporary_beside(file->path);
    file->pointer = std::fopen(file->temporary_path.c_str(), file->mode.c_str());
    if (file->pointer == nullptr)
      file->temporary_path.clear();
  }
  if (file->pointer == nullptr)
    file->pointer = fopen_with_fallback(file->path, file->mode.c_str(), &error_number);
  // A pipe without a writer blocks the open until a signal ends the run.
  if (file->pointer == nullptr && error_number == EINTR)
    zorvan_check_signal();
  if (file->pointer == nullptr)
    return zorvan_push_error_message("'%s' when opening file '%s' with mode '%s'", std::strerror(error_number),
                                     file->path.c_str(), file->mode.c_str());
  return 0;
}

}  // namespace

int zorvan_instruction_open_file(void *argument) { return open_file(static_cast<file_t *>(argument), false); }

int zorvan_open_file_on_every_process(file_t *file) { return open_file(file, true); }

int zorvan_instruction_close_file(void *argument) {
  auto *file = static_cast<file_t *>(argument);
  if (file->pointer == nullptr)
    return 0;
  // Closing the process's own stream would leave nothing to write to (and
  // the next PRINT would create a file named after it): it is flushed.
  if (is_standard_stream(file->pointer))
    return writes(file->mode) ? zorvan_file_check_written(file) : 0;
  return close_stream(file, true);
}

int zorvan_instruction_file(void *argument) {
  auto *file = static_cast<file_t *>(argument);
  if (file->do_not_open)
    return 0;
  return zorvan_open_file_on_every_process(file) != 0 ? -1 : 0;
}

int zorvan_parser_file(file_t **file) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected file identifier");
  *file = zorvan_get_file_ptr(token);
  if (*file == nullptr)
    return zorvan_push_error_message("undefined file identifier '%s'", token);
  if (*file == zorvan.file_stdin)
    zorvan.debug_mode = 1;
  return 0;
}

int zorvan_parser_file_path(file_t **file, const char *mode) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected string");
  *file = zorvan_define_file(token, token, 0, nullptr, mode, 0);
  return *file != nullptr ? 0 : -1;
}

int zorvan_parse_file_keyword(const char *keyword) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  std::string format;
  int n_args = 0;
  if (zorvan_parser_string_format(format, &n_args) != 0)
    return -1;
  expr_t *args = nullptr;
  int parsed = zorvan_parser_expressions(&args, n_args);
  std::unique_ptr<expr_t[], expression_array_deleter> owned_args(args, expression_array_deleter{n_args});
  if (parsed != 0)
    return -1;

  file_options options;
  if (strcasecmp(keyword, "OUTPUT_FILE") == 0)
    options.mode = "w";
  else if (strcasecmp(keyword, "INPUT_FILE") == 0)
    options.mode = "r";
  if (parse_file_options(options) != 0)
    return -1;

  // A file without a mode cannot be opened by its FILE instruction.
  int do_not_open = options.mode.empty() || !options.open_last;
  file_t *file = zorvan_define_file(name.c_str(), format.c_str(), n_args, owned_args.release(),
                                    options.mode.empty() ? nullptr : options.mode.c_str(), do_not_open);
  if (file == nullptr)
    return -1;
  zorvan_define_instruction(&zorvan_instruction_file, file);
  return 0;
}

int zorvan_parse_close(void) {
  file_t *file = nullptr;
  if (zorvan_parser_file(&file) != 0)
    return -1;
  zorvan_define_instruction(&zorvan_instruction_close_file, file);
  return 0;
}

int zorvan_close_files_for_run(void) {
  int result = 0;
  for (const auto &file : zorvan.files)
    if (file->pointer != nullptr && !is_standard_stream(file->pointer) &&
        zorvan_instruction_close_file(file.get()) != 0)
      result = -1;
  return result;
}

int zorvan_close_whole_files(void) {
  int result = 0;
  for (const auto &file : zorvan.files)
    if (file->whole && file->pointer != nullptr && !is_standard_stream(file->pointer) &&
        zorvan_instruction_close_file(file.get()) != 0)
      result = -1;
  return result;
}

int zorvan_close_written_files(void) {
  int result = zorvan_close_files_for_run();
  for (file_t *file : {zorvan.file_stdout, zorvan.file_stderr})
    if (file != nullptr && file->pointer != nullptr && zorvan_file_check_written(file) != 0)
      result = -1;
  return result;
}

void zorvan_discard_file(file_t *file) {
  if (file->pointer == nullptr || is_standard_stream(file->pointer))
    return;
  // The failure that led here has said what went wrong.
  std::size_t depth = zorvan_error_depth();
  close_stream(file, false);
  zorvan_restore_error_depth(depth);
}

// The standard streams stay open: the numerical libraries may still write
// to standard error after the framework is gone. A run that ends well has
// closed and checked its files already (zorvan_close_written_files); here
// what is left after a failure or a signal goes without another message.
// A file written whole goes into place when every instruction that wrote
// it finished (one that failed while writing discarded it); an exit from
// the middle of one (the NaN policy) leaves the previous file.
void zorvan_free_files(void) {
  std::size_t depth = zorvan_error_depth();
  for (const auto &file : zorvan.files)
    if (file->pointer != nullptr && !is_standard_stream(file->pointer))
      close_stream(file.get(), file->in_writing == 0);
  zorvan_restore_error_depth(depth);
  zorvan.files.clear();
  zorvan.file_stdin = nullptr;
  zorvan.file_stdout = nullptr;
  zorvan.file_stderr = nullptr;
}
