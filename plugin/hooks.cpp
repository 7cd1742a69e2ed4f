// Life-cycle hooks of the finite-element layer: start-up of SLEPc and PETSc
// with the command line, the layer's special and result variables, the
// per-run reset and the teardown; the PETSc error handler and the CPU clock.
#include "petsc_helpers.h"
#include "vexa.h"

#include <petscsys.h>
#include <slepcsys.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

vexa_t vexa;
extern "C" {
int petsc_err = 0;
}

namespace {

// A new[] copy of text, as the framework's copy of the command line holds.
char *owned_copy(const std::string &text) {
  char *copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void replace_argument(char **argv, int k, const std::string &text) {
  char *copy = owned_copy(text);
  delete[] argv[k];
  argv[k] = copy;
}

// The pointer array handed to PETSc: PETSc keeps it for its whole life, and
// MPI may reorder what it is given, so the framework's own array is not
// exposed.
std::vector<char *> petsc_argv;

bool has_argument(const char *word) {
  for (int k = 0; k < zorvan.argc_orig; k++)
    if (zorvan.argv_orig[k] != nullptr && std::strcmp(zorvan.argv_orig[k], word) == 0)
      return true;
  return false;
}

var_t *define_with_default(const char *name, double value) {
  var_t *variable = zorvan_define_variable(name);
  if (variable != nullptr)
    *variable->value = value;
  return variable;
}

// Result variables, in slot order but for delta_sigma_max, defined right
// after sigma_max.
const char *const result_variable_names[] = {
    "U", "V", "W", "strain_energy",
    "displ_max", "displ_max_x", "displ_max_y", "displ_max_z",
    "u_at_displ_max", "v_at_displ_max", "w_at_displ_max",
    "sigma_max", "sigma_max_x", "sigma_max_y", "sigma_max_z", "delta_sigma_max",
    "u_at_sigma_max", "v_at_sigma_max", "w_at_sigma_max",
    "T_max", "T_min", "lambda",
    "time_wall_build", "time_wall_solve", "time_wall_stress", "time_wall_total",
    "time_cpu_build", "time_cpu_solve", "time_cpu_stress", "time_cpu_total",
    "time_petsc_build", "time_petsc_solve", "time_petsc_stress", "time_petsc_total",
    "flops_petsc", "memory_available", "memory", "memory_petsc",
};
constexpr int definition_order[] = {
    var_U, var_V, var_W, var_strain_energy, var_displ_max, var_displ_max_x, var_displ_max_y, var_displ_max_z,
    var_u_at_displ_max, var_v_at_displ_max, var_w_at_displ_max, var_sigma_max, var_delta_sigma_max,
    var_sigma_max_x, var_sigma_max_y, var_sigma_max_z, var_u_at_sigma_max, var_v_at_sigma_max,
    var_w_at_sigma_max, var_T_max, var_T_min, var_lambda, var_time_wall_build, var_time_wall_solve,
    var_time_wall_stress, var_time_wall_total, var_time_cpu_build, var_time_cpu_solve, var_time_cpu_stress,
    var_time_cpu_total, var_time_petsc_build, var_time_petsc_solve, var_time_petsc_stress,
    var_time_petsc_total, var_flops_petsc, var_memory_available, var_memory, var_memory_petsc};
static_assert(sizeof(definition_order) / sizeof(int) == var_M_T);
static_assert(sizeof(result_variable_names) / sizeof(char *) == var_M_T);

double physical_memory_bytes(void) {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<double>(pages) * static_cast<double>(page_size) : 0;
}

// The numerical libraries run one thread in each process unless the user
// sets their variable: the program is one thread, more processes are MPI's
// to add, and a threaded BLAS under MPI or on a shared machine competes
// with itself. A library loaded with the program has read its variable
// already, so its own setter is called too when it is there.
void one_thread_per_process_unless_asked(void) {
  struct runtime {
    const char *variable;
    const char *setter;
  };
  const runtime runtimes[] = {{"OPENBLAS_NUM_THREADS", "openblas_set_num_threads"},
                              {"OMP_NUM_THREADS", "omp_set_num_threads"}};
  for (const runtime &r : runtimes) {
    if (std::getenv(r.variable) != nullptr)
      continue;
    setenv(r.variable, "1", 0);
    if (void *setter = dlsym(RTLD_DEFAULT, r.setter); setter != nullptr)
      reinterpret_cast<void (*)(int)>(setter)(1);
  }
}

// Launchers tell each process its place in the job through the
// environment (Open MPI's own names, and the PMI/PMIx ones others use).
bool launched_by_mpi(void) {
  for (const char *variable : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_SIZE", "PMI_RANK"})
    if (std::getenv(variable) != nullptr)
      return true;
  return false;
}

// A process started on its own is a job of one: Open MPI then needs no
// transport but the one to itself, and probing the others (shared memory,
// TCP, InfiniBand, UCX) takes most of its start, a quarter of a second here.
// Its usual start for such a process also forks a daemon (another fifth of
// a second); the isolated start does without, but keeps its session
// directory at a fixed path under the temporary directory, where concurrent
// runs remove each other's, so each process gets a private base for it,
// removed when MPI has ended. Settings the user made in the environment
// stand; where no private base can be made, the daemon starts as before.
std::string private_session_base;
void remove_private_session_base(void);

void settings_for_a_job_of_one(void) {
  if (launched_by_mpi())
    return;
  setenv("OMPI_MCA_pml", "ob1", 0);
  setenv("OMPI_MCA_btl", "self", 0);
  if (std::getenv("OMPI_MCA_ess_singleton_isolated") != nullptr)
    return;
  const char *base = std::getenv("OMPI_MCA_orte_tmpdir_base");
  if (base == nullptr || *base == '\0')
    base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0')
    base = "/tmp";
  std::string path = std::string(base) + "/vexa-mpi-XXXXXX";
  if (mkdtemp(path.data()) == nullptr)
    return;
  private_session_base = path;
  // A run that ends at once (a second signal, a crash) removes it too.
  zorvan_track_leftover(ZORVAN_LEFTOVER_DIRECTORY, path.c_str());
  // Also when the run ends without the teardown (an abort after an error).
  static const bool removed_at_exit = std::atexit(remove_private_session_base) == 0;
  (void)removed_at_exit;
  setenv("OMPI_MCA_orte_tmpdir_base", path.c_str(), 1);
  setenv("OMPI_MCA_ess_singleton_isolated", "1", 1);
}

// The variables Open MPI reads and sets while it starts belong to this
// process's MPI: once it has started they are put back as they were, so
// that a SHELL command starting a job of its own (mpirun) does not inherit
// a job of one.
bool is_mpi_variable(const char *entry) {
  return std::strncmp(entry, "OMPI_", 5) == 0 || std::strncmp(entry, "PMIX_", 5) == 0 ||
         std::strncmp(entry, "OPAL_", 5) == 0;
}

std::string name_of(const std::string &entry) { return entry.substr(0, entry.find('=')); }

class mpi_environment {
 public:
  mpi_environment() {
    for (char **entry = environ; *entry != nullptr; entry++)
      if (is_mpi_variable(*entry))
        before_.emplace_back(*entry);
  }
  ~mpi_environment() {
    std::vector<std::string> added;
    for (char **entry = environ; *entry != nullptr; entry++)
      if (is_mpi_variable(*entry) && std::find(before_.begin(), before_.end(), *entry) == before_.end())
        added.push_back(name_of(*entry));
    for (const std::string &name : added)
      unsetenv(name.c_str());
    for (const std::string &entry : before_)
      setenv(name_of(entry).c_str(), entry.c_str() + entry.find('=') + 1, 1);
  }
  mpi_environment(const mpi_environment &) = delete;
  mpi_environment &operator=(const mpi_environment &) = delete;

 private:
  std::vector<std::string> before_;
};

// The process that started PETSc: only that one finalises it. A daughter
// forked after the start computes with what it inherited and leaves the
// session to its parent.
pid_t petsc_starter = 0;

// Only by the process that made it: a daughter forked after the start
// shares its parent's.
void remove_private_session_base(void) {
  if (private_session_base.empty() || (petsc_starter != 0 && petsc_starter != getpid()))
    return;
  std::error_code ignored;
  std::filesystem::remove_all(private_session_base, ignored);
  zorvan_forget_leftover(ZORVAN_LEFTOVER_DIRECTORY, private_session_base.c_str());
  private_session_base.clear();
}

// Set while the handler reports, so that a second PETSc error raised by the
// teardown it starts does not start another one.
bool handler_active = false;

}  // namespace

int vexa_petsc_failed(int code, const char *function, const char *file, int line) {
  PetscError(PETSC_COMM_SELF, line, function, file, static_cast<PetscErrorCode>(code), PETSC_ERROR_REPEAT, " ");
  return code;
}

extern "C" PetscErrorCode vexa_handler(MPI_Comm, int line, const char *function, const char *file,
                                       PetscErrorCode code, PetscErrorType type, const char *message, void *) {
  if (handler_active)
    return code;
  handler_active = true;
  // A solver stopped by a signal fails on its way out (an integrator whose
  // linear solve stopped): that is the interruption, not an error.
  zorvan_check_signal();
  if (code == PETSC_ERR_MEM)
    zorvan_out_of_memory("PETSc ran %s (%s:%d)", function != nullptr ? function : "", file != nullptr ? file : "", line);
  // PETSc's allocator reports a failed allocation with the code and the
  // text of its caller: whatever they say, it is running out of memory.
  if (function != nullptr && (std::strncmp(function, "PetscMalloc", 11) == 0 ||
                              std::strncmp(function, "PetscTrMalloc", 13) == 0 ||
                              std::strncmp(function, "PetscRealloc", 12) == 0 ||
                              std::strncmp(function, "PetscTrRealloc", 14) == 0))
    zorvan_out_of_memory("PETSc allocated memory (%s)", message != nullptr ? message : "");
  zorvan_push_error_message("PETSc error %d-%d '%s' in %s %s:%d", static_cast<int>(code), static_cast<int>(type),
                            message != nullptr ? message : "", file != nullptr ? file : "",
                            function != nullptr ? function : "", line);
  zorvan_runtime_error();
}

int vexa_rewrite_petsc_options(int argc, char **argv) {
  for (int k = 0; k < argc; k++) {
    if (argv[k] == nullptr || std::strcmp(argv[k], "--petsc") != 0)
      continue;
    if (k + 1 >= argc || argv[k + 1] == nullptr)
      return zorvan_push_error_message("commandline option --petsc needs an argument");
    std::string operand = argv[k + 1];
    if (!operand.empty() && operand[0] == '-')
      return zorvan_push_error_message(
          "the argument of commandline option --petsc should not start with a dash (it is added automatically)");
    if (std::size_t equal = operand.find('='); equal != std::string::npos) {
      replace_argument(argv, k, "-" + operand.substr(0, equal));
      replace_argument(argv, k + 1, operand.substr(equal + 1));
    } else {
      replace_argument(argv, k, "");
      replace_argument(argv, k + 1, "-" + operand);
    }
    k++;
  }
  return 0;
}

// The agreement of zorvan.agree_on_failure and the values shared by
// zorvan.share_from_first, on a communicator of their own so that they
// never match a collective call of the computation.
MPI_Comm failure_communicator = MPI_COMM_NULL;

int send_report(const std::string &report) {
  int length = static_cast<int>(report.size());
  if (MPI_Send(&length, 1, MPI_INT, 0, 0, failure_communicator) != MPI_SUCCESS ||
      MPI_Send(report.data(), length, MPI_CHAR, 0, 0, failure_communicator) != MPI_SUCCESS)
    return -1;
  return 0;
}

int receive_report(int from, std::string &report) {
  int length = 0;
  if (MPI_Recv(&length, 1, MPI_INT, from, 0, failure_communicator, MPI_STATUS_IGNORE) != MPI_SUCCESS || length < 0)
    return -1;
  report.resize(static_cast<std::size_t>(length));
  if (MPI_Recv(report.data(), length, MPI_CHAR, from, 0, failure_communicator, MPI_STATUS_IGNORE) != MPI_SUCCESS)
    return -1;
  return 0;
}

int agree_on_failure(int standing, const std::string &report, std::string &first_report) {
  // A process that leaves from inside a loop shared with the others leaves
  // the loop first: they are agreeing on it before they can reach this.
  if (standing != ZORVAN_GOING_ON)
    vexa_shared_loop_abandon();
  int value[2] = {standing == ZORVAN_FAILED ? zorvan.rank : INT_MAX, standing == ZORVAN_STOPPING ? 0 : 1};
  if (MPI_Allreduce(MPI_IN_PLACE, value, 2, MPI_INT, MPI_MIN, failure_communicator) != MPI_SUCCESS)
    return ZORVAN_AGREED_NONE;
  const int first = value[0];
  if (first == INT_MAX)
    return value[1] == 0 ? ZORVAN_AGREED_STOP : ZORVAN_AGREED_NONE;
  if (first != 0 && zorvan.rank == first)
    send_report(report);
  else if (first != 0 && zorvan.rank == 0)
    receive_report(first, first_report);
  return first;
}

int share_from_first(double *values, int count) {
  return MPI_Bcast(values, count, MPI_DOUBLE, 0, failure_communicator) == MPI_SUCCESS ? 0 : -1;
}

int vexa_start_petsc(void) {
  if (vexa.petsc_started)
    return 0;
  one_thread_per_process_unless_asked();
  petsc_argv.assign(zorvan.argv_orig, zorvan.argv_orig + zorvan.argc_orig);
  petsc_argv.push_back(nullptr);
  int argc = zorvan.argc_orig;
  char **argv = petsc_argv.data();
  {
    const mpi_environment restored_after_the_start;
    settings_for_a_job_of_one();
    // PETSc also reads ~/.petscrc, ./.petscrc and PETSC_OPTIONS, as its
    // users expect; the command line is read last and wins.
    petsc_err = SlepcInitialize(&argc, &argv, nullptr, nullptr);
  }
  if (petsc_err != 0) {
    remove_private_session_base();
    return petsc_err;
  }
  vexa.petsc_started = 1;
  petsc_starter = getpid();
  // PETSc installs its own handlers on start, which abort without the
  // teardown; the program's own take over again (a hangup ends the run in
  // order, a crash removes what the run made and leaves).
  zorvan_install_signal_handlers();

  int size = 1, rank = 0;
  VEXA_PETSC(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  VEXA_PETSC(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  zorvan.nprocs = size;
  zorvan.rank = rank;
  if (size > 1) {
    VEXA_PETSC(MPI_Comm_dup(PETSC_COMM_WORLD, &failure_communicator));
    zorvan.agree_on_failure = &agree_on_failure;
    zorvan.share_from_first = &share_from_first;
  }

  VEXA_PETSC(PetscPushErrorHandler(vexa_handler, nullptr));
  VEXA_PETSC(PetscClassIdRegister("Vexa", &vexa.petsc_classid));
  VEXA_PETSC(PetscLogStageRegister("Assembly", &vexa.petsc_stage_build));
  VEXA_PETSC(PetscLogStageRegister("Solution", &vexa.petsc_stage_solve));
  VEXA_PETSC(PetscLogStageRegister("Stress", &vexa.petsc_stage_stress));
  VEXA_PETSC(PetscLogEventRegister("vexa_build", vexa.petsc_classid, &vexa.petsc_event_build));
  VEXA_PETSC(PetscLogEventRegister("vexa_solve", vexa.petsc_classid, &vexa.petsc_event_solve));
  VEXA_PETSC(PetscLogEventRegister("vexa_stress", vexa.petsc_classid, &vexa.petsc_event_stress));

  PetscBool mumps = PETSC_FALSE;
  VEXA_PETSC(PetscOptionsHasName(nullptr, nullptr, "-mumps", &mumps));
  vexa.mumps = (mumps == PETSC_TRUE || has_argument("--mumps")) ? 1 : 0;
  return 0;
}

int vexa_start_shared_instruction(void) {
  if (int code = vexa_start_petsc(); code != 0)
    return code;
  zorvan_check_other_processes();
  return 0;
}

int vexa_define_special_variables(void) {
  struct tuning {
    var_t **slot;
    const char *name;
    double value;
  };
  const tuning tunings[] = {
      {&vexa.abstol, "vexa_abstol", 1e-50},
      {&vexa.reltol, "vexa_reltol", 1e-6},
      {&vexa.divtol, "vexa_divtol", 1e4},
      {&vexa.max_iterations, "vexa_max_iterations", 1e4},
      {&vexa.gamg_threshold, "vexa_gamg_threshold", 0.01},
      {&vexa.penalty_weight, "vexa_penalty_weight", 1e8},
      {&vexa.iterations, "vexa_iterations", 0},
      {&vexa.residual_norm, "vexa_residual_norm", 0},
      {&vexa.nodes_rough, "nodes_rough", 0},
  };
  for (const tuning &t : tunings)
    if ((*t.slot = define_with_default(t.name, t.value)) == nullptr)
      return -1;
  for (int slot : definition_order) {
    double value = 0;
    if (slot == var_lambda)
      value = 1;
    else if (slot == var_memory_available)
      value = physical_memory_bytes();
    if ((vexa.vars[slot] = define_with_default(result_variable_names[slot], value)) == nullptr)
      return -1;
  }
  return 0;
}

double vexa_get_cpu_time(void) {
  clockid_t clock_id;
  if (clock_getcpuclockid(0, &clock_id) != 0)
    clock_id = CLOCK_PROCESS_CPUTIME_ID;
  if (struct timespec now; clock_gettime(clock_id, &now) == 0)
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  if (struct rusage usage; getrusage(RUSAGE_SELF, &usage) == 0)
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  if (struct tms ticks; times(&ticks) != static_cast<clock_t>(-1)) {
    long per_second = sysconf(_SC_CLK_TCK);
    if (per_second > 0)
      return static_cast<double>(ticks.tms_utime) / static_cast<double>(per_second);
  }
  // clock() counts CLOCKS_PER_SEC ticks per second.
  if (clock_t ticks = std::clock(); ticks != static_cast<clock_t>(-1))
    return static_cast<double>(static_cast<unsigned long>(ticks)) / static_cast<double>(CLOCKS_PER_SEC);
  return -1;
}

int bind_base_solutions(void) {
  const char *const names[] = {"u0", "v0", "w0"};
  vexa.base_solution.assign(vexa.dofs, nullptr);
  for (int g = 0; g < vexa.dofs && g < 3; g++) {
    if (g == 2 && vexa.dimensions != 3)
      break;
    function_t *base = zorvan_get_function_ptr(names[g]);
    if (base == nullptr)
      continue;
    if (base->n_arguments != vexa.dimensions)
      return zorvan_push_error_message("function '%s' should have %d arguments instead of %d", names[g],
                                       vexa.dimensions, base->n_arguments);
    vexa.base_solution[g] = base;
  }
  return 0;
}

extern "C" {

int plugin_init_before_parser(void) {
  if (vexa_rewrite_petsc_options(zorvan.argc_orig, zorvan.argv_orig) != 0)
    return -1;
  // Under a launcher every process must know its rank before it prints
  // anything. A process on its own starts the numerical library at its
  // first step instead: starting MPI alone takes most of a second, which
  // an input that only reads meshes, evaluates and prints never needs.
  if (launched_by_mpi()) {
    if (int code = vexa_start_petsc(); code != 0)
      return code;
  }
  if (!zorvan_mesh.initialized && zorvan_mesh_init_before_parser() != 0)
    return -1;
  return vexa_define_special_variables();
}

// plugin_parse_line is in parser.cpp.

int plugin_init_after_parser(void) {
  // An input without any VEXA_ line is a pure framework input.
  if (!vexa.keyword_seen)
    return 0;
  if (vexa_bc_string2parsed() != 0 || (vexa_family().after_parse != nullptr && vexa_family().after_parse() != 0)) {
    // Nothing half typed is left for the teardown that follows.
    if (vexa.mesh != nullptr)
      vexa_bc_free_parsed(vexa.mesh);
    return -1;
  }
  if (vexa.math_type == 0)
    vexa.math_type = math_linear;
  return 0;
}

int plugin_init_before_run(void) {
  // The reports of the run before are complete now.
  if (vexa_debug_close_reports() != 0)
    return -1;
  vexa.global_size = 0;
  vexa.n_nodes = 0;
  vexa.progress_r0 = 0;
  return vexa_problem_free() != 0 ? -1 : 0;
}

int plugin_finalize(void) {
  vexa_shared_loop_abandon();
  if (vexa_debug_close_reports() != 0 || vexa_problem_free() != 0)
    return -1;
  vexa_free_definitions();
  if (vexa.petsc_started && petsc_starter == getpid()) {
    vexa.petsc_started = 0;
    zorvan.agree_on_failure = nullptr;
    zorvan.share_from_first = nullptr;
    if (failure_communicator != MPI_COMM_NULL)
      MPI_Comm_free(&failure_communicator);
    const int finalized = SlepcFinalize();
    remove_private_session_base();
    VEXA_PETSC(finalized);
  }
  return 0;
}

}  // extern "C"
