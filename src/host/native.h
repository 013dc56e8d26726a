// The host routines as the operating system carries them out: each
// NativeX does exactly what HostX in host/host.h promises, with the same
// arguments and results. The POSIX host's files (posix_host.h) or
// host_win32.cc define them.
//
// The program never calls these. host.cc makes them the program's host,
// one to one; a test build links another host in its place, which calls
// them in turn (tests/fault_host). So every host routine has one
// definition per operating system, and these names find it. The list of
// routines is host/host_calls.def.
#ifndef VORLAK_HOST_NATIVE_H_
#define VORLAK_HOST_NATIVE_H_

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace vorlak {

#define VORLAK_HOST_CALL(result, name, parameters, arguments) \
  result Native##name parameters;
#include "host/host_calls.def"

[[noreturn]] void NativeExit(int status);

}  // namespace vorlak

#endif  // VORLAK_HOST_NATIVE_H_
