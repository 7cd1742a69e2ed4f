// Counts heap allocations by replacing the global operator new, so that a
// benchmark can show a hot loop allocates nothing. Include it in exactly one
// source file of a benchmark program.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

inline std::size_t heap_allocations = 0;

void *operator new(std::size_t size) {
  heap_allocations++;
  if (void *memory = std::malloc(size != 0 ? size : 1))
    return memory;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
