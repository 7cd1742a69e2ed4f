// VEXA_DEBUG: a Markdown report of a run for debugging and benchmarking.
// The header says how the program was invoked and which build it is; each
// step adds the solver's set-up as PETSc or SLEPc describes it, the
// eigenpairs of a modal problem and the build and solve times; the end of
// the run adds PETSc's performance log and, on request, the input itself.
// The matrix dumps are in debug_dumps.cpp.
#include "petsc_helpers.h"
#include "vexa.h"

#include "build_info.h"

#include <petscdraw.h>

#include <pwd.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Side in pixels when MATRICES_SIZE is absent, for the SNG pictures and for the windows alike. A
// picture of a K with 1000 columns then bins 1000 / 640 + 1 = 2 entries to a pixel and comes out
// 1000 / 2 + 1 = 501 pixels wide.
constexpr int default_picture_size = 640;

// A reference, not a copy, so the helpers below see the step and time values current at the moment
// of the call.
zorvan_special_vars_t &special = zorvan.special_vars;

// The records belong to the layer, which closes their reports when a run
// ends and frees them at teardown.
std::vector<std::unique_ptr<vexa_debug_t>> debug_records;
// What the records added to the layer's counts of readers, taken back when
// they go.
int solver_readers_added = 0, unconstrained_readers_added = 0;

// Case is ignored, so "file" and "FILE" are the same keyword.
bool is(const char *token, const char *word) { return strcasecmp(token, word) == 0; }

// Dumps that read K before the essential conditions.
constexpr int unconstrained_dumps = debug_ascii | debug_petsc_binary | debug_petsc_compressed_binary |
                                    debug_petsc_ascii | debug_petsc_octave | debug_petsc_dense;

// Handles one keyword of the VEXA_DEBUG line and returns 0 when it was accepted. Keywords that
// carry a value leave its reading to the zorvan parser; the rest just set a flag in the record.
int parse_debug_token(vexa_debug_t *debug, const char *token) {
  struct named_bit {
    const char *keyword;
    int bit;
  };
  static const named_bit bits[] = {
      {"MATRICES_ASCII", debug_ascii},
      {"MATRICES_ASCII_STRUCTURE", debug_ascii_structure},
      {"MATRICES_PETSC_BINARY", debug_petsc_binary},
      {"MATRICES_PETSC_COMPRESSED_BINARY", debug_petsc_compressed_binary},
      {"MATRICES_PETSC_ASCII", debug_petsc_ascii},
      {"MATRICES_PETSC_OCTAVE", debug_petsc_octave},
      {"MATRICES_PETSC_DENSE", debug_petsc_dense},
      {"MATRICES_X", debug_x},
      {"MATRICES_SNG", debug_sng},
      {"MATRICES_SNG_STRUCT", debug_sng_struct},
  };
  for (const named_bit &b : bits)
    if (is(token, b.keyword)) {
      // Bits accumulate, so several MATRICES_ keywords on one line ask for several dumps and
      // repeating one changes nothing.
      debug->matrices |= b.bit;
      return 0;
    }
  if (is(token, "FILE"))
    return zorvan_parser_file(&debug->file);
  if (is(token, "FILE_PATH"))
    return zorvan_parser_file_path(&debug->file, "w");
  // Two spellings of one setting: the pictures and the windows share a single size expression.
  if (is(token, "MATRICES_SIZE") || is(token, "MATRICES_X_SIZE"))
    return zorvan_parser_expression(&debug->matrices_size);
  if (is(token, "MATRICES_STRIDE"))
    return zorvan_parser_expression(&debug->matrices_stride);
  if (is(token, "INCLUDE_INPUT")) {
    // Just a mark here; vexa_parse_debug reads the text once the whole line has been parsed, so a
    // repeated keyword does not append the input twice.
    debug->include_input = 1;
    return 0;
  }
  return zorvan_push_error_message("unknown keyword '%s'", token);
}

double special_value(var_t *variable) { return zorvan_special(variable); }

double var_value(const var_t *variable) { return *variable->value; }

// A value that cannot be converted comes back as 0. For in_static and done_transient, which are
// compared with zero, that reads as "not in a static step" and "not done".
int truncated_special(var_t *variable) {
  int value = 0;
  return zorvan_truncate_to_int(special_value(variable), &value) == 0 ? value : 0;
}

// A picture size or stride from the input: 0 means "not given", anything
// below that has no meaning (and would divide by zero in the binning).
int evaluate_count(expr_t *expr, const char *keyword, int fallback, int *count) {
  // An expression without factors means the keyword was absent. An explicit 0 does not take this
  // branch: MATRICES_SIZE 0 yields 0, one pixel per entry, and not the fallback of 640.
  if (expr->n_factors == 0) {
    *count = fallback;
    return 0;
  }
  const double value = zorvan_evaluate_expression(expr);
  int truncated = 0;
  // A failed conversion and a negative count share one message, which shows the value as
  // evaluated, before truncation.
  if (zorvan_truncate_to_int(value, &truncated) != 0 || truncated < 0)
    return zorvan_push_error_message("%s should be at least 1 (or 0 for one pixel per entry) instead of '%g'",
                                     keyword, value);
  *count = truncated;
  return 0;
}

// The attribute sits on a separate declaration because GCC does not accept it there on a
// definition. It makes the compiler check the arguments from the third on against the format, the
// second.
int print(PetscViewer viewer, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats with the C library first and hands PETSc the finished text as one "%s". PETSc's own
// treatment of conversions such as %g therefore does not alter the numbers, and a percent sign in
// an argument is printed as it stands.
int print(PetscViewer viewer, const char *format, ...) {
  va_list arguments, again;
  va_start(arguments, format);
  // The measuring pass uses up its argument list, so the writing pass needs a copy taken
  // beforehand.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // A negative length signals a formatting error and leaves the text empty.
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0)
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  VEXA_PETSC(PetscViewerASCIIPrintf(viewer, "%s", text.c_str()));
  return 0;
}

// The text of a standard stream's name as PETSc's ASCII viewer knows it, or
// null for an ordinary file.
const char *standard_stream_name(const file_t *file) {
  if (file == nullptr)
    return nullptr;
  // Identity is decided by pointer, so an ordinary file is not mistaken for a stream because of
  // its name.
  if (file == zorvan.file_stdout)
    return "stdout";
  if (file == zorvan.file_stderr)
    return "stderr";
  return nullptr;
}

int write_header(PetscViewer viewer) {
  // Zeroed first, so the host name is an empty string if uname fails.
  struct utsname system = {};
  uname(&system);
  const std::time_t now = std::time(nullptr);
  // The text from ctime ends in a newline of its own, which is why a blank line follows the date
  // wherever it is printed. It lives in a static buffer that another ctime call may overwrite.
  const char *when = std::ctime(&now);
  const char *login = vexa_login_name();
  // The three lines starting with a percent sign form a Pandoc title block: title, author, date.
  // The chain stops at the first print that fails, as do the similar ones below.
  if (print(viewer, "%% vexa debugging and benchmarking output\n") != 0 || print(viewer, "%% %s\n", login) != 0 ||
      print(viewer, "%% %s\n", when) != 0 || print(viewer, "# Vexa debugging and benchmarking output\n") != 0 ||
      print(viewer, "## Code invocation\n\n") != 0 || print(viewer, "    %s@%s$", login, system.nodename) != 0)
    return petsc_err;
  for (int k = 0; k < zorvan.argc; k++)
    if (zorvan.argv[k] != nullptr && print(viewer, " %s", zorvan.argv[k]) != 0)
      return petsc_err;
  // The literal also zeroes the rest of each array, and the calls are told one byte less than its
  // size, so the text stays terminated.
  char petsc_version[256] = "unknown", slepc_version[256] = "unknown";
  VEXA_PETSC(PetscGetVersion(petsc_version, sizeof(petsc_version) - 1));
  VEXA_PETSC(SlepcGetVersion(slepc_version, sizeof(slepc_version) - 1));
  if (print(viewer, "\n\non %s\n\n", when) != 0 || print(viewer, "## Code version\n\n") != 0 ||
      print(viewer, "%s %s  \n", plugin_name(), plugin_version()) != 0 ||
      print(viewer, "%s  \n\n", plugin_description()) != 0 || print(viewer, "~~~~\n") != 0 ||
      print(viewer, "%s\n", plugin_longversion()) != 0 || print(viewer, "%s\n", plugin_copyright()) != 0 ||
      print(viewer, "~~~~\n\n") != 0 || print(viewer, "Vexa was compiled on %s  \n", VEXA_BUILD_DATE) != 0 ||
      print(viewer, "by %s on %s (%s) using %s  \n", VEXA_BUILD_USER, VEXA_BUILD_HOST, VEXA_BUILD_ARCH,
            vexa_compiler()) != 0 ||
      print(viewer, "and linked against  \n") != 0 || print(viewer, "%s  \n", petsc_version) != 0 ||
      print(viewer, "%s  \n", slepc_version) != 0 || print(viewer, "\n") != 0 || print(viewer, "\n\n") != 0)
    return petsc_err;
  return 0;
}

int write_section_title(PetscViewer viewer) {
  if (truncated_special(special.in_static) != 0)
    return print(viewer, "\n\n## Static step %d\n\n", truncated_special(special.step_static));
  return print(viewer, "\n\n## Transient step %d (t = %g)\n\n", truncated_special(special.step_transient),
               special_value(special.t));
}

// Each converged pair with SLEPc's own measures of its accuracy: the norm
// of the residual of the pair as returned and the solver's error estimate.
int write_eigenpairs(PetscViewer viewer) {
  EPS eps = vexa.eps.get();
  if (print(viewer, "---------------------- ---------------                                              "
                    "------------------\n") != 0 ||
      print(viewer, "requested eigenvalue   $\\lambda$                                                    %.10f\n",
            var_value(vexa.vars[var_lambda])) != 0 ||
      print(viewer, "---------------------- ---------------                                              "
                    "------------------\n\n\n") != 0)
    return petsc_err;
  PetscInt converged = 0;
  VEXA_PETSC(EPSGetConverged(eps, &converged));
  // SLEPc may converge more pairs than requested, or fewer. With nev = 4, six converged pairs give
  // four rows and two converged pairs give two.
  const PetscInt pairs = std::min<PetscInt>(converged, vexa.nev);
  const char *rule = "------ -------------------- ----------------------------------- ----------------\n";
  if (print(viewer, "  mode   $\\lambda$            $\\|M \\phi - \\lambda K \\phi\\|_2$     error estimate\n") !=
          0 ||
      print(viewer, "%s", rule) != 0)
    return petsc_err;
  for (PetscInt i = 0; i < pairs; i++) {
    PetscScalar real = 0, imaginary = 0;
    PetscReal residual = 0, estimate = 0;
    VEXA_PETSC(EPSGetEigenvalue(eps, i, &real, &imaginary));
    // The absolute error is the residual norm without scaling, matching the column's heading. It
    // is computed here with matrix products, whereas the estimate below was kept by the solver.
    VEXA_PETSC(EPSComputeError(eps, i, EPS_ERROR_ABSOLUTE, &residual));
    VEXA_PETSC(EPSGetErrorEstimate(eps, i, &estimate));
    // SLEPc numbers pairs from 0 and the report from 1. The cast fits %d even where PetscInt has
    // 64 bits, and the other conversions expect PetscScalar and PetscReal to be double.
    if (print(viewer, "%6d   %-20.10g %-35.4g %.4g\n", static_cast<int>(i) + 1, real, residual, estimate) != 0)
      return petsc_err;
  }
  return print(viewer, "%s\n\n", rule);
}

// An eigenvalue solver takes precedence. Otherwise the linear solver is looked for on its own,
// then inside the nonlinear solver, then inside the time integrator; when there is none the
// section is left out without an error.
int write_solver(PetscViewer viewer) {
  if (vexa.eps) {
    if (print(viewer, "\n\n### SLEPc's EPSView output\n\n") != 0 || print(viewer, "~~~~\n") != 0)
      return petsc_err;
    VEXA_PETSC(EPSView(vexa.eps.get(), viewer));
    if (print(viewer, "~~~~\n\n\n") != 0 || print(viewer, "### Eigenvalue problem result\n\n") != 0)
      return petsc_err;
    return write_eigenpairs(viewer);
  }
  // A transient's linear solver is its integrator's, borrowed.
  KSP ksp = vexa.ksp.get();
  // SNESGetKSP and TSGetSNES lend their objects without giving up ownership, so these handles stay
  // raw and must not be destroyed here.
  if (ksp == nullptr && vexa.snes) {
    VEXA_PETSC(SNESGetKSP(vexa.snes.get(), &ksp));
  } else if (ksp == nullptr && vexa.ts) {
    SNES snes = nullptr;
    VEXA_PETSC(TSGetSNES(vexa.ts.get(), &snes));
    VEXA_PETSC(SNESGetKSP(snes, &ksp));
  }
  if (ksp == nullptr)
    return 0;
  if (print(viewer, "\n\n### PETSc's KSPView output\n\n") != 0 || print(viewer, "~~~~\n") != 0)
    return petsc_err;
  VEXA_PETSC(KSPView(ksp, viewer));
  return print(viewer, "~~~~\n\n\n");
}

// Both times come from variables filled in before this step is reported. The total is the sum of
// the two rows, not a separate measurement, so time spent elsewhere is not in it.
int write_resources(PetscViewer viewer) {
  const char *rule = "-------------------------------------- ------------------ ------------------\n";
  const double cpu_build = var_value(vexa.vars[var_time_cpu_build]), cpu_solve = var_value(vexa.vars[var_time_cpu_solve]);
  const double wall_build = var_value(vexa.vars[var_time_wall_build]),
               wall_solve = var_value(vexa.vars[var_time_wall_solve]);
  if (print(viewer, "### System resource usage\n\n") != 0 || print(viewer, "\n") != 0 || print(viewer, "%s", rule) != 0 ||
      print(viewer, "time insumed to                        cpu [secs]         wall [secs]\n") != 0 ||
      print(viewer, "%s", rule) != 0 ||
      print(viewer, "build the matrices                     %.4g               %.4g\n", cpu_build, wall_build) != 0 ||
      print(viewer, "solve the problem                      %.4g               %.4g\n", cpu_solve, wall_solve) != 0 ||
      print(viewer, "total                                  %.4g               %.4g\n", cpu_build + cpu_solve,
            wall_build + wall_solve) != 0 ||
      print(viewer, "%s", rule) != 0 || print(viewer, "\n") != 0 || print(viewer, "\n\n") != 0)
    return petsc_err;
  return 0;
}

// The windows wait for the user; a run without a display (a batch job, a
// test) has nobody to wait for and nowhere to draw.
bool has_display(void) {
  // A DISPLAY that is set but empty counts as no display.
  const char *display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

int draw_window(const char *title, int x, int y, int size, PetscViewer *viewer) {
  VEXA_PETSC(PetscViewerDrawOpen(PETSC_COMM_WORLD, nullptr, title, x, y, size, size, viewer));
  PetscDraw draw = nullptr;
  VEXA_PETSC(PetscViewerDrawGetDraw(*viewer, 0, &draw));
  // A pause of -1 makes PetscDrawPause wait for the user instead of a number of seconds.
  VEXA_PETSC(PetscDrawSetPause(draw, -1));
  return 0;
}

int draw_matrices(const vexa_debug_t *debug, int size) {
  // A missing display is not a failure: the report, if there is one, gets a note and the run goes
  // on.
  if (!has_display()) {
    if (debug->viewer)
      return print(debug->viewer.get(), "MATRICES_X: no display (DISPLAY is not set), the matrices are not drawn.\n\n");
    return 0;
  }
  if (!vexa.K)
    return 0;
  owned_viewer first, second;
  if (draw_window("A", 100, 100, size, first.out()) != 0)
    return petsc_err;
  VEXA_PETSC(MatView(vexa.K.get(), first.get()));
  const bool modal = vexa.math_type == math_eigen;
  // The second window is shifted down and right by the size of the first so that they do not
  // overlap: at 640 pixels it opens at (740, 740).
  if (draw_window(modal ? "B" : "b", size + 100, size + 100, size, second.out()) != 0)
    return petsc_err;
  if (modal && vexa.M)
    VEXA_PETSC(MatView(vexa.M.get(), second.get()));
  else if (!modal && vexa.b)
    VEXA_PETSC(VecView(vexa.b.get(), second.get()));
  // Pausing on the first window is enough to hold both, since the second viewer lives until this
  // function returns.
  PetscDraw draw = nullptr;
  VEXA_PETSC(PetscViewerDrawGetDraw(first.get(), 0, &draw));
  VEXA_PETSC(PetscDrawPause(draw));
  return 0;
}

// The main input byte for byte, as it is while being parsed: standard
// input is read from the copy the program makes of it, which is gone once
// the input is parsed.
int keep_input_text(vexa_debug_t *debug) {
  const bool from_stdin = zorvan.main_input_filename == "-";
  const std::string path = from_stdin ? zorvan.stdin_copy_path : zorvan.main_input_filename;
  std::FILE *input = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (input == nullptr)
    return zorvan_push_error_message("cannot read the input file '%s' to transcribe it into the report",
                                     from_stdin ? "-" : path.c_str());
  char buffer[4096];
  // Appending by length keeps null bytes. A count of zero means either the end of the file or an
  // error, and ferror, asked before the stream is closed, tells them apart.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), input)) > 0;)
    debug->input_text.append(buffer, n);
  const bool failed = std::ferror(input) != 0;
  std::fclose(input);
  if (failed)
    return zorvan_push_error_message("cannot read the input file '%s' to transcribe it into the report",
                                     from_stdin ? "-" : path.c_str());
  return 0;
}

int transcribe_input(const vexa_debug_t *debug, PetscViewer viewer) {
  if (print(viewer, "## Transcription of input file\n\n") != 0)
    return petsc_err;
  if (zorvan.main_input_filename == "-" && print(viewer, "The input was read from standard input.\n\n") != 0)
    return petsc_err;
  if (print(viewer, "~~~~\n") != 0)
    return petsc_err;
  const std::string &text = debug->input_text;
  // The first process holds the report's stream. Writing to it directly keeps bytes that "%s"
  // would stop at, and since PETSc prints to the same stream the text lands between the fences.
  if (zorvan.rank == 0) {
    FILE *report = nullptr;
    VEXA_PETSC(PetscViewerASCIIGetPointer(viewer, &report));
    std::fwrite(text.data(), 1, text.size(), report);
    // The closing fence needs a line of its own.
    if (!text.empty() && text.back() != '\n')
      std::fputc('\n', report);
  }
  return print(viewer, "~~~~\n\n\n");
}

// Whether the run ends after this step, as the run loop decides it: the
// last static step of a run without transient, or the step that reaches
// the end time. A run ended otherwise (done set by the input, a signal)
// has its reports closed by the layer's hooks.
bool last_step_of_run(void) {
  const double end_time = special_value(special.end_time);
  if (truncated_special(special.in_static) != 0) {
    int static_steps = 0;
    // Without a usable step count the answer is "not the last", which leaves the report open for
    // vexa_debug_close_reports.
    if (zorvan_round_even_to_int(special_value(special.static_steps), &static_steps) != 0)
      return false;
    // With an end time of 0 and three static steps, steps 1 and 2 give false and step 3 gives
    // true. A nonzero end time means a transient follows.
    return end_time == 0 && truncated_special(special.step_static) >= static_steps;
  }
  // The tenth of a step absorbs rounding in the accumulated time: with end_time = 1 and dt = 0.1
  // the run counts as ended from t = 0.99, so 0.9999999 is enough.
  return truncated_special(special.done_transient) != 0 ||
         special_value(special.t) >= end_time - 0.1 * special_value(special.dt);
}

// Needs an open viewer and therefore a record with a file, whose path or stream name goes into the
// error message.
int check_report(const vexa_debug_t *debug) {
  const char *stream = standard_stream_name(debug->file);
  return vexa_check_viewer_written(debug->viewer.get(), stream != nullptr ? stream : debug->file->path);
}

// Appends the closing sections, then checks the stream and destroys the viewer, in that order: the
// check needs the stream still open.
int close_report(vexa_debug_t *debug) {
  PetscViewer viewer = debug->viewer.get();
  if (print(viewer, "## PETSc's LogView output\n\n") != 0 || print(viewer, "~~~~\n") != 0)
    return petsc_err;
  VEXA_PETSC(PetscLogView(viewer));
  if (print(viewer, "~~~~\n\n\n") != 0)
    return petsc_err;
  // The failure may not be PETSc's, in which case petsc_err is 0 and would read as success; -1
  // stands in for it.
  if (debug->include_input && transcribe_input(debug, viewer) != 0)
    return petsc_err != 0 ? petsc_err : -1;
  if (print(viewer, "\n\n*  *  *  *\n\n") != 0 ||
      print(viewer, "%s %s\n\n", plugin_name(), plugin_version()) != 0)
    return petsc_err;
  // Cleared before the check, so that a report whose writing failed is not closed a second time by
  // vexa_debug_close_reports.
  debug->file_opened = 0;
  if (check_report(debug) != 0) {
    debug->viewer.reset();
    return -1;
  }
  VEXA_PETSC(debug->viewer.reset());
  return 0;
}

}  // namespace

vexa_debug_t::~vexa_debug_t() {
  zorvan_destroy_expression(&matrices_size);
  zorvan_destroy_expression(&matrices_stride);
}

// A batch job may have no login terminal, so getlogin can fail; the password entry of the
// effective user is tried next. The result can point into the C library's static storage: callers
// must not free it, and later calls may overwrite it.
const char *vexa_login_name(void) {
  if (const char *login = getlogin(); login != nullptr && login[0] != '\0')
    return login;
  if (const struct passwd *user = getpwuid(geteuid()); user != nullptr && user->pw_name != nullptr)
    return user->pw_name;
  return "unknown";
}

int vexa_parse_debug(void) {
  // Owned locally until the end, so a return on a bad keyword frees the half-filled record.
  auto debug = std::make_unique<vexa_debug_t>();
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;)
    if (parse_debug_token(debug.get(), token) != 0)
      return -1;
  if (debug->include_input && keep_input_text(debug.get()) != 0)
    return -1;
  if (debug->file != nullptr && debug->file == zorvan.file_stdin)
    return zorvan_push_error_message("the debug report cannot be written to standard input");
  // Windows need no file name, so MATRICES_X is masked out: it may go with a report on standard
  // output, while MATRICES_SNG there is refused.
  if (debug->file != nullptr && standard_stream_name(debug->file) != nullptr && (debug->matrices & ~debug_x) != 0)
    return zorvan_push_error_message("matrix dumps are named after the report, which needs a file of its own");
  // PETSc tracks peak memory and logs events from these calls on. Without them
  // PetscMemoryGetMaximumUsage and PetscLogView would have nothing to report at run time.
  VEXA_PETSC(PetscMemorySetGetMaximumUsage());
  VEXA_PETSC(PetscLogDefaultBegin());
  // A report reads the solver at its steps, so it is counted as a reader; dumps of K before the
  // essential conditions add to the second count as well.
  if (debug->file != nullptr) {
    vexa.solver_readers++;
    solver_readers_added++;
    if ((debug->matrices & unconstrained_dumps) != 0) {
      vexa.unconstrained_readers++;
      unconstrained_readers_added++;
    }
  }
  // The instruction receives a raw pointer. Moving the unique_ptr into the vector does not move
  // the record itself, so the pointer holds until vexa_free_debug_records.
  if (zorvan_define_instruction(vexa_instruction_debug, debug.get()) == nullptr)
    return -1;
  debug_records.push_back(std::move(debug));
  return 0;
}

// Creates the viewer and writes the header. The record must have a file, as vexa_instruction_debug
// checks before calling.
int vexa_debug_open(vexa_debug_t *debug) {
  file_t *file = debug->file;
  std::string path;
  // PETSc's ASCII viewer takes these two names as the streams themselves, so nothing is opened or
  // truncated.
  if (const char *stream = standard_stream_name(file); stream != nullptr) {
    path = stream;
  } else if (zorvan.rank == 0) {
    // Opening evaluates the path's template and truncates the file.
    file->mode = "w";
    // Closed again at once because PETSc opens the file itself, by the path evaluated here.
    if (zorvan_instruction_open_file(file) != 0 || zorvan_instruction_close_file(file) != 0)
      return -1;
    path = file->path;
  } else {
    // The other processes write nothing: they only need the name.
    if (zorvan_evaluate_string(file->format, file->n_format_args, file->arg, path) != 0)
      return -1;
    // Stored because vexa_instruction_debug builds the dump names from file->path on every
    // process.
    file->path = path;
  }
  debug->file_opened = 1;
  VEXA_PETSC(PetscViewerASCIIOpen(PETSC_COMM_WORLD, path.c_str(), debug->viewer.out()));
  return write_header(debug->viewer.get());
}

// Runs at each execution of the instruction: it updates the memory and flop variables, opens the
// report the first time, appends a section with the dumps, draws the windows and finally closes or
// flushes the report. Without a file just the variables and the windows remain.
int vexa_instruction_debug(void *argument) {
  auto *debug = static_cast<vexa_debug_t *>(argument);
  // Before the first step the library has not started (it starts there).
  if (int code = vexa_start_shared_instruction(); code != 0)
    return code;
  if (vexa_system_matrix_whole() != 0)
    return -1;
  PetscLogDouble memory = 0, flops = 0;
  // Both figures are those of the calling process, not sums over the run's processes.
  VEXA_PETSC(PetscMemoryGetMaximumUsage(&memory));
  VEXA_PETSC(PetscGetFlops(&flops));
  *vexa.vars[var_memory_petsc]->value = memory;
  *vexa.vars[var_flops_petsc]->value = flops;

  // Evaluated anew at each execution and before anything is written, so a bad size or stride stops
  // the run without a partial section.
  int size = 0, stride = 0;
  if (evaluate_count(&debug->matrices_size, "MATRICES_SIZE", default_picture_size, &size) != 0 ||
      evaluate_count(&debug->matrices_stride, "MATRICES_STRIDE", 0, &stride) != 0)
    return -1;

  if (debug->file != nullptr) {
    if (!debug->file_opened && vexa_debug_open(debug) != 0)
      return petsc_err != 0 ? petsc_err : -1;
    PetscViewer viewer = debug->viewer.get();
    if (write_section_title(viewer) != 0 || write_solver(viewer) != 0 || write_resources(viewer) != 0)
      return petsc_err;
    // Dump files take the report's path as prefix. It is empty for a stream, where parsing has
    // already refused file dumps, so vexa_debug_dump returns at once.
    const std::string prefix = standard_stream_name(debug->file) != nullptr ? "" : debug->file->path;
    if (int result = vexa_debug_dump(debug, prefix, size, stride); result != 0)
      return result;
  }
  if ((debug->matrices & debug_x) != 0)
    if (int result = draw_matrices(debug, size); result != 0)
      return result;
  if (!debug->viewer)
    return 0;
  if (last_step_of_run())
    return close_report(debug);
  // Flushing puts the finished step on disk even if the run dies later, and the check reports a
  // write error, such as a full disk, at this step.
  VEXA_PETSC(PetscViewerFlush(debug->viewer.get()));
  return check_report(debug);
}

// For runs that end without last_step_of_run having said so. Reports closed earlier have
// file_opened at 0 and are skipped; the first failure ends the loop.
int vexa_debug_close_reports(void) {
  for (const auto &debug : debug_records)
    if (debug->file_opened && debug->viewer)
      if (int result = close_report(debug.get()); result != 0)
        return result;
  return 0;
}

void vexa_free_debug_records(void) {
  debug_records.clear();
  // Subtracting what was added leaves counts from other readers intact: two records with a file,
  // one of them with MATRICES_ASCII, take back 2 and 1. Zeroing the tallies makes a second call
  // harmless.
  vexa.solver_readers -= solver_readers_added;
  vexa.unconstrained_readers -= unconstrained_readers_added;
  solver_readers_added = unconstrained_readers_added = 0;
}
