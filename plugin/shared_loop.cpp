// The agreement that ends a loop over this process's share of the items
// (see shared_loop.h).
#include "shared_loop.h"

#include "petsc_helpers.h"

#include <climits>

namespace {

// The loop this process is inside, which its teardown joins.
vexa_shared_loop *loop_in_flight = nullptr;

}  // namespace

vexa_shared_loop::vexa_shared_loop() {
  if (zorvan.nprocs == 1)
    return;
  depth_ = zorvan.error.size();
  loop_in_flight = this;
}

vexa_shared_loop::~vexa_shared_loop() {
  if (loop_in_flight == this)
    loop_in_flight = nullptr;
}

bool vexa_shared_loop::failed(int item, int result) {
  if (result == 0)
    return false;
  if (zorvan.nprocs > 1) {
    failed_at_ = item;
    if (zorvan.error.size() > depth_)
      zorvan.error.resize(depth_);
  }
  return true;
}

int vexa_shared_loop::agree(int *first, bool *stopped) {
  loop_in_flight = nullptr;
  int value[2] = {failed_at_ >= 0 ? failed_at_ : INT_MAX, stop_ ? -1 : 0};
  VEXA_PETSC(MPI_Allreduce(MPI_IN_PLACE, value, 2, MPI_INT, MPI_MIN, PETSC_COMM_WORLD));
  *first = value[0] == INT_MAX ? -1 : value[0];
  *stopped = value[1] != 0;
  return 0;
}

void vexa_shared_loop::abandon() {
  if (zorvan_signal_pending())
    stop_ = true;
  else
    failed_at_ = current_;
  int first = -1;
  bool stopped = false;
  agree(&first, &stopped);
}

void vexa_shared_loop_abandon(void) {
  if (loop_in_flight != nullptr)
    loop_in_flight->abandon();
}
