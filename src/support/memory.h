// Heap blocks for the program's buffers.
#ifndef VORLAK_SUPPORT_MEMORY_H_
#define VORLAK_SUPPORT_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace vorlak {

// Takes `size` bytes (contents undefined) from the heap. Stops the run with
// error 203 when the heap cannot supply them.
std::uint8_t* TakeMemory(std::size_t size);

// Gives back a block from TakeMemory; nullptr is ignored.
void ReleaseMemory(std::uint8_t* block);

}  // namespace vorlak

#endif  // VORLAK_SUPPORT_MEMORY_H_
