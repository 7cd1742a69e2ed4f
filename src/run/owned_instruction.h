// An instruction whose argument record belongs to it: the record is
// destroyed with the instruction list at teardown.
#pragma once

#include "zorvan_internal.h"

#include <memory>

template <typename Record>
instruction_t *zorvan_define_owned_instruction(int (*routine)(void *), std::unique_ptr<Record> record) {
  instruction_t *instruction = zorvan_define_instruction(routine, record.release());
  instruction->argument_allocated = 1;
  instruction->destroy_argument = [](void *argument) { delete static_cast<Record *>(argument); };
  return instruction;
}
