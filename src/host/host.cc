// The shipped program's host: every routine is the operating system's own
// (host/native.h), with nothing in between: each HostX of the list
// host/host_calls.def hands its call to NativeX.
#include "host/host.h"

#include "host/native.h"

namespace vorlak {

#define VORLAK_HOST_CALL(result, name, parameters, arguments) \
  result Host##name parameters { return Native##name arguments; }
#include "host/host_calls.def"

// A POSIX parent that uses wait sees the low 8 bits, so 256 would look like 0.
[[noreturn]] void HostExit(int status) { NativeExit(status); }

}  // namespace vorlak
