// The names a run made in the system (shared-memory objects, semaphores)
// and its scratch directories, kept where a signal handler can reach them.
//
// The orderly teardown removes them one by one. A run that ends at once (a
// second signal, a crash) has no teardown: its handler removes what is
// listed here with async-signal-safe calls only (unlink, openat,
// getdents64, unlinkat), walking a list that it never changes nor frees.
#include "zorvan_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace {

struct leftover {
  int kind = 0;
  // The process that made it: a daughter forked from it leaves it alone.
  pid_t owner = 0;
  volatile std::sig_atomic_t active = 0;
  leftover *next = nullptr;
  std::string name;  // written before the node is published, never after
};

// Nodes are only ever prepended, and never freed: a handler that
// interrupts a change sees either the old head or the new one, whole.
std::atomic<leftover *> head{nullptr};

leftover *find(int kind, const char *name) {
  pid_t self = getpid();
  for (leftover *node = head.load(std::memory_order_acquire); node != nullptr; node = node->next)
    if (node->kind == kind && node->owner == self && node->name == name)
      return node;
  return nullptr;
}

// A scratch directory is a few levels deep (the numerical library's
// session files); deeper ones are left rather than risk the handler's
// stack.
constexpr int deepest_directory = 16;

bool is_dot_or_dot_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes the directory `name` under the descriptor `parent`, and all it
// holds. Entries are read again from the start until a pass removes
// nothing, as removing while reading may make the reader skip some.
void remove_tree_at(int parent, const char *name, int depth) {
  if (depth > deepest_directory)
    return;
  int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) {
    unlinkat(parent, name, AT_REMOVEDIR);
    return;
  }
  alignas(8) char buffer[2048];
  for (bool removed = true; removed;) {
    removed = false;
    lseek(directory, 0, SEEK_SET);
    for (ssize_t length; (length = getdents64(directory, buffer, sizeof(buffer))) > 0;) {
      for (ssize_t offset = 0; offset < length;) {
        auto *entry = reinterpret_cast<struct dirent64 *>(buffer + offset);
        offset += entry->d_reclen;
        if (is_dot_or_dot_dot(entry->d_name))
          continue;
        if (unlinkat(directory, entry->d_name, 0) == 0) {
          removed = true;
          continue;
        }
        if (errno == EISDIR || errno == EPERM) {
          remove_tree_at(directory, entry->d_name, depth + 1);
          removed = true;
        }
      }
    }
  }
  close(directory);
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void zorvan_track_leftover(int kind, const char *name) {
  if (leftover *known = find(kind, name); known != nullptr) {
    known->active = 1;
    return;
  }
  auto *node = new leftover;
  node->kind = kind;
  node->owner = getpid();
  node->name = name;
  node->active = 1;
  node->next = head.load(std::memory_order_relaxed);
  head.store(node, std::memory_order_release);
}

void zorvan_forget_leftover(int kind, const char *name) {
  if (leftover *known = find(kind, name); known != nullptr)
    known->active = 0;
}

void zorvan_remove_leftovers(void) {
  pid_t self = getpid();
  for (leftover *node = head.load(std::memory_order_acquire); node != nullptr; node = node->next) {
    if (!node->active || node->owner != self)
      continue;
    node->active = 0;
    // Both only form the object's path in a buffer of their own and
    // unlink it.
    const char *name = node->name.c_str();
    if (node->kind == ZORVAN_LEFTOVER_SHM)
      shm_unlink(name);
    else if (node->kind == ZORVAN_LEFTOVER_SEMAPHORE)
      sem_unlink(name);
    else if (node->kind == ZORVAN_LEFTOVER_DIRECTORY)
      remove_tree_at(AT_FDCWD, name, 0);
  }
}
