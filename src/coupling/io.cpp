// READ and WRITE: numbers moved between the run's objects and a shared
// memory object, a text file of numbers or a file of raw doubles; and
// SEMAPHORE, which waits on or posts a named semaphore so that another
// process can take turns with the run.
#include "zorvan_internal.h"
#include "owned_instruction.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

enum io_resource : int { io_none = 0, io_shared_memory = 1, io_text_file = 2, io_binary_file = 3 };

// One object named on the line, with the range written after it. The
// evaluated range is zero-based, first included and last excluded.
struct io_thing_t {
  var_t *variable = nullptr;
  vector_t *vector = nullptr;
  matrix_t *matrix = nullptr;
  expr_t expression;
  expr_t row_min, row_max, col_min, col_max;
  int row_first = 0, row_last = 0, col_first = 0, col_last = 0;

  io_thing_t() = default;
  io_thing_t(const io_thing_t &) = delete;
  io_thing_t &operator=(const io_thing_t &) = delete;
  ~io_thing_t() {
    for (expr_t *expr : {&expression, &row_min, &row_max, &col_min, &col_max})
      zorvan_destroy_expression(expr);
  }
};

struct io_t {
  int initialized = 0;
  int write = 0;
  int type = io_none;
  int size = 0;
  int ignore_null = 0;
  std::vector<std::unique_ptr<io_thing_t>> things;
  std::string shm_name;
  file_t *file = nullptr;
  double *shm = nullptr;
  // Under several processes, the values of the object as the first
  // process read it, which every process takes from.
  std::vector<double> shared_copy;
  // What a READ of shared memory takes from: the object, or that copy.
  const double *read_from = nullptr;
};

// Under several processes the first one alone deals with other programs:
// it writes files and shared memory, posts and waits; the others take
// what it read.
bool several_processes(void) { return zorvan.share_from_first != nullptr; }

bool given(const expr_t &expr) { return expr.n_factors > 0; }

// One end of a range, one-based in the input; an end not given is `fallback`.
int range_end(expr_t &expr, int fallback, int offset, int *result, const char *name) {
  if (!given(expr)) {
    *result = fallback;
    return 0;
  }
  int value = 0;
  if (zorvan_round_away_to_int(zorvan_evaluate_expression(&expr), &value) != 0)
    return zorvan_push_error_message("invalid range for '%s'", name);
  *result = value + offset;
  return 0;
}

const char *extent_word(const char *kind, const char *direction) {
  if (std::strcmp(kind, "vector") == 0)
    return "elements";
  return std::strcmp(direction, "row") == 0 ? "rows" : "columns";
}

// Ranges are checked against the object as it is when the transfer runs,
// so that no transfer ever reaches outside its storage. `kind` is "vector"
// or "matrix", `direction` "row" or "col".
int check_range(const char *kind, const char *direction, const char *name, int first, int last, int size) {
  if (last < first)
    return zorvan_push_error_message("mix %s '%d' is greater that max %s '%d %s %s '%s'", direction, first + 1,
                                     direction, last, std::strcmp(kind, "vector") == 0 ? "for" : "in", kind, name);
  if (first < 0 || last > size)
    return zorvan_push_error_message("range %d:%d is outside %s '%s' of %d %s", first + 1, last, kind, name, size,
                                     extent_word(kind, direction));
  return 0;
}

int check_thing_range(io_thing_t &thing) {
  if (thing.vector != nullptr) {
    if (zorvan_vector_init(thing.vector) != 0)
      return -1;
    return check_range("vector", "row", thing.vector->name.c_str(), thing.row_first, thing.row_last,
                       thing.vector->size);
  }
  if (thing.matrix != nullptr) {
    if (zorvan_matrix_init(thing.matrix) != 0)
      return -1;
    const char *name = thing.matrix->name.c_str();
    if (check_range("matrix", "row", name, thing.row_first, thing.row_last, thing.matrix->rows) != 0)
      return -1;
    return check_range("matrix", "col", name, thing.col_first, thing.col_last, thing.matrix->cols);
  }
  return 0;
}

// How many doubles a thing moves; its range is evaluated here, once.
int count_thing(io_thing_t &thing, int *count) {
  *count = 1;
  if (thing.vector != nullptr) {
    const char *name = thing.vector->name.c_str();
    if (zorvan_vector_init(thing.vector) != 0 || range_end(thing.row_min, 0, -1, &thing.row_first, name) != 0 ||
        range_end(thing.row_max, thing.vector->size, 0, &thing.row_last, name) != 0 || check_thing_range(thing) != 0)
      return -1;
    *count = thing.row_last - thing.row_first;
  } else if (thing.matrix != nullptr) {
    const char *name = thing.matrix->name.c_str();
    if (zorvan_matrix_init(thing.matrix) != 0 || range_end(thing.row_min, 0, -1, &thing.row_first, name) != 0 ||
        range_end(thing.row_max, thing.matrix->rows, 0, &thing.row_last, name) != 0 ||
        range_end(thing.col_min, 0, -1, &thing.col_first, name) != 0 ||
        range_end(thing.col_max, thing.matrix->cols, 0, &thing.col_last, name) != 0 || check_thing_range(thing) != 0)
      return -1;
    *count = (thing.row_last - thing.row_first) * (thing.col_last - thing.col_first);
  }
  return 0;
}

int initialize_io(io_t &io) {
  io.size = 0;
  for (auto &thing : io.things) {
    int count = 0;
    if (count_thing(*thing, &count) != 0)
      return -1;
    io.size += count;
  }
  if (io.type == io_shared_memory) {
    if (io.size == 0)
      return zorvan_push_error_message("empty shared memory object '%s'", io.shm_name.c_str());
    if (several_processes())
      io.shared_copy.assign(static_cast<std::size_t>(io.size), 0.0);
    if (zorvan.rank == 0)
      io.shm = static_cast<double *>(
          zorvan_get_shared_pointer(io.shm_name.c_str(), sizeof(double) * static_cast<std::size_t>(io.size)));
    io.read_from = several_processes() ? io.shared_copy.data() : io.shm;
  }
  io.initialized = 1;
  return 0;
}

// The values the first process reads from the object reach every process
// at once, once it has the object (or has failed to make it).
int share_shared_memory(io_t &io) {
  zorvan_check_other_processes();
  if (zorvan.rank == 0)
    std::copy(io.shm, io.shm + io.size, io.shared_copy.begin());
  if (zorvan.share_from_first(io.shared_copy.data(), io.size) != 0)
    return zorvan_push_error_message("cannot hand the values of shared memory object '%s' to every process",
                                     io.shm_name.c_str());
  return 0;
}

// The three transfers of one double at position p; 0 or -1.
int transfer_shared_memory(io_t &io, int p, double *value) {
  if (io.write)
    io.shm[p] = *value;
  else if (!(io.ignore_null && io.read_from[p] == 0))
    *value = io.read_from[p];
  return 0;
}

// A write that failed at once: the stream's check says why.
int write_failed(io_t &io) {
  if (zorvan_file_check_written(io.file) != 0)
    return -1;
  return zorvan_push_error_message("cannot write file '%s'", io.file->path.c_str());
}

int transfer_text(io_t &io, int, double *value) {
  FILE *stream = io.file->pointer;
  if (io.write)
    return std::fprintf(stream, "%.17e\n", *value) > 0 ? 0 : write_failed(io);
  int scanned = std::fscanf(stream, "%lf", value);
  if (scanned == 1)
    return 0;
  if (scanned == EOF)
    return zorvan_push_error_message("end of file while reading '%s'", io.file->path.c_str());
  return zorvan_push_error_message("error reading file");
}

int transfer_binary(io_t &io, int, double *value) {
  FILE *stream = io.file->pointer;
  if (io.write)
    return std::fwrite(value, sizeof(double), 1, stream) == 1 ? 0 : write_failed(io);
  if (std::fread(value, sizeof(double), 1, stream) != 1)
    return zorvan_push_error_message("end of file while reading '%s'", io.file->path.c_str());
  return 0;
}

using transfer_t = int (*)(io_t &, int, double *);

int transfer_thing(io_t &io, io_thing_t &thing, transfer_t transfer, int &p) {
  if (thing.variable != nullptr) {
    if (transfer(io, p++, thing.variable->value) != 0)
      return -1;
    if (!io.write)
      zorvan_check_initial_variable(thing.variable);
    return 0;
  }
  if (thing.vector != nullptr) {
    for (int i = thing.row_first; i < thing.row_last; i++)
      if (transfer(io, p++, gsl_vector_ptr(thing.vector->value, static_cast<std::size_t>(i))) != 0)
        return -1;
    if (!io.write)
      zorvan_check_initial_vector(thing.vector);
    return 0;
  }
  if (thing.matrix != nullptr) {
    for (int i = thing.row_first; i < thing.row_last; i++)
      for (int j = thing.col_first; j < thing.col_last; j++)
        if (transfer(io, p++,
                     gsl_matrix_ptr(thing.matrix->value, static_cast<std::size_t>(i), static_cast<std::size_t>(j))) !=
            0)
          return -1;
    if (!io.write)
      zorvan_check_initial_matrix(thing.matrix);
    return 0;
  }
  double value = zorvan_evaluate_expression(&thing.expression);
  return transfer(io, p++, &value);
}

int walk_things(io_t &io, transfer_t transfer) {
  int p = 0;
  for (auto &thing : io.things)
    if (check_thing_range(*thing) != 0 || transfer_thing(io, *thing, transfer, p) != 0)
      return -1;
  return 0;
}

int copy_out(io_t &io, int p, double *value) {
  io.shared_copy[static_cast<std::size_t>(p)] = *value;
  return 0;
}

int copy_in(io_t &io, int p, double *value) {
  *value = io.shared_copy[static_cast<std::size_t>(p)];
  return 0;
}

// Under several processes standard input reaches the first one alone: it
// reads, and the others take what it read once it is done.
int read_standard_input_for_all(io_t &io, transfer_t transfer) {
  if (zorvan.rank == 0 && walk_things(io, transfer) != 0)
    return -1;
  zorvan_check_other_processes();
  io.shared_copy.assign(static_cast<std::size_t>(io.size), 0.0);
  if (zorvan.rank == 0 && walk_things(io, copy_out) != 0)
    return -1;
  if (zorvan.share_from_first(io.shared_copy.data(), io.size) != 0)
    return zorvan_push_error_message("cannot hand what standard input gave to every process");
  return zorvan.rank == 0 ? 0 : walk_things(io, copy_in);
}

int instruction_io(void *argument) {
  io_t &io = *static_cast<io_t *>(argument);
  if (!io.initialized && initialize_io(io) != 0)
    return -1;
  transfer_t transfer = io.type == io_shared_memory ? transfer_shared_memory
                        : io.type == io_text_file   ? transfer_text
                                                    : transfer_binary;
  // Under mpirun the first process writes the files and the shared
  // memory; every process reads files, and takes what the first one read
  // from shared memory.
  if (io.write && zorvan.rank != 0)
    return 0;
  if (io.type == io_shared_memory && !io.write && several_processes() && share_shared_memory(io) != 0)
    return -1;
  if (io.file != nullptr && io.file->pointer == nullptr && zorvan_open_file_on_every_process(io.file) != 0)
    return -1;
  if (!io.write && io.file != nullptr && io.file == zorvan.file_stdin && several_processes())
    return read_standard_input_for_all(io, transfer);
  if (walk_things(io, transfer) != 0)
    return -1;
  if (io.file != nullptr && io.write)
    return zorvan_file_check_written(io.file);
  return 0;
}

// "m<1:2;3:4>": rows and columns, each a range of its own.
int parse_matrix_range(const std::string &range, io_thing_t &thing) {
  std::size_t semicolon = range.find(';');
  if (semicolon == std::string::npos)
    return zorvan_push_error_message("delimiter ';' not found when giving range");
  std::string rows = range.substr(0, semicolon) + ">";
  std::string cols = "<" + range.substr(semicolon + 1);
  if (zorvan_parse_range(rows.data(), '<', ':', '>', &thing.row_min, &thing.row_max) != 0 ||
      zorvan_parse_range(cols.data(), '<', ':', '>', &thing.col_min, &thing.col_max) != 0)
    return -1;
  return 0;
}

int parse_thing(io_t &io, const char *token) {
  auto thing = std::make_unique<io_thing_t>();
  std::string text = token;
  std::size_t open = text.find('<');
  std::string name = text.substr(0, open);
  std::string range = open == std::string::npos ? "" : text.substr(open);

  if ((thing->variable = zorvan_get_variable_ptr(name.c_str())) != nullptr) {
    // a range after a variable means nothing
  } else if ((thing->vector = zorvan_get_vector_ptr(name.c_str())) != nullptr) {
    if (!range.empty() && zorvan_parse_range(range.data(), '<', ':', '>', &thing->row_min, &thing->row_max) != 0)
      return -1;
  } else if ((thing->matrix = zorvan_get_matrix_ptr(name.c_str())) != nullptr) {
    if (!range.empty() && parse_matrix_range(range, *thing) != 0)
      return -1;
  } else if (!io.write) {
    if (zorvan_parse_expression(token, &thing->expression) != 0)
      zorvan_pop_error_message();
    return zorvan_push_error_message(given(thing->expression) ? "expressions cannot be used in a READ instruction"
                                                              : "undefined keyword, variable, vector, matrix, alias "
                                                                "or invalid expression '%s'",
                                     token);
  } else if (zorvan_parse_expression(token, &thing->expression) != 0) {
    return zorvan_push_error_message("undefined keyword, variable, vector, matrix, alias or invalid expression '%s'",
                                     token);
  }
  io.things.push_back(std::move(thing));
  return 0;
}

int parse_resource(io_t &io, const char *token, bool *matched) {
  *matched = true;
  const char *mode = io.write ? "w" : "r";
  if (strcasecmp(token, "SHM") == 0 || strcasecmp(token, "SHM_OBJECT") == 0) {
    io.type = io_shared_memory;
    return zorvan_parser_string(io.shm_name);
  }
  if (strcasecmp(token, "ASCII_FILE_PATH") == 0 || strcasecmp(token, "BINARY_FILE_PATH") == 0) {
    io.type = strcasecmp(token, "ASCII_FILE_PATH") == 0 ? io_text_file : io_binary_file;
    return zorvan_parser_file_path(&io.file, mode);
  }
  if (strcasecmp(token, "ASCII_FILE") == 0 || strcasecmp(token, "BINARY_FILE") == 0) {
    io.type = strcasecmp(token, "ASCII_FILE") == 0 ? io_text_file : io_binary_file;
    return zorvan_parser_file(&io.file);
  }
  if (strcasecmp(token, "IGNORE_NULL") == 0) {
    io.ignore_null = 1;
    return 0;
  }
  *matched = false;
  return 0;
}

struct semaphore_t {
  std::string name;
  int post = 0;
  sem_t *handle = nullptr;
};

int take_turn(semaphore_t &semaphore) {
  if (semaphore.handle == nullptr) {
    semaphore.handle = zorvan_get_semaphore(semaphore.name.c_str());
    if (semaphore.handle == nullptr)
      return zorvan_push_error_message("opening semaphore '%s'", semaphore.name.c_str());
  }
  if (semaphore.post) {
    if (sem_post(semaphore.handle) != 0)
      return zorvan_push_error_message("'%s' posting semaphore '%s'", std::strerror(errno), semaphore.name.c_str());
    return 0;
  }
  // A signal is answered by the run loop after this instruction. The wait
  // goes in slices of a tenth of a second, each after a look at the flag:
  // a signal that came just before the wait began would otherwise be
  // noticed only when someone posts.
  for (;;) {
    if (zorvan_signal_pending())
      return 0;
    struct timespec until {};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    if (sem_timedwait(semaphore.handle, &until) == 0)
      return 0;
    if (errno != EINTR && errno != ETIMEDOUT)
      return zorvan_push_error_message("'%s' waiting for semaphore '%s'", std::strerror(errno),
                                       semaphore.name.c_str());
  }
}

// Under several processes the first one alone posts and waits; the others
// go on once its wait is over, so that what they read next is what the
// other program wrote before it posted.
int instruction_semaphore(void *argument) {
  semaphore_t &semaphore = *static_cast<semaphore_t *>(argument);
  int result = zorvan.rank == 0 ? take_turn(semaphore) : 0;
  if (result == 0 && !semaphore.post && !zorvan_signal_pending())
    zorvan_check_other_processes();
  return result;
}

}  // namespace

int zorvan_parse_io(int write) {
  auto io = std::make_unique<io_t>();
  io->write = write;
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;) {
    bool matched = false;
    if (parse_resource(*io, token, &matched) != 0)
      return -1;
    if (!matched && parse_thing(*io, token) != 0)
      return -1;
  }
  if (io->type == io_none)
    return zorvan_push_error_message("undefined I/O resource type");
  zorvan_define_owned_instruction(&instruction_io, std::move(io));
  return 0;
}

int zorvan_parse_semaphore(void) {
  auto semaphore = std::make_unique<semaphore_t>();
  if (zorvan_parser_string(semaphore->name) != 0)
    return -1;
  static const char *const keywords[] = {"WAIT", "POST", ""};
  static const int values[] = {0, 1};
  if (zorvan_parser_keywords_ints(keywords, values, &semaphore->post) != 0)
    return -1;
  zorvan_define_owned_instruction(&instruction_semaphore, std::move(semaphore));
  return 0;
}
