/*
 * Turns a null block from the host's allocator into a run error, so callers of TakeMemory need no
 * null check.
 */
#include "support/memory.h"

#include "base/errors.h"
#include "base/fatal.h"
#include "host/host.h"

namespace vorlak {

std::uint8_t* TakeMemory(std::size_t size) {
  void* block = HostTakeMemory(size);
  if (block == nullptr) {
    RunError(kErrorOutOfMemory);
  }
  return static_cast<std::uint8_t*>(block);
}

void ReleaseMemory(std::uint8_t* block) { HostReleaseMemory(block); }

}  // namespace vorlak
