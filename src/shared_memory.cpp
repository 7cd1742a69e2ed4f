// Named POSIX shared-memory objects and semaphores, through which a run
// exchanges values with other processes (READ, WRITE, SEMAPHORE).
//
// Objects are created readable and writable by their owner only: the
// values exchanged are the user's, and nobody else on the machine should
// read or inject them. The process's file-creation mask is never touched,
// so files written later keep the user's own.
#include "zorvan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr mode_t owner_only = 0600;

struct mapping {
  void *address = nullptr;
  std::size_t bytes = 0;
};

// Every object mapped and every semaphore opened by this process, unmapped
// (closed) and unlinked at teardown.
std::map<std::string, mapping> mappings;
std::map<std::string, sem_t *> semaphores;

[[noreturn]] void fatal_system_error(const char *what, const char *name) {
  zorvan_push_error_message("'%s' %s shared memory object '%s'", std::strerror(errno), what, name);
  zorvan_runtime_error();
}

// A size other than the object's own would shrink the mapping of another
// process that uses it (which then faults on its next access) or leave
// values unread: the object is sized once, by whoever creates it.
void size_object(int fd, const char *name, std::size_t bytes) {
  struct stat status = {};
  if (fstat(fd, &status) != 0)
    fatal_system_error("truncating", name);
  if (status.st_size == 0) {
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0)
      fatal_system_error("truncating", name);
    return;
  }
  if (static_cast<std::size_t>(status.st_size) != bytes) {
    close(fd);
    zorvan_push_error_message("shared memory object '%s' exists with %lld bytes, not the %zu bytes asked", name,
                              static_cast<long long>(status.st_size), bytes);
    zorvan_runtime_error();
  }
}

}  // namespace

void *zorvan_get_shared_pointer(const char *name, std::size_t bytes) {
  if (bytes == 0) {
    zorvan_push_error_message("shared memory object '%s' has zero size", name);
    zorvan_runtime_error();
  }
  if (auto known = mappings.find(name); known != mappings.end()) {
    if (known->second.bytes != bytes) {
      zorvan_push_error_message("shared memory object '%s' is used with %zu bytes, not the %zu bytes asked", name,
                                known->second.bytes, bytes);
      zorvan_runtime_error();
    }
    return known->second.address;
  }

  int fd = shm_open(name, O_CREAT | O_RDWR, owner_only);
  if (fd < 0)
    fatal_system_error("opening", name);
  size_object(fd, name, bytes);
  void *address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED)
    fatal_system_error("maping", name);
  close(fd);
  mappings[name] = {address, bytes};
  return address;
}

sem_t *zorvan_get_semaphore(const char *name) {
  if (auto known = semaphores.find(name); known != semaphores.end())
    return known->second;
  sem_t *semaphore = sem_open(name, O_CREAT, owner_only, 0);
  if (semaphore == SEM_FAILED) {
    zorvan_push_error_message("'%s' opening semaphore '%s'", std::strerror(errno), name);
    return nullptr;
  }
  semaphores[name] = semaphore;
  return semaphore;
}

void zorvan_free_semaphore(sem_t *semaphore, const char *name) {
  sem_close(semaphore);
  sem_unlink(name);
}

// A process that still has the names open keeps using them; only the names
// disappear.
void zorvan_free_shm(void) {
  for (auto &[name, map] : mappings) {
    munmap(map.address, map.bytes);
    shm_unlink(name.c_str());
  }
  mappings.clear();
  for (auto &[name, semaphore] : semaphores)
    zorvan_free_semaphore(semaphore, name.c_str());
  semaphores.clear();
}
