#include "support/memory.h"

#include <new>

#include "front/fatal.h"

namespace vorlak {

std::uint8_t* TakeMemory(std::size_t size) {
  // Never the throwing form: exceptions are off, and an exhausted heap is the
  // run-time error of the fatal stop, not an abort.
  std::uint8_t* block = new (std::nothrow) std::uint8_t[size == 0 ? 1 : size];
  if (block == nullptr) {
    RunError(203);
  }
  return block;
}

void ReleaseMemory(std::uint8_t* block) { delete[] block; }

}  // namespace vorlak
