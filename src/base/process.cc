#include "base/process.h"

#include "host/host.h"

namespace vorlak {

void PrepareProcess() { HostInit(); }

std::size_t GetArgumentText(int argc, char** argv, char* text,
                            std::size_t capacity) {
  return HostArgumentText(argc, argv, text, capacity);
}

}  // namespace vorlak
