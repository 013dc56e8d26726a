// The shipped program's host: every routine is the operating system's own
// (host/native.h), with nothing in between.
#include "host/host.h"

#include "host/native.h"

namespace vorlak {

void HostPrepareProcess() { NativePrepareProcess(); }

std::size_t HostGetArgumentText(int argc, char** argv, char* text,
                                std::size_t capacity) {
  return NativeGetArgumentText(argc, argv, text, capacity);
}

std::uint16_t HostOpenFile(const char* name, HostFile* file) {
  return NativeOpenFile(name, file);
}

std::uint16_t HostCreateReplacing(const char* name, HostFile* file) {
  return NativeCreateReplacing(name, file);
}

std::uint16_t HostCreateExact(const char* name, HostFile* file) {
  return NativeCreateExact(name, file);
}

std::uint16_t HostCopyPermissions(HostFile like, HostFile file) {
  return NativeCopyPermissions(like, file);
}

std::uint16_t HostReadBlock(HostFile file, void* data, std::uint32_t size,
                            std::uint32_t* done) {
  return NativeReadBlock(file, data, size, done);
}

std::uint16_t HostWriteBlock(HostFile file, const void* data,
                             std::uint32_t size, std::uint32_t* done) {
  return NativeWriteBlock(file, data, size, done);
}

std::uint16_t HostSeekFile(HostFile file, std::uint64_t offset) {
  return NativeSeekFile(file, offset);
}

std::uint16_t HostFileSize(HostFile file, std::uint64_t* size) {
  return NativeFileSize(file, size);
}

std::uint16_t HostCloseFile(HostFile file) { return NativeCloseFile(file); }

std::uint16_t HostEraseFile(const char* name) { return NativeEraseFile(name); }

std::uint16_t HostEraseExact(const char* name) {
  return NativeEraseExact(name);
}

std::uint16_t HostCopyBytes(HostFile from, HostFile to, std::uint64_t size,
                            std::uint64_t* done) {
  return NativeCopyBytes(from, to, size, done);
}

std::size_t HostFinalName(const char* name, char* final, std::size_t capacity) {
  return NativeFinalName(name, final, capacity);
}

std::uint16_t HostFindName(const char* name, char* spelled,
                           std::size_t capacity, HostNameKind* kind) {
  return NativeFindName(name, spelled, capacity, kind);
}

std::uint16_t HostRenameFile(const char* from, const char* to) {
  return NativeRenameFile(from, to);
}

std::uint16_t HostReplaceFile(const char* from, const char* to) {
  return NativeReplaceFile(from, to);
}

std::uint16_t HostLinkFile(const char* from, const char* to) {
  return NativeLinkFile(from, to);
}

std::uint16_t HostFlushFile(HostFile file) { return NativeFlushFile(file); }

std::uint16_t HostFlushFolder(const char* name) {
  return NativeFlushFolder(name);
}

std::uint16_t HostNamesFile(const char* name, HostFile file) {
  return NativeNamesFile(name, file);
}

std::uint16_t HostLockFile(const char* name, const char* unless,
                           std::uint32_t wait_ms, HostFile* lock) {
  return NativeLockFile(name, unless, wait_ms, lock);
}

std::uint16_t HostUnlockFile(HostFile lock) { return NativeUnlockFile(lock); }

std::uint16_t HostWriteStdout(const void* data, std::uint32_t size,
                              std::uint32_t* done) {
  return NativeWriteStdout(data, size, done);
}

std::uint16_t HostWriteStderr(const void* data, std::uint32_t size,
                              std::uint32_t* done) {
  return NativeWriteStderr(data, size, done);
}

bool HostStdoutIsCharDevice() { return NativeStdoutIsCharDevice(); }

void* HostTakeMemory(std::size_t size) { return NativeTakeMemory(size); }

void HostReleaseMemory(void* block) { NativeReleaseMemory(block); }

[[noreturn]] void HostExit(int status) { NativeExit(status); }

}  // namespace vorlak
