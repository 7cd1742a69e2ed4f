// Running out of memory: sizes checked against what the machine can give
// before anything large is allocated, and an allocation that still fails
// ends the program with one line that says what was being done, instead of
// an abort or the kernel's out-of-memory killer.
#include "zorvan_internal.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr double unlimited = std::numeric_limits<double>::infinity();
constexpr double bytes_per_megabyte = 1e6;

// Formatted once per input line or step, read only when memory runs out.
char activity[ZORVAN_ERROR_MESSAGE_SIZE] = "starting";

void on_failed_new(void) { zorvan_out_of_memory("%s", activity); }

double page_size(void) {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<double>(size) : 4096;
}

// MemAvailable of /proc/meminfo (free memory plus what the kernel can
// reclaim), else the free pages.
double machine_available(void) {
  if (FILE *meminfo = std::fopen("/proc/meminfo", "r"); meminfo != nullptr) {
    char line[256];
    unsigned long long kilobytes = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), meminfo) != nullptr)
      found = std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1;
    std::fclose(meminfo);
    if (found)
      return static_cast<double>(kilobytes) * 1024;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  return pages > 0 ? static_cast<double>(pages) * page_size() : unlimited;
}

// What the address-space limit (ulimit -v) leaves beside what is mapped now.
double address_space_left(void) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return unlimited;
  double mapped = 0;
  if (FILE *statm = std::fopen("/proc/self/statm", "r"); statm != nullptr) {
    unsigned long long pages = 0;
    if (std::fscanf(statm, "%llu", &pages) == 1)
      mapped = static_cast<double>(pages) * page_size();
    std::fclose(statm);
  }
  return std::fmax(0, static_cast<double>(limit.rlim_cur) - mapped);
}

// A memory limit of the control group (containers, CI runners) that the
// machine's figures do not show.
double cgroup_left(void) {
  double limit = unlimited, used = 0;
  if (FILE *max = std::fopen("/sys/fs/cgroup/memory.max", "r"); max != nullptr) {
    unsigned long long bytes = 0;
    if (std::fscanf(max, "%llu", &bytes) == 1)
      limit = static_cast<double>(bytes);
    std::fclose(max);
  }
  if (std::isinf(limit))
    return unlimited;
  if (FILE *current = std::fopen("/sys/fs/cgroup/memory.current", "r"); current != nullptr) {
    unsigned long long bytes = 0;
    if (std::fscanf(current, "%llu", &bytes) == 1)
      used = static_cast<double>(bytes);
    std::fclose(current);
  }
  return std::fmax(0, limit - used);
}

}  // namespace

void zorvan_set_activity(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(activity, sizeof(activity), format, arguments);
  va_end(arguments);
}

const char *zorvan_activity(void) { return activity; }

void zorvan_out_of_memory(const char *format, ...) {
  // From here on a failed allocation throws (and is caught where it
  // matters) instead of coming back here.
  std::set_new_handler(nullptr);
  char what[ZORVAN_ERROR_MESSAGE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(what, sizeof(what), format, arguments);
  va_end(arguments);

  std::size_t depth = zorvan_error_depth();
  zorvan_push_error_message("out of memory while %s", what);
  if (zorvan_error_depth() == depth) {
    // Not even the message could be kept: say it without the stack.
    zorvan_restore_error_depth(0);
    std::fflush(stdout);
    std::fprintf(stderr, "error: out of memory while %s\n", what);
    std::fflush(stderr);
    zorvan_polite_exit(-1);
  }
  zorvan_runtime_error();
}

void zorvan_install_new_handler(void) { std::set_new_handler(&on_failed_new); }

double zorvan_memory_available(void) {
  return std::fmin(machine_available(), std::fmin(address_space_left(), cgroup_left()));
}

int zorvan_check_memory(double bytes, const char *what) {
  double available = zorvan_memory_available();
  if (bytes <= available)
    return 0;
  return zorvan_push_error_message("%s needs %.0f MB of memory, more than the %.0f MB available", what,
                                   std::ceil(bytes / bytes_per_megabyte), std::floor(available / bytes_per_megabyte));
}
