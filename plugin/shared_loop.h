// A loop over this process's share of a mesh's items (its elements, or
// the texts and elements of the conditions it applies at its own nodes)
// that every process leaves together.
//
// On several processes each works its own share, so an input expression
// that fails at one item fails on one process alone: the NaN and GSL
// policies end that process from inside the evaluation, while the others
// go on to wait for it in the next collective call (the assembly of K,
// the sums of a recovery). Such a loop is therefore left only through an
// agreement that every process joins once: after its last item, after an
// item that failed, or from the teardown of a process that the policies
// or a signal end in the middle of an item (vexa_shared_loop_abandon).
// The processes learn the first item, in the order all of them number the
// items (mesh order), at which any of them failed, and those still
// running all work that item again: they meet its error together, as on
// one process, report it once and end in order.
#pragma once

#include "vexa.h"

#include <cstddef>

class vexa_shared_loop {
 public:
  vexa_shared_loop();
  vexa_shared_loop(const vexa_shared_loop &) = delete;
  vexa_shared_loop &operator=(const vexa_shared_loop &) = delete;
  ~vexa_shared_loop();

  void working(int item) { current_ = item; }

  // Whether item, just worked with this result, failed. On several
  // processes its messages go: the item is worked again after the
  // agreement, by every process.
  bool failed(int item, int result);

  // The agreement: *first is the first item that failed on any process,
  // or -1; *stopped, whether a process was stopped by a signal.
  int agree(int *first, bool *stopped);

  // From the teardown of a process ended inside the loop.
  void abandon();

 private:
  std::size_t depth_ = 0;
  int current_ = -1;
  int failed_at_ = -1;
  bool stop_ = false;
};

// After the loop on several processes: carries on (0 and *go_on, nothing
// failed), or makes every process still running meet the first failure
// or the signal that stopped another. redo(item) works that item again
// and returns -1 with its messages on the stack (its own error, or that
// the item failed on another process but not on this one).
template <typename Redo>
int vexa_after_shared_loop(vexa_shared_loop &loop, Redo redo, bool *go_on) {
  *go_on = false;
  int first = -1;
  bool stopped = false;
  if (int code = loop.agree(&first, &stopped); code != 0)
    return code;
  if (first >= 0)
    return redo(first) != 0 ? -1 : zorvan_push_error_message("a process failed where this one did not");
  if (stopped) {
    zorvan_check_signal();
    return zorvan_push_error_message("another process was stopped by a signal");
  }
  *go_on = true;
  return 0;
}

// The same for a loop over a mesh's elements: work(element) is the loop's
// work on one element.
template <typename Work>
int vexa_after_shared_element_loop(vexa_shared_loop &loop, mesh_t *mesh, Work work, bool *go_on) {
  const auto redo = [mesh, &work](int e) {
    if (work(&mesh->element[e]) != 0)
      return -1;
    return zorvan_push_error_message("element %d failed on another process but not on this one",
                                     mesh->element[e].tag);
  };
  return vexa_after_shared_loop(loop, redo, go_on);
}
