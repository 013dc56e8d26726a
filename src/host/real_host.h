// The platform's real host routines under a namespace of their own,
// vorlak_real_host, for the fault host to forward to. The test build
// compiles host_posix.cc or host_win32.cc a second time with the macro
// `vorlak` defined as vorlak_real_host (see vorlak_real_host in the
// top-level CMakeLists.txt), so that each routine of that file becomes
// vorlak_real_host::HostOpen and so on, beside the fault host's own
// vorlak::HostOpen. This header declares them by reading host.h again under
// the same macro; the usual names stay declared as well.
#ifndef VORLAK_HOST_REAL_HOST_H_
#define VORLAK_HOST_REAL_HOST_H_

#include "host/host.h"

#undef VORLAK_HOST_HOST_H_
#define vorlak vorlak_real_host
#include "host/host.h"  // NOLINT(build/include): read a second time, renamed
#undef vorlak

#endif  // VORLAK_HOST_REAL_HOST_H_
