// The host routines as the operating system carries them out: each
// NativeX does exactly what HostX in host/host.h promises, with the same
// arguments and results. host_posix.cc or host_win32.cc defines them.
//
// The program never calls these. host.cc makes them the program's host,
// one to one; a test build links another host in its place, which calls
// them in turn (tests/fault_host). So every host routine has one
// definition per operating system, and these names find it.
#ifndef VORLAK_HOST_NATIVE_H_
#define VORLAK_HOST_NATIVE_H_

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace vorlak {

void NativePrepareProcess();
std::size_t NativeGetArgumentText(int argc, char** argv, char* text,
                                  std::size_t capacity);
std::uint16_t NativeOpenFile(const char* name, HostFile* file);
std::uint16_t NativeCreateReplacing(const char* name, HostFile* file);
std::uint16_t NativeCreateExact(const char* name, HostFile* file);
std::uint16_t NativeCopyPermissions(HostFile like, HostFile file);
std::uint16_t NativeReadBlock(HostFile file, void* data, std::uint32_t size,
                              std::uint32_t* done);
std::uint16_t NativeWriteBlock(HostFile file, const void* data,
                               std::uint32_t size, std::uint32_t* done);
std::uint16_t NativeSeekFile(HostFile file, std::uint64_t offset);
std::uint16_t NativeFileSize(HostFile file, std::uint64_t* size);
std::uint16_t NativeCloseFile(HostFile file);
std::uint16_t NativeEraseFile(const char* name);
std::uint16_t NativeEraseExact(const char* name);
std::uint16_t NativeCopyBytes(HostFile from, HostFile to, std::uint64_t size,
                              std::uint64_t* done);
std::size_t NativeFinalName(const char* name, char* final,
                            std::size_t capacity);
std::uint16_t NativeFindName(const char* name, char* spelled,
                             std::size_t capacity, HostNameKind* kind);
std::uint16_t NativeRenameFile(const char* from, const char* to);
std::uint16_t NativeReplaceFile(const char* from, const char* to);
std::uint16_t NativeLinkFile(const char* from, const char* to);
std::uint16_t NativeFlushFile(HostFile file);
std::uint16_t NativeFlushFolder(const char* name);
std::uint16_t NativeNamesFile(const char* name, HostFile file);
std::uint16_t NativeLockFile(const char* name, const char* unless,
                             std::uint32_t wait_ms, HostFile* lock);
std::uint16_t NativeUnlockFile(HostFile lock);
std::uint16_t NativeWriteStdout(const void* data, std::uint32_t size,
                                std::uint32_t* done);
std::uint16_t NativeWriteStderr(const void* data, std::uint32_t size,
                                std::uint32_t* done);
bool NativeStdoutIsCharDevice();
void* NativeTakeMemory(std::size_t size);
void NativeReleaseMemory(void* block);
[[noreturn]] void NativeExit(int status);

}  // namespace vorlak

#endif  // VORLAK_HOST_NATIVE_H_
