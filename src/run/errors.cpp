// The error stack, the NaN and GSL policies, and the signal handlers.
//
// A failing function pushes one message and returns -1; each caller that
// fails because of it pushes its own context on top. The top level prints
// the stack once, newest message first, on one line.
#include "zorvan_internal.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gsl/gsl_errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The signal caught (0: none). The handler only records it and prints its
// notice; the orderly exit runs outside the handler, at the next point where
// the program checks (between input lines and instructions), so teardown
// never runs twice nor inside an interrupted allocation.
volatile std::sig_atomic_t caught_signal = 0;

int policy_bits(const var_t *policy) {
  int bits = 0;
  if (policy == nullptr || zorvan_truncate_to_int(*policy->value, &bits) != 0)
    return 0;
  return bits;
}

void set_done(void) {
  if (zorvan.special_vars.done != nullptr)
    *zorvan.special_vars.done->value = 1;
}

// Async-signal-safe decimal formatting of a non-negative number.
char *format_unsigned(char *end, unsigned long value) {
  char *p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return p;
}

void write_all(int fd, const char *text, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, text, length);
    if (written <= 0)
      return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void write_text(int fd, const char *text) { write_all(fd, text, std::strlen(text)); }

// The outermost context of the errors printed (see zorvan_set_error_context).
std::string error_context;

// The stack as one line: "error: ", the context, the messages newest
// first. Empties the stack.
std::string error_line(void) {
  std::string line = "error: ";
  if (!error_context.empty())
    line += error_context + (zorvan.error.empty() ? "" : " ");
  if (zorvan.error.empty() && error_context.empty())
    line += "unspecified error";
  for (std::size_t k = zorvan.error.size(); k-- > 0;) {
    line += zorvan.error[k];
    if (k > 0)
      line += ' ';
  }
  line += '\n';
  zorvan.error.clear();
  return line;
}

// A report goes out in one write, so that the lines of processes writing
// to the same stream at once (a sweep's daughters) never mix.
void write_report(const std::string &text) {
  std::fflush(stderr);
  write_all(STDERR_FILENO, text.data(), text.size());
}

// A process other than the first keeps its report back: every process
// meets the same error as a rule, and the first reports it. When this one
// failed alone, the agreement at its exit hands the report to the first.
std::string withheld_report;
bool outcome_agreed = false;

void report_or_withhold(const std::string &text) {
  if (zorvan.rank == 0)
    write_report(text);
  else
    withheld_report = text;
}

// The file GSL names, without the directories of the build that compiled
// it (a user's report has no use for them).
const char *base_name(const char *file) {
  if (file == nullptr)
    return "";
  const char *slash = std::strrchr(file, '/');
  return slash != nullptr ? slash + 1 : file;
}

void write_number(int fd, unsigned long value) {
  char buffer[32];
  char *end = buffer + sizeof(buffer);
  char *start = format_unsigned(end, value);
  write_all(fd, start, static_cast<std::size_t>(end - start));
}

// Signals that end the run in order: an interrupt from the terminal, a
// request to terminate, and the terminal or session going away.
constexpr int orderly_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Signals after which nothing of the process can be trusted (a crash in a
// user routine, an abort, a quit asked for a core): nothing but removing
// what the run made in the system and leaving.
struct fatal_signal {
  int number;
  const char *name;
};
constexpr fatal_signal fatal_signals[] = {
    {SIGSEGV, "segmentation fault"}, {SIGBUS, "bus error"},    {SIGFPE, "floating-point exception"},
    {SIGILL, "illegal instruction"}, {SIGABRT, "abort"},      {SIGSYS, "bad system call"},
    {SIGTRAP, "trace trap"},         {SIGQUIT, "quit"},
};

const char *fatal_signal_name(int signal_number) {
  for (const auto &fatal : fatal_signals)
    if (fatal.number == signal_number)
      return fatal.name;
  return "fatal signal";
}

}  // namespace

int zorvan_push_error_message(const char *format, ...) {
  // Beyond the cap the message is dropped: the oldest messages hold the
  // cause, the newest only add context.
  if (zorvan.error.size() >= ZORVAN_ERROR_STACK_MAX)
    return -1;
  char buffer[ZORVAN_ERROR_MESSAGE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  // Without memory for the message it is dropped; whoever is out of memory
  // reports that (zorvan_out_of_memory).
  try {
    zorvan.error.emplace_back(buffer);
  } catch (const std::bad_alloc &) {
  }
  return -1;
}

void zorvan_pop_error_message(void) {
  if (!zorvan.error.empty())
    zorvan.error.pop_back();
}

std::size_t zorvan_error_depth(void) { return zorvan.error.size(); }

void zorvan_restore_error_depth(std::size_t depth) {
  if (zorvan.error.size() > depth)
    zorvan.error.resize(depth);
}

void zorvan_set_error_context(const std::string &context) { error_context = context; }

void zorvan_pop_errors(void) {
  // Whatever the program printed before the error comes first.
  std::fflush(stdout);
  report_or_withhold(error_line());
}

int zorvan_processes_agree(int standing) {
  if (zorvan.agree_on_failure == nullptr || outcome_agreed)
    return standing;
  std::string first_report;
  int first = zorvan.agree_on_failure(standing, withheld_report, first_report);
  if (first == ZORVAN_AGREED_NONE)
    return ZORVAN_GOING_ON;
  outcome_agreed = true;
  if (first == ZORVAN_AGREED_STOP)
    return ZORVAN_STOPPING;
  if (zorvan.rank == 0 && first != 0)
    write_report(first_report);
  return ZORVAN_FAILED;
}

void zorvan_check_other_processes(void) {
  int outcome = zorvan_processes_agree(ZORVAN_GOING_ON);
  if (outcome == ZORVAN_FAILED)
    zorvan_polite_exit(-1);
  if (outcome == ZORVAN_STOPPING)
    zorvan_polite_exit(0);
}

void zorvan_push_instruction_origin(void) {
  const instruction_t *node = zorvan.current_instruction;
  // The innermost failing instruction names the line; the steps that
  // unwind around it add nothing more.
  zorvan.current_instruction = nullptr;
  if (node != nullptr && !node->origin_file.empty())
    zorvan_push_error_message("%s: %d:", node->origin_file.c_str(), node->origin_line);
}

void zorvan_runtime_error(void) {
  zorvan_push_instruction_origin();
  zorvan_pop_errors();
  zorvan_polite_exit(-1);
}

void zorvan_polite_exit(int status) {
  // The other processes learn that this one leaves, so that none waits
  // for it in a computation they would share.
  zorvan_processes_agree(status != 0 ? ZORVAN_FAILED : ZORVAN_STOPPING);
  set_done();
  zorvan_finalize();
  std::fflush(stdout);
  std::fflush(stderr);
  // A sweep's daughter runs none of the exit handlers it inherited: they
  // belong to its parent's libraries and session.
  if (zorvan_is_daughter()) {
    std::fflush(nullptr);
    _exit(status);
  }
  std::exit(status);
}

void zorvan_nan_error(void) {
  int bits = policy_bits(zorvan.special_vars.on_nan);
  const bool report = (bits & ZORVAN_POLICY_DONT_REPORT) == 0;
  if ((bits & ZORVAN_POLICY_DONT_QUIT) != 0) {
    if (report && zorvan.rank == 0) {
      std::fflush(stdout);
      write_report("error: NaN found\n");
    }
    return;
  }
  // The notice and the stack that says where, in one report.
  std::fflush(stdout);
  report_or_withhold((report ? "error: NaN found\n" : "") + error_line());
  zorvan_polite_exit(-1);
}

void zorvan_gsl_handler(const char *reason, const char *file, int /*line*/, int gsl_errno) {
  if (gsl_errno == GSL_ENOMEM)
    zorvan_out_of_memory("GSL allocated memory (%s)", reason != nullptr ? reason : "");
  int bits = policy_bits(zorvan.special_vars.on_gsl_error);
  if ((bits & ZORVAN_POLICY_DONT_REPORT) == 0) {
    zorvan_push_error_message("gsl error #%d '%s' in %s", gsl_errno, reason != nullptr ? reason : "",
                              base_name(file));
    zorvan_pop_errors();
  }
  if ((bits & ZORVAN_POLICY_DONT_QUIT) != 0)
    return;
  zorvan_polite_exit(-1);
}

void zorvan_gsl_policy_error(const char *format, ...) {
  int bits = policy_bits(zorvan.special_vars.on_gsl_error);
  if ((bits & ZORVAN_POLICY_DONT_REPORT) == 0) {
    char buffer[ZORVAN_ERROR_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    zorvan_push_error_message("%s", buffer);
    zorvan_pop_errors();
  }
  if ((bits & ZORVAN_POLICY_DONT_QUIT) != 0)
    return;
  zorvan_polite_exit(-1);
}

void zorvan_signal_handler(int signal_number) {
  // The system may hand a signal meant for the process to any of its
  // threads (the numerical library starts idle ones as it loads); only the
  // main thread's blocking call must be interrupted for the program to see
  // it, so the signal goes on to the main thread, whose id is the
  // process's.
  const pid_t process = getpid();
  if (syscall(SYS_gettid) != process) {
    const int saved_errno = errno;
    syscall(SYS_tgkill, process, process, signal_number);
    errno = saved_errno;
    return;
  }
  // A second signal while the first waits for the numerical library (a
  // preconditioner set-up or a factorisation has no point where it can
  // stop) ends the process at once; the output instructions flushed every
  // line they wrote, and what the run made in the system goes with it.
  if (caught_signal != 0) {
    write_text(STDERR_FILENO, "second signal: stopping at once\n");
    zorvan_remove_leftovers();
    _exit(128 + signal_number);
  }
  caught_signal = signal_number;
  // A launcher hands the signal on to every process of the job: the first
  // one says so for all.
  const bool notice = zorvan.rank == 0;
  if (notice) {
    write_text(STDERR_FILENO, "\npid ");
    write_number(STDERR_FILENO, static_cast<unsigned long>(getpid()));
    write_text(STDERR_FILENO, ": signal #");
    write_number(STDERR_FILENO, static_cast<unsigned long>(signal_number));
    write_text(STDERR_FILENO, " caught, finnishing... ");
  }
  set_done();
  if (notice)
    write_text(STDERR_FILENO, "ok\n");
}

namespace {

// Ends the process by the signal itself, as without a handler: whoever
// waits for it learns how it ended (128 + signal in a shell).
void end_by_signal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
}

bool ignored_now(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A reader that went away (a pipe into head) ends the program as it ends
// any other, by SIGPIPE and without a word, but not before the names the
// run made in the system are removed.
void broken_pipe_handler(int signal_number) {
  zorvan_remove_leftovers();
  end_by_signal(signal_number);
}

// A SIGPIPE ignored when the program started stays ignored: its writes
// then fail with their own message.
bool broken_pipe_ignored(void) {
  static const bool ignored = ignored_now(SIGPIPE);
  return ignored;
}

}  // namespace

void zorvan_fatal_signal_handler(int signal_number) {
  write_text(STDERR_FILENO, "error: ");
  write_text(STDERR_FILENO, fatal_signal_name(signal_number));
  write_text(STDERR_FILENO, " (signal ");
  write_number(STDERR_FILENO, static_cast<unsigned long>(signal_number));
  write_text(STDERR_FILENO, "): the program stops at once\n");
  zorvan_remove_leftovers();
  end_by_signal(signal_number);
  _exit(128 + signal_number);
}

void zorvan_check_signal(void) {
  if (caught_signal != 0)
    zorvan_polite_exit(0);
}

int zorvan_signal_pending(void) { return caught_signal != 0; }

namespace {

// A hangup ignored when the program started (nohup) stays ignored, here
// and when the handlers are put in force again.
bool hangup_ignored(void) {
  static const bool ignored = ignored_now(SIGHUP);
  return ignored;
}

}  // namespace

void zorvan_install_signal_handlers(void) {
  struct sigaction action {};
  action.sa_handler = &zorvan_signal_handler;
  sigemptyset(&action.sa_mask);
  // While one of them is handled, the others wait; no SA_RESTART, so a
  // blocking read returns and the program reaches its next check.
  for (int signal_number : orderly_signals)
    sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = 0;
  for (int signal_number : orderly_signals)
    if (signal_number != SIGHUP || !hangup_ignored())
      sigaction(signal_number, &action, nullptr);

  // A crash may come from a stack that overflowed: its handler runs on a
  // stack of its own, with every other signal held off.
  static char crash_stack[64 * 1024];
  stack_t alternate{};
  alternate.ss_sp = crash_stack;
  alternate.ss_size = sizeof(crash_stack);
  sigaltstack(&alternate, nullptr);
  struct sigaction crash {};
  crash.sa_handler = &zorvan_fatal_signal_handler;
  sigfillset(&crash.sa_mask);
  crash.sa_flags = SA_ONSTACK;
  for (const auto &fatal : fatal_signals)
    sigaction(fatal.number, &crash, nullptr);
  if (!broken_pipe_ignored()) {
    struct sigaction broken_pipe {};
    broken_pipe.sa_handler = &broken_pipe_handler;
    sigfillset(&broken_pipe.sa_mask);
    sigaction(SIGPIPE, &broken_pipe, nullptr);
  }

  // A write beyond the file size limit then fails with its own message
  // (EFBIG) instead of killing the process without one.
  std::signal(SIGXFSZ, SIG_IGN);
}

int zorvan_wait_readable(int fd) {
  // The orderly signals are held off between the check of the flag and the
  // wait, and ppoll lets them in only while it waits: a signal that comes
  // just before the wait ends it at once instead of being noticed only when
  // input arrives.
  sigset_t held, previous;
  sigemptyset(&held);
  for (int signal_number : orderly_signals)
    sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &previous);
  int result = 0;
  if (!zorvan_signal_pending()) {
    struct pollfd descriptor {};
    descriptor.fd = fd;
    descriptor.events = POLLIN;
    if (ppoll(&descriptor, 1, nullptr, &previous) < 0 && errno != EINTR)
      result = -1;
  }
  const int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  if (result == 0)
    zorvan_check_signal();
  return result;
}

void zorvan_install_handlers(void) {
  gsl_set_error_handler(&zorvan_gsl_handler);
  zorvan_install_signal_handlers();
}
