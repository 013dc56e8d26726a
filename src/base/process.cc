/*
 * Forwards both calls unchanged to the host layer, so callers need not include host/host.h.
 */
#include "base/process.h"

#include "host/host.h"

namespace vorlak {

void PrepareProcess() { HostPrepareProcess(); }

std::size_t GetArgumentText(int argc, char** argv, char* text,
                            std::size_t capacity) {
  return HostGetArgumentText(argc, argv, text, capacity);
}

}  // namespace vorlak
