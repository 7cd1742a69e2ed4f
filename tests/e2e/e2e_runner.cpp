// End-to-end tests: each case runs the built vexa on an input and compares
// its standard output, standard error and exit status.
//
// Cases live in tables, the *.cases files of this directory:
//
//   === name of the case
//   args: -v {input} 1 2        (optional; default "{input}")
//   wait-for: stdout started    (optional, any number, with signal: below)
//   signal: INT
//   processes: 2                (optional: run under mpirun with that many)
//   stdout-to: /dev/full        (optional: the program's standard output
//                                goes to that file instead of the pipe)
//   memory-limit: 1000          (optional: address-space limit in MB, as
//                                `ulimit -v` sets it; skipped under ASan)
//   --- input                   (the input file written for the case)
//   ...
//   --- stdin
//   ...
//   --- file NAME               (any number: more files beside the input)
//   ...
//   --- written-sorted NAME     (any number: a file the program writes
//   ...                          there, its lines compared sorted)
//   --- stdout                  (exact, line by line)
//   ...
//   --- stderr
//   ...
//   --- status
//   0
//
// Signals go on events, never after a delay, so that a case means the
// same on a loaded machine as on an idle one. The wait-for: and signal:
// lines are steps taken in their order while the program runs:
//
//   wait-for: stdout TEXT       TEXT has appeared on standard output (or
//   wait-for: stderr TEXT       error), anywhere in what it showed so far;
//   wait-for: file NAME         a file NAME exists in the case's directory
//                               (the program's working directory);
//   wait-for: syscall NAME [A]  the process is asleep in the system call
//                               NAME (read, futex, wait4, clock_nanosleep,
//                               openat, ...), with A as its first argument
//                               when given: "syscall read 0" is a program
//                               blocked reading its standard input;
//   signal: NAME                sends SIGNAME (INT, TERM, HUP, QUIT, USR1,
//                               USR2, PIPE, ALRM, ABRT, SEGV, KILL) at once;
//   signal: NAME thread         sends it to one of the process's threads
//                               other than the main one, as the system may
//                               for a signal to the process (the case is
//                               skipped when the process has no other).
//
// Every signal: follows a wait-for: (two signals need an event between
// them: the system merges two of a kind that are both pending). The state
// a signal is meant for had best last (a wait for ever, a transient
// without end), so that a signal arriving late still finds it; the input
// prints a marker right before entering it, and a wait-for: of the
// process asleep can follow the marker's. The process that is watched
// and signalled is vexa, or mpirun under processes:. With steps, standard
// input stays open until the program ends (unless --- stdin gives it).
// Each wait (for an event, or for the end after the last step) is bounded
// by two minutes, which only a hang exceeds; no case asserts how long the
// program took.
//
// Run with --vexa=path to test another executable. In args, {input} is the
// path of the case's input file, {data} the test data directory, {vexa} the
// executable and {unique} a text that no other run on the machine uses (for
// the names of shared-memory objects and semaphores, which must be gone
// from /dev/shm once the program has ended); in the
// input text (where braces mean something) the data directory is @DATA@.
// In the input and the files, @NUL@ is a NUL byte and @REPEAT(n,text)@ is
// text written n times (for inputs too large to keep here).
// Arguments split at blanks; double quotes group. In the
// expected output, {{*}} matches any text within a line; a line ending in
// "{{no newline}}" expects no newline after it. An absent stdout or stderr
// section expects that stream to be empty; "--- stderr-starts" and
// "--- stdout-starts" compare only the beginning, "--- stdout-contains"
// looks for each of its lines, in order, anywhere in the output, and
// "--- stdout-sorted" and "--- stderr-sorted" compare the lines in any
// order (processes that write at once): each expected line matches a
// different output line.
//
// Every case runs with TMPDIR pointing to an empty directory, which must be
// empty again once the program has ended: the numerical library's session
// directory goes there, and only a teardown removes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The executable under test: the one built beside this runner, unless
// --vexa=path names another.
std::string vexa_path = VEXA_EXECUTABLE;

struct expected_text {
  std::string text;
  bool prefix_only = false;
  bool contained = false;
  bool sorted = false;
};

// One step of a case while its program runs: wait for an event, or send
// a signal.
struct step {
  enum kind_t { signal, stdout_text, stderr_text, file, syscall } kind = signal;
  std::string text;           // the text, the file's name or the call's name
  int number = 0;             // the signal, or the system call
  std::optional<long> first;  // the system call's first argument
  bool other_thread = false;  // a signal sent to a thread but the main one
};

struct e2e_case {
  std::string file;
  std::string name;
  std::string args = "{input}";
  std::optional<std::string> input;
  std::optional<std::string> stdin_text;
  expected_text stdout_expected;
  expected_text stderr_expected;
  int status = 0;
  std::vector<step> steps;
  int processes = 0;        // 0: vexa runs alone, without mpirun
  long memory_limit_mb = 0;
  std::string stdout_to;  // empty: standard output is read back through a pipe
  std::vector<std::pair<std::string, std::string>> files;
  // Files the program writes, compared line by line in sorted order.
  std::vector<std::pair<std::string, std::string>> written;
};

std::string join_section(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) {
    static const std::string no_newline = "{{no newline}}";
    if (line.size() >= no_newline.size() && line.compare(line.size() - no_newline.size(), no_newline.size(), no_newline) == 0)
      text += line.substr(0, line.size() - no_newline.size());
    else
      text += line + "\n";
  }
  return text;
}

int signal_from_name(const std::string &name) {
  static const std::map<std::string, int> signals = {
      {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
      {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM},
      {"ABRT", SIGABRT}, {"SEGV", SIGSEGV}, {"KILL", SIGKILL}};
  auto found = signals.find(name);
  return found == signals.end() ? 0 : found->second;
}

// The system calls a wait-for: can name, those a program sleeps in.
int syscall_from_name(const std::string &name) {
  static const std::map<std::string, int> calls = {
    {"read", SYS_read},       {"write", SYS_write},     {"openat", SYS_openat},
    {"futex", SYS_futex},     {"wait4", SYS_wait4},     {"waitid", SYS_waitid},
    {"nanosleep", SYS_nanosleep}, {"clock_nanosleep", SYS_clock_nanosleep},
    {"ppoll", SYS_ppoll},     {"pselect6", SYS_pselect6}, {"rt_sigsuspend", SYS_rt_sigsuspend},
#ifdef SYS_poll
    {"poll", SYS_poll},
#endif
#ifdef SYS_pause
    {"pause", SYS_pause},
#endif
  };
  auto found = calls.find(name);
  return found == calls.end() ? -1 : found->second;
}

std::string trimmed(const std::string &text) {
  std::size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, last + 1 - first);
}

// A step from the text after "signal:" or "wait-for:"; nullopt when it
// names nothing known.
std::optional<step> parse_step(const std::string &key, const std::string &text) {
  step s;
  if (key == "signal") {
    std::istringstream words(text);
    std::string name, whom;
    words >> name >> whom;
    s.number = signal_from_name(name);
    s.other_thread = whom == "thread";
    if (s.number == 0 || !(whom.empty() || s.other_thread))
      return std::nullopt;
    return s;
  }
  std::size_t blank = text.find(' ');
  const std::string what = text.substr(0, blank);
  s.text = blank == std::string::npos ? "" : trimmed(text.substr(blank + 1));
  if (s.text.empty())
    return std::nullopt;
  if (what == "stdout" || what == "stderr" || what == "file") {
    s.kind = what == "stdout" ? step::stdout_text : what == "stderr" ? step::stderr_text : step::file;
    return s;
  }
  if (what != "syscall")
    return std::nullopt;
  s.kind = step::syscall;
  std::istringstream words(s.text);
  std::string name, first;
  words >> name >> first;
  s.number = syscall_from_name(name);
  if (s.number < 0)
    return std::nullopt;
  s.text = name;
  if (!first.empty())
    s.first = std::stol(first);
  return s;
}

std::vector<e2e_case> read_cases(const fs::path &path) {
  std::vector<e2e_case> cases;
  std::ifstream in(path);
  std::string line;
  std::string section;
  std::vector<std::string> lines;

  auto close_section = [&]() {
    if (cases.empty() || section.empty())
      return;
    e2e_case &c = cases.back();
    std::string text = join_section(lines);
    if (section == "input")
      c.input = text;
    else if (section.rfind("file ", 0) == 0)
      c.files.emplace_back(section.substr(5), text);
    else if (section.rfind("written-sorted ", 0) == 0)
      c.written.emplace_back(section.substr(15), text);
    else if (section == "stdin")
      c.stdin_text = text;
    else if (section == "stdout" || section == "stdout-starts" || section == "stdout-contains" ||
             section == "stdout-sorted")
      c.stdout_expected = {text, section == "stdout-starts", section == "stdout-contains",
                           section == "stdout-sorted"};
    else if (section == "stderr" || section == "stderr-starts" || section == "stderr-sorted")
      c.stderr_expected = {text, section == "stderr-starts", false, section == "stderr-sorted"};
    else if (section == "status")
      c.status = std::stoi(text);
    else
      ADD_FAILURE() << path << ": unknown section '" << section << "'";
    section.clear();
    lines.clear();
  };

  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) {
      close_section();
      e2e_case c;
      c.file = path.stem().string();
      c.name = line.substr(4);
      cases.push_back(c);
    } else if (line.rfind("--- ", 0) == 0) {
      close_section();
      section = line.substr(4);
    } else if (!section.empty()) {
      lines.push_back(line);
    } else if (!cases.empty() && line.rfind("args:", 0) == 0) {
      cases.back().args = line.size() > 6 ? line.substr(6) : "";
    } else if (!cases.empty() && (line.rfind("signal:", 0) == 0 || line.rfind("wait-for:", 0) == 0)) {
      const std::size_t colon = line.find(':');
      std::optional<step> s = parse_step(line.substr(0, colon), trimmed(line.substr(colon + 1)));
      std::vector<step> &steps = cases.back().steps;
      if (!s)
        ADD_FAILURE() << path << ": " << cases.back().name << ": cannot read '" << line << "'";
      else if (s->kind == step::signal && (steps.empty() || steps.back().kind == step::signal))
        ADD_FAILURE() << path << ": " << cases.back().name << ": '" << line << "' follows no wait-for:";
      else
        steps.push_back(*s);
    } else if (!cases.empty() && line.rfind("processes:", 0) == 0) {
      cases.back().processes = std::stoi(line.substr(10));
    } else if (!cases.empty() && line.rfind("memory-limit:", 0) == 0) {
      cases.back().memory_limit_mb = std::stol(line.substr(13));
    } else if (!cases.empty() && line.rfind("stdout-to:", 0) == 0) {
      cases.back().stdout_to = trimmed(line.substr(10));
    } else if (!cases.empty() && !line.empty() && line[0] != '#') {
      // A mistyped or retired key would else pass unseen.
      ADD_FAILURE() << path << ": " << cases.back().name << ": unknown line '" << line << "'";
    }
  }
  close_section();
  return cases;
}

std::vector<e2e_case> all_cases() {
  std::vector<e2e_case> cases;
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(VEXA_E2E_CASES_DIR))
    if (entry.path().extension() == ".cases")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path &file : files) {
    std::vector<e2e_case> more = read_cases(file);
    cases.insert(cases.end(), more.begin(), more.end());
  }
  return cases;
}

std::vector<std::string> split_arguments(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any)
        words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any)
    words.push_back(word);
  return words;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
    text.replace(p, from.size(), to);
  return text;
}

// @NUL@ and @REPEAT(n,text)@ of the inputs.
std::string expand(std::string text) {
  text = replace_all(text, "@NUL@", std::string(1, '\0'));
  static const std::string repeat = "@REPEAT(";
  for (std::size_t p; (p = text.find(repeat)) != std::string::npos;) {
    std::size_t comma = text.find(',', p), end = text.find(")@", p);
    if (comma == std::string::npos || end == std::string::npos || comma > end)
      break;
    std::size_t n = std::stoul(text.substr(p + repeat.size(), comma - p - repeat.size()));
    std::string piece = text.substr(comma + 1, end - comma - 1), repeated;
    repeated.reserve(n * piece.size());
    for (std::size_t k = 0; k < n; k++)
      repeated += piece;
    text.replace(p, end + 2 - p, repeated);
  }
  return text;
}

void write_file(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << expand(replace_all(text, "@DATA@", VEXA_TEST_DATA_DIR));
}

// How long any wait of a case may last: only a hang exceeds it, however
// loaded the machine.
constexpr std::chrono::seconds hang_bound(120);

// Between two looks at a state that shows no sign when it changes (a
// file, a process asleep).
constexpr int look_milliseconds = 10;

// Whether a directory is empty, waiting while it is not: the numerical
// library's helper process may still be removing what it made.
bool empties(const fs::path &directory) {
  const auto start = std::chrono::steady_clock::now();
  while (!fs::is_empty(directory)) {
    if (std::chrono::steady_clock::now() - start > hang_bound)
      return false;
    usleep(look_milliseconds * 1000);
  }
  return true;
}

struct run_result {
  std::string out, err;
  int status = -1;
  pid_t pid = 0;
  std::string hang;       // what the run waited for in vain, when it did
  bool no_thread = false;  // a signal was for a thread the process lacks
};

// A thread of the process other than its main one, or 0.
pid_t other_thread(pid_t pid) {
  std::error_code error;
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const pid_t thread = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (thread != pid)
      return thread;
  }
  return 0;
}

// Sends a signal step's signal; false when it is for a thread that is not
// there.
bool send(const step &s, pid_t pid) {
  if (!s.other_thread)
    return kill(pid, s.number) == 0 || errno == ESRCH;
  const pid_t thread = other_thread(pid);
  return thread != 0 && syscall(SYS_tgkill, pid, thread, s.number) == 0;
}

// Whether the process is asleep in the system call, with its first
// argument when asked. /proc/PID/syscall shows "running" for a process
// that runs, else the call's number and arguments in hexadecimal.
bool asleep_in(pid_t pid, int number, const std::optional<long> &first) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string call, argument;
  if (!(in >> call >> argument) || call != std::to_string(number))
    return false;
  return !first || std::strtoull(argument.c_str(), nullptr, 16) == static_cast<unsigned long long>(*first);
}

std::string describe(const step &s) {
  switch (s.kind) {
    case step::stdout_text: return "'" + s.text + "' on standard output";
    case step::stderr_text: return "'" + s.text + "' on standard error";
    case step::file: return "the file " + s.text;
    case step::syscall:
      return "the process asleep in " + s.text + (s.first ? "(" + std::to_string(*s.first) + ", ...)" : "");
    case step::signal: break;
  }
  return "signal " + std::to_string(s.number);
}

bool happened(const step &s, const run_result &result, const fs::path &directory) {
  switch (s.kind) {
    case step::stdout_text: return result.out.find(s.text) != std::string::npos;
    case step::stderr_text: return result.err.find(s.text) != std::string::npos;
    case step::file: return fs::exists(directory / s.text);
    case step::syscall: return asleep_in(result.pid, s.number, s.first);
    case step::signal: break;
  }
  return false;
}

// Runs vexa with the arguments in the directory, feeding stdin_text (when
// given; else, when there are steps, the pipe stays open until the program
// ends). The steps are taken in order as their events come; a wait that
// exceeds the hang bound kills the program and says what it waited for.
run_result run(const std::vector<std::string> &arguments, const std::optional<std::string> &stdin_text,
               const std::vector<step> &steps, const fs::path &directory, int processes, long memory_limit_mb,
               const std::string &stdout_to) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!stdout_to.empty()) {
      int fd = open(stdout_to.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0)
        _exit(127);
      close(fd);
    }
    if (chdir(directory.c_str()) != 0)
      _exit(127);
    setenv("TMPDIR", (directory / "tmp").c_str(), 1);
    if (memory_limit_mb > 0) {
      // In the environment as it is: the libraries the program loads must
      // start under the limit by themselves.
      rlim_t bytes = static_cast<rlim_t>(memory_limit_mb) << 20;
      struct rlimit limit = {bytes, bytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(127);
    }
    std::vector<std::string> words;
    if (processes > 0) {
      words = {"mpirun", "-q", "-np", std::to_string(processes), "--oversubscribe"};
      // Open MPI refuses root unless told; CI machines run tests as root.
      if (geteuid() == 0) {
        setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
        setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
      }
    }
    words.push_back(vexa_path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (const std::string &a : words)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (stdin_text) {
    // Small inputs fit in the pipe buffer.
    ssize_t ignored = write(in_pipe[1], stdin_text->data(), stdin_text->size());
    (void)ignored;
  }
  if (stdin_text || steps.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }

  run_result result;
  result.pid = pid;
  std::size_t next = 0;
  auto since = std::chrono::steady_clock::now();  // the start, or the last step taken
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    for (; next < steps.size(); next++) {
      if (steps[next].kind == step::signal) {
        result.no_thread = !send(steps[next], pid);
        if (result.no_thread)
          break;
      } else if (!happened(steps[next], result, directory)) {
        break;
      }
      since = std::chrono::steady_clock::now();
    }
    if (result.no_thread) {
      kill(pid, SIGKILL);
      break;
    }
    if (std::chrono::steady_clock::now() - since > hang_bound) {
      result.hang = next < steps.size() ? describe(steps[next]) : "the end of the program";
      kill(pid, SIGKILL);
      break;
    }
    // Text comes with the output read; a file or a process state is looked
    // at often.
    const bool looking = next < steps.size() && (steps[next].kind == step::file || steps[next].kind == step::syscall);
    if (poll(fds, 2, looking ? look_milliseconds : 1000) <= 0)
      continue;
    for (pollfd &fd : fds) {
      if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP)) == 0)
        continue;
      char buffer[4096];
      ssize_t n = read(fd.fd, buffer, sizeof(buffer));
      if (n <= 0) {
        close(fd.fd);
        fd.fd = -1;
        open_streams--;
      } else {
        (fd.fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (pollfd &fd : fds)
    if (fd.fd >= 0)
      close(fd.fd);
  if (in_pipe[1] >= 0)
    close(in_pipe[1]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (result.hang.empty() && !result.no_thread && next < steps.size())
    result.hang = describe(steps[next]) + ", before the program ended";
  return result;
}

// Whether a line matches an expected line in which {{*}} stands for any
// text (within the line).
bool line_matches(const std::string &line, const std::string &expected) {
  static const std::string wildcard = "{{*}}";
  std::vector<std::string> pieces;
  for (std::size_t p = 0;;) {
    std::size_t w = expected.find(wildcard, p);
    pieces.push_back(expected.substr(p, w == std::string::npos ? std::string::npos : w - p));
    if (w == std::string::npos)
      break;
    p = w + wildcard.size();
  }
  if (pieces.size() == 1)
    return line == expected;
  const std::string &first = pieces.front(), &last = pieces.back();
  if (line.size() < first.size() + last.size() || line.compare(0, first.size(), first) != 0 ||
      line.compare(line.size() - last.size(), last.size(), last) != 0)
    return false;
  std::size_t at = first.size(), end = line.size() - last.size();
  for (std::size_t k = 1; k + 1 < pieces.size(); k++) {
    std::size_t found = line.find(pieces[k], at);
    if (found == std::string::npos || found + pieces[k].size() > end)
      return false;
    at = found + pieces[k].size();
  }
  return true;
}

// The lines of a text; a text ending in a newline ends with an empty line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (std::size_t p = 0;;) {
    std::size_t n = text.find('\n', p);
    lines.push_back(text.substr(p, n == std::string::npos ? std::string::npos : n - p));
    if (n == std::string::npos)
      return lines;
    p = n + 1;
  }
}

// Whether each expected line matches a different output line, the lines
// without {{*}} taken first so that a pattern never takes the line an
// exact one needs.
bool matches_in_any_order(std::vector<std::string> want, std::vector<std::string> got) {
  if (want.size() != got.size())
    return false;
  std::stable_partition(want.begin(), want.end(),
                        [](const std::string &line) { return line.find("{{*}}") == std::string::npos; });
  std::vector<bool> used(got.size(), false);
  for (const std::string &line : want) {
    std::size_t g = 0;
    while (g < got.size() && (used[g] || !line_matches(got[g], line)))
      g++;
    if (g == got.size())
      return false;
    used[g] = true;
  }
  return true;
}

bool matches(const std::string &actual, const expected_text &expected) {
  std::vector<std::string> want = lines_of(expected.text), got = lines_of(actual);
  if (expected.sorted)
    return matches_in_any_order(want, got);
  if (expected.contained || expected.prefix_only) {
    if (!want.empty() && want.back().empty())
      want.pop_back();
  }
  if (expected.contained) {
    // Every expected line matches a whole output line, in this order.
    std::size_t g = 0;
    for (const std::string &line : want) {
      while (g < got.size() && !line_matches(got[g], line))
        g++;
      if (g == got.size())
        return false;
      g++;
    }
    return true;
  }
  if (expected.prefix_only ? got.size() < want.size() : got.size() != want.size())
    return false;
  for (std::size_t k = 0; k < want.size(); k++)
    if (!line_matches(got[k], want[k]))
      return false;
  return true;
}

void PrintTo(const e2e_case &c, std::ostream *os) { *os << c.file << ".cases: " << c.name; }

class EndToEnd : public ::testing::TestWithParam<e2e_case> {};

// The names in /dev/shm (shared-memory objects and semaphores), none where
// the system has no such directory.
std::set<std::string> shared_memory_names() {
  std::set<std::string> names;
  std::error_code ignored;
  if (fs::is_directory("/dev/shm", ignored))
    for (const auto &entry : fs::directory_iterator("/dev/shm", ignored))
      names.insert(entry.path().filename().string());
  return names;
}

TEST_P(EndToEnd, Runs) {
  const e2e_case &c = GetParam();
  fs::path directory = fs::temp_directory_path() /
                       ("vexa-e2e-" + std::to_string(getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
#if defined(__SANITIZE_ADDRESS__)
  if (c.memory_limit_mb > 0)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
  fs::create_directories(directory / "tmp");
  fs::path input = directory / "input.vex";
  if (c.input)
    write_file(input, *c.input);
  for (const auto &[name, text] : c.files)
    write_file(directory / name, text);
  // A text no other run on the machine uses, for names of shared objects:
  // the process id alone comes back, and a name an earlier run left
  // behind (a run killed in the middle) would be taken for this case's.
  const std::string unique = "vexa-e2e-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  std::string args = replace_all(replace_all(c.args, "{input}", input.string()), "{data}", VEXA_TEST_DATA_DIR);
  args = replace_all(replace_all(args, "{unique}", unique), "{vexa}", vexa_path);
  // What /dev/shm holds already is not this run's: a killed process of an
  // earlier run may have left a name there, and process ids come back.
  const std::set<std::string> shm_before = shared_memory_names();
  run_result result = run(split_arguments(args), c.stdin_text, c.steps, directory, c.processes, c.memory_limit_mb,
                          c.stdout_to);
  if (result.no_thread) {
    fs::remove_all(directory);
    GTEST_SKIP() << "the process has no thread but its main one";
  }
  EXPECT_EQ(result.hang, "") << "waited in vain for it; stderr:\n" << result.err;

  EXPECT_TRUE(matches(result.out, c.stdout_expected)) << "stdout:\n" << result.out << "\nexpected:\n"
                                                      << c.stdout_expected.text;
  EXPECT_TRUE(matches(result.err, c.stderr_expected)) << "stderr:\n" << result.err << "\nexpected:\n"
                                                      << c.stderr_expected.text;
  EXPECT_EQ(result.status, c.status) << "stderr:\n" << result.err;
  for (const auto &[name, text] : c.written) {
    std::ifstream in(directory / name, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(matches(got, {text, false, false, true})) << name << ":\n" << got << "\nexpected:\n" << text;
  }
  // However it ended, the program leaves no copy of its standard input.
  for (const auto &entry : fs::directory_iterator(directory))
    EXPECT_NE(entry.path().filename().string().rfind("zorvan", 0), 0u) << "left behind: " << entry.path();
  // Nor a named shared object or semaphore of its own in /dev/shm.
  const std::set<std::string> shm_after = shared_memory_names();
  for (const std::string &name : shm_after)
    if (shm_before.count(name) == 0)
      EXPECT_EQ(name.find("zorvan-" + std::to_string(result.pid) + "-"), std::string::npos) << "left behind: " << name;
  // Nor anything in the temporary directory (a session directory of the
  // numerical library), however it ended (a second signal and a crash
  // remove it too), unless it was killed by the one signal it cannot
  // handle.
  if (result.status != 128 + SIGKILL) {
    EXPECT_TRUE(empties(directory / "tmp")) << "left behind in the temporary directory: "
                                             << fs::directory_iterator(directory / "tmp")->path();
  }
  // Nor any shared-memory object or semaphore named after the run.
  for (const std::string &name : shm_after)
    EXPECT_EQ(name.find(unique), std::string::npos) << "left behind: /dev/shm/" << name;
  fs::remove_all(directory);
}

std::string case_test_name(const ::testing::TestParamInfo<e2e_case> &info) {
  std::string name = info.param.file + "_" + info.param.name;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(all_cases()), case_test_name);

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int k = 1; k < argc; k++)
    if (std::strncmp(argv[k], "--vexa=", 7) == 0)
      vexa_path = argv[k] + 7;
  return RUN_ALL_TESTS();
}
