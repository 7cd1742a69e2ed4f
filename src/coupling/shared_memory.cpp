// Named POSIX shared-memory objects and semaphores, through which a run
// exchanges values with other processes (READ, WRITE, SEMAPHORE).
//
// Objects are created readable and writable by their owner only: the
// values exchanged are the user's, and nobody else on the machine should
// read or inject them. A name that exists already was made by someone
// else: it is used only when it is the same user's and closed to everybody
// else, so another user can neither pre-create a name to read what the run
// writes nor have the run remove an object of theirs. The process's
// file-creation mask is never touched, so files written later keep the
// user's own.
#include "zorvan_internal.h"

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

// An existing object is opened without creating it (the name might have
// gone since), then judged by what the descriptor shows.
int open_existing_object(const char *name) {
  int fd = shm_open(name, O_RDWR, 0);
  if (fd < 0)
    return fd;
  struct stat status = {};
  if (fstat(fd, &status) != 0)
    fatal_system_error("opening", name);
  if (zorvan_check_foreign_object("shared memory object", name, status.st_uid, status.st_mode) != 0) {
    close(fd);
    zorvan_runtime_error();
  }
  return fd;
}

// A named semaphore has no descriptor to look at: its owner and mode are
// those of the file that holds it (glibc keeps it as /dev/shm/sem.NAME),
// opened without following a link and judged by the descriptor. 1: it is
// gone (made and removed by someone else meanwhile).
int check_existing_semaphore(const char *name) {
  const std::string path = std::string("/dev/shm/sem.") + (name[0] == '/' ? name + 1 : name);
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT)
    return 1;
  if (fd < 0)
    return zorvan_push_error_message("'%s' opening semaphore '%s'", std::strerror(errno), name);
  struct stat status = {};
  int checked = fstat(fd, &status);
  close(fd);
  if (checked != 0)
    return zorvan_push_error_message("'%s' opening semaphore '%s'", std::strerror(errno), name);
  return zorvan_check_foreign_object("semaphore", name, status.st_uid, status.st_mode);
}

// Creates the semaphore, or opens the existing one once it passed the
// check; in a shared sticky directory only its owner can replace it after
// that. A name that keeps appearing and vanishing is given up on.
sem_t *open_semaphore(const char *name) {
  for (int attempt = 0; attempt < 3; attempt++) {
    sem_t *semaphore = sem_open(name, O_CREAT | O_EXCL, owner_only, 0);
    if (semaphore != SEM_FAILED || errno != EEXIST)
      return semaphore;
    int existing = check_existing_semaphore(name);
    if (existing < 0)
      return nullptr;
    if (existing == 0)
      return sem_open(name, 0);
  }
  errno = EEXIST;
  return SEM_FAILED;
}

}  // namespace

int zorvan_check_foreign_object(const char *what, const char *name, uid_t owner, mode_t mode) {
  if (owner == geteuid() && (mode & 077) == 0)
    return 0;
  return zorvan_push_error_message("%s '%s' exists already, owned by uid %d with mode %04o: it is used only when it "
                                   "is the same user's and closed to everybody else (mode 0600)",
                                   what, name, static_cast<int>(owner), static_cast<unsigned>(mode & 07777));
}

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

  // Made here, or there already (and then checked); a name that vanishes
  // between the two is tried again.
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
    fd = shm_open(name, O_CREAT | O_EXCL | O_RDWR, owner_only);
    if (fd < 0 && errno == EEXIST)
      fd = open_existing_object(name);
    if (fd < 0 && errno != ENOENT)
      break;
  }
  if (fd < 0)
    fatal_system_error("opening", name);
  size_object(fd, name, bytes);
  void *address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED)
    fatal_system_error("maping", name);
  close(fd);
  mappings[name] = {address, bytes};
  zorvan_track_leftover(ZORVAN_LEFTOVER_SHM, name);
  return address;
}

sem_t *zorvan_get_semaphore(const char *name) {
  if (auto known = semaphores.find(name); known != semaphores.end())
    return known->second;
  sem_t *semaphore = open_semaphore(name);
  if (semaphore == nullptr)
    return nullptr;
  if (semaphore == SEM_FAILED) {
    zorvan_push_error_message("'%s' opening semaphore '%s'", std::strerror(errno), name);
    return nullptr;
  }
  semaphores[name] = semaphore;
  zorvan_track_leftover(ZORVAN_LEFTOVER_SEMAPHORE, name);
  return semaphore;
}

void zorvan_free_semaphore(sem_t *semaphore, const char *name) {
  sem_close(semaphore);
  sem_unlink(name);
  zorvan_forget_leftover(ZORVAN_LEFTOVER_SEMAPHORE, name);
}

// A process that still has the names open keeps using them; only the names
// disappear.
void zorvan_free_shm(void) {
  for (auto &[name, map] : mappings) {
    munmap(map.address, map.bytes);
    shm_unlink(name.c_str());
    zorvan_forget_leftover(ZORVAN_LEFTOVER_SHM, name.c_str());
  }
  mappings.clear();
  for (auto &[name, semaphore] : semaphores)
    zorvan_free_semaphore(semaphore, name.c_str());
  semaphores.clear();
}
