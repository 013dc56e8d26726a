// The host layer on Windows, through the 8-bit ("A") entry points of the
// Win32 API: the program's names are bytes, handed to the system as typed.
//
// Windows already ignores case in names and takes '\' and '/' between
// directories, so names need no translation here. Standard output is the
// raw handle, never the C runtime's stream, whose text mode would turn the
// program's own CR LF into CR CR LF.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "host/native.h"

namespace vorlak {

namespace {

enum class Operation { kOpen, kTransfer };

// GetLastError codes onto the classic file-API codes; any other code is 31,
// the general failure. Most codes already are the classic ones; the others
// are taken to the code that the POSIX host gives for the same cause, so one
// failure shows the same number on either host.
struct ErrorCode {
  DWORD error;
  std::uint16_t code;
};
constexpr ErrorCode kErrorCodes[] = {
    {ERROR_FILE_NOT_FOUND, 2},
    {ERROR_PATH_NOT_FOUND, 3},
    {ERROR_INVALID_DRIVE, 3},
    {ERROR_BAD_PATHNAME, 3},
    {ERROR_DIRECTORY, 3},
    {ERROR_TOO_MANY_OPEN_FILES, 4},
    {ERROR_ACCESS_DENIED, 5},
    {ERROR_WRITE_PROTECT, 5},
    {ERROR_INVALID_HANDLE, 6},
    {ERROR_NOT_ENOUGH_MEMORY, 8},
    {ERROR_OUTOFMEMORY, 8},
    {ERROR_SHARING_VIOLATION, 32},
    {ERROR_LOCK_VIOLATION, 32},
    {ERROR_FILE_EXISTS, 80},
    {ERROR_ALREADY_EXISTS, 80},
    // A name that the file system refuses is EINVAL on Linux as well.
    {ERROR_INVALID_PARAMETER, 87},
    {ERROR_INVALID_NAME, 87},
    // A reader that has gone away, however the pipe reports it.
    {ERROR_BROKEN_PIPE, 109},
    {ERROR_NO_DATA, 109},
    {ERROR_PIPE_NOT_CONNECTED, 109},
    {ERROR_FILENAME_EXCED_RANGE, 206},
};

bool IsDiskFull(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// The program's error number for `error`: the classic code, then the
// program's adjustments. A full disk is 112 when it refuses a new name and
// the general failure elsewhere (a write shows it as the short write it is).
std::uint16_t MapError(DWORD error, Operation operation) {
  if (IsDiskFull(error)) {
    return HostErrorNumber(operation == Operation::kOpen ? 112 : 31);
  }
  for (const ErrorCode& row : kErrorCodes) {
    if (row.error == error) {
      return HostErrorNumber(row.code);
    }
  }
  return HostErrorNumber(31);
}

std::uint16_t LastError(Operation operation) {
  return MapError(GetLastError(), operation);
}

HANDLE Handle(HostFile file) { return reinterpret_cast<HANDLE>(file); }

// The final path of the open `handle` as a drive or UNC path (without the
// "\\?\" in front) into `path`; false where the system gives none.
bool FinalPathOf(HANDLE handle, char* path, DWORD capacity) {
  char full[MAX_PATH * 4];
  DWORD length = GetFinalPathNameByHandleA(handle, full, sizeof full,
                                           FILE_NAME_NORMALIZED);
  if (length == 0 || length >= sizeof full) {
    return false;
  }
  const char* start = full;
  char prefixed[MAX_PATH * 4];
  if (std::strncmp(full, "\\\\?\\UNC\\", 8) == 0) {
    prefixed[0] = '\\';
    prefixed[1] = '\\';
    std::strcpy(prefixed + 2, full + 8);
    start = prefixed;
  } else if (std::strncmp(full, "\\\\?\\", 4) == 0) {
    start = full + 4;
  }
  if (std::strlen(start) >= capacity) {
    return false;
  }
  std::strcpy(path, start);
  return true;
}

// Opens `name` (a file or, with `folder`, a folder) only to ask about it.
HANDLE OpenToAsk(const char* name, bool folder) {
  return CreateFileA(name, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
}

// The letters a to z as capitals, every other byte as it is: the one ASCII
// case fold of this host, since the file system ignores case.
char Folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// True when the first `n` bytes of `a` and `b` are equal ignoring case.
bool SameIgnoringCaseN(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (Folded(a[i]) != Folded(b[i])) {
      return false;
    }
  }
  return true;
}

// Every file is opened for reading and writing, and other processes keep
// full access to it, deletion and renaming included.
std::uint16_t OpenWith(const char* name, DWORD disposition, HostFile* file) {
  HANDLE handle =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *file = kNoFile;
    return LastError(Operation::kOpen);
  }
  *file = reinterpret_cast<HostFile>(handle);
  return 0;
}

std::uint16_t WriteAll(HANDLE handle, const void* data, std::uint32_t size,
                       std::uint32_t* done) {
  *done = 0;
  const char* at = static_cast<const char*>(data);
  while (*done < size) {
    DWORD written = 0;
    if (!WriteFile(handle, at + *done, size - *done, &written, nullptr)) {
      DWORD error = GetLastError();
      *done += written;
      // A full disk shows as the short write it is.
      if (IsDiskFull(error)) {
        return 0;
      }
      return MapError(error, Operation::kTransfer);
    }
    if (written == 0) {
      break;
    }
    *done += written;
  }
  return 0;
}

}  // namespace

void NativePrepareProcess() {
  // The program never waits for the user: a drive without a medium is an
  // error number, not a dialog box. A closed pipe is already a write error
  // on this host, with no signal to turn off.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::size_t NativeGetArgumentText(int /*argc*/, char** /*argv*/, char* text,
                                  std::size_t capacity) {
  // The program's name ends at the first blank or tab outside double
  // quotes, as the system's own parser has it; whatever follows, its
  // separator included, is the argument text, quotes and all.
  const char* line = GetCommandLineA();
  bool quoted = false;
  while (*line != '\0') {
    if (*line == '"') {
      quoted = !quoted;
    } else if (!quoted && (*line == ' ' || *line == '\t')) {
      break;
    }
    ++line;
  }
  std::size_t length = std::strlen(line);
  std::memcpy(text, line, length < capacity ? length : capacity);
  return length;
}

std::uint16_t NativeOpenFile(const char* name, HostFile* file) {
  return OpenWith(name, OPEN_EXISTING, file);
}

std::uint16_t NativeCreateReplacing(const char* name, HostFile* file) {
  // Windows refuses to replace a read-only file. Asking first gives that
  // answer also where the system itself would let the caller through, as
  // Wine does for root.
  DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *file = kNoFile;
    return MapError(ERROR_ACCESS_DENIED, Operation::kOpen);
  }
  std::uint16_t error = OpenWith(name, CREATE_ALWAYS, file);
  // A device or a pipe of that name would take the data somewhere else
  // than into a file of the folder.
  if (error == 0 && GetFileType(Handle(*file)) != FILE_TYPE_DISK) {
    CloseHandle(Handle(*file));
    *file = kNoFile;
    return MapError(ERROR_ACCESS_DENIED, Operation::kOpen);
  }
  return error;
}

namespace {

// The part of `name` after its last '\', '/' or ':'.
const char* LeafOf(const char* name) {
  const char* leaf = name;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/' || *c == ':') {
      leaf = c + 1;
    }
  }
  return leaf;
}

// True where a file has `name` in another spelling than the one given: the
// file system takes it for this name, but it is not this one.
bool SpelledOtherwise(const char* name) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  FindClose(search);
  return std::strcmp(found.cFileName, LeafOf(name)) != 0;
}

// True where `name` is held by something that is not a plain file: a
// directory or a reparse point (a link).
bool HeldByOther(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

}  // namespace

std::uint16_t NativeCreateExact(const char* name, HostFile* file) {
  *file = kNoFile;
  if (SpelledOtherwise(name) || HeldByOther(name)) {
    return MapError(ERROR_FILE_EXISTS, Operation::kOpen);
  }
  std::uint16_t error = OpenWith(name, CREATE_ALWAYS, file);
  if (error == 0 && GetFileType(Handle(*file)) != FILE_TYPE_DISK) {
    CloseHandle(Handle(*file));
    *file = kNoFile;
    return MapError(ERROR_FILE_EXISTS, Operation::kOpen);
  }
  return error;
}

std::uint16_t NativeCopyPermissions(HostFile /*like*/, HostFile /*file*/) {
  // A new file takes the permissions of the folder it is made in, as the
  // library did; there are no mode bits to copy here.
  return 0;
}

std::uint16_t NativeReadBlock(HostFile file, void* data, std::uint32_t size,
                              std::uint32_t* done) {
  *done = 0;
  char* at = static_cast<char*>(data);
  while (*done < size) {
    DWORD got = 0;
    if (!ReadFile(Handle(file), at + *done, size - *done, &got, nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        break;
      }
      return MapError(error, Operation::kTransfer);
    }
    if (got == 0) {
      break;
    }
    *done += got;
  }
  return 0;
}

std::uint16_t NativeWriteBlock(HostFile file, const void* data,
                               std::uint32_t size, std::uint32_t* done) {
  return WriteAll(Handle(file), data, size, done);
}

std::uint16_t NativeSeekFile(HostFile file, std::uint64_t offset) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(Handle(file), position, nullptr, FILE_BEGIN)) {
    return LastError(Operation::kTransfer);
  }
  return 0;
}

std::uint16_t NativeFileSize(HostFile file, std::uint64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(Handle(file), &length)) {
    *size = 0;
    return LastError(Operation::kTransfer);
  }
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

std::uint16_t NativeCloseFile(HostFile file) {
  if (!CloseHandle(Handle(file))) {
    return LastError(Operation::kTransfer);
  }
  return 0;
}

std::uint16_t NativeEraseFile(const char* name) {
  if (!DeleteFileA(name)) {
    return LastError(Operation::kOpen);
  }
  return 0;
}

std::uint16_t NativeEraseExact(const char* name) {
  // The file system takes any spelling for the name; only a file spelled
  // as asked is this one.
  if (SpelledOtherwise(name)) {
    return MapError(ERROR_FILE_EXISTS, Operation::kOpen);
  }
  return NativeEraseFile(name);
}

namespace {

// The piece that a copy moves at a time.
constexpr DWORD kCopyPiece = 64 * 1024;
char CopyBuffer[kCopyPiece];

}  // namespace

std::uint16_t NativeCopyBytes(HostFile from, HostFile to, std::uint64_t size,
                              std::uint64_t* done) {
  *done = 0;
  while (*done < size) {
    DWORD want = size - *done < kCopyPiece ? static_cast<DWORD>(size - *done)
                                           : kCopyPiece;
    DWORD got = 0;
    if (!ReadFile(Handle(from), CopyBuffer, want, &got, nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        return 0;
      }
      return MapError(error, Operation::kTransfer);
    }
    if (got == 0) {
      return 0;
    }
    std::uint32_t put = 0;
    std::uint16_t error = WriteAll(Handle(to), CopyBuffer, got, &put);
    *done += put;
    if (error != 0 || put < got) {
      return error;
    }
  }
  return 0;
}

std::size_t NativeFinalName(const char* name, char* final,
                            std::size_t capacity) {
  // The file's final path and the current folder's; where the file lies
  // elsewhere (a link points there), its full path is the name.
  const char* result = name;
  char file_path[MAX_PATH * 4];
  char here[MAX_PATH * 4];
  HANDLE file = OpenToAsk(name, false);
  HANDLE folder = OpenToAsk(".", true);
  bool known = file != INVALID_HANDLE_VALUE && folder != INVALID_HANDLE_VALUE &&
               FinalPathOf(file, file_path, sizeof file_path) &&
               FinalPathOf(folder, here, sizeof here);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  if (folder != INVALID_HANDLE_VALUE) {
    CloseHandle(folder);
  }
  if (known) {
    const char* leaf = LeafOf(file_path);
    std::size_t length = static_cast<std::size_t>(leaf - file_path);
    std::size_t here_length = std::strlen(here);
    while (here_length > 0 && here[here_length - 1] == '\\') {
      --here_length;
    }
    bool in_here = length > 0 && length - 1 == here_length &&
                   SameIgnoringCaseN(file_path, here, here_length);
    // Here, the name as the folder spells it; elsewhere, the full path.
    result = in_here ? leaf : file_path;
  }
  std::size_t length = std::strlen(result);
  if (length >= capacity) {
    return 0;
  }
  std::memcpy(final, result, length + 1);
  return length;
}

std::uint16_t NativeFindName(const char* name, char* spelled,
                             std::size_t capacity, HostNameKind* kind) {
  *kind = HostNameKind::kNothing;
  std::size_t length = std::strlen(name);
  if (length >= capacity) {
    return MapError(ERROR_FILENAME_EXCED_RANGE, Operation::kOpen);
  }
  std::memcpy(spelled, name, length + 1);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_NO_MORE_FILES
               ? 0
               : MapError(error, Operation::kOpen);
  }
  FindClose(search);
  // The leaf as the folder spells it, where it is the name's own (a
  // pattern's match is not).
  std::size_t folder = static_cast<std::size_t>(LeafOf(name) - name);
  if (std::strlen(found.cFileName) == length - folder &&
      SameIgnoringCaseN(found.cFileName, name + folder, length - folder)) {
    std::memcpy(spelled + folder, found.cFileName, length - folder);
  }
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *kind = HostNameKind::kLink;
  } else if ((found.dwFileAttributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    // Windows lets no one replace a file marked read-only.
    *kind = HostNameKind::kOther;
  } else {
    *kind = HostNameKind::kFile;
  }
  return 0;
}

std::uint16_t NativeRenameFile(const char* from, const char* to) {
  // MoveFileA never replaces an existing target.
  if (!MoveFileA(from, to)) {
    return LastError(Operation::kOpen);
  }
  return 0;
}

std::uint16_t NativeReplaceFile(const char* from, const char* to) {
  // A name that exists only in another spelling takes the spelling asked
  // for first, so that the file ends under `to` as spelled, as a plain
  // rename onto a missing name would leave it, on every file system.
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(to, &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    const char* leaf = LeafOf(to);
    std::size_t folder = static_cast<std::size_t>(leaf - to);
    char existing[MAX_PATH * 2];
    if (std::strcmp(found.cFileName, leaf) != 0 &&
        std::strlen(found.cFileName) == std::strlen(leaf) &&
        SameIgnoringCaseN(found.cFileName, leaf, std::strlen(leaf)) &&
        folder + std::strlen(found.cFileName) < sizeof existing) {
      std::memcpy(existing, to, folder);
      std::strcpy(existing + folder, found.cFileName);
      if (!MoveFileA(existing, to)) {
        return LastError(Operation::kOpen);
      }
    }
  }
  // Write-through: the call returns once the rename is on the disk, which
  // on POSIX the flush of the folder sees to. A file that is open cannot be
  // renamed over; a handle held for a moment (another run asking where the
  // library lies before it waits for the lock, a virus scanner) is waited
  // out for a second, one held for longer refuses the rename.
  constexpr int kTries = 50;
  constexpr DWORD kPauseMs = 20;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExA(from, to,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == kTries) {
      return MapError(error, Operation::kOpen);
    }
    Sleep(kPauseMs);
  }
}

std::uint16_t NativeLinkFile(const char* from, const char* to) {
  if (!CreateHardLinkA(to, from, nullptr)) {
    return LastError(Operation::kOpen);
  }
  return 0;
}

std::uint16_t NativeFlushFile(HostFile file) {
  if (!FlushFileBuffers(Handle(file))) {
    return LastError(Operation::kTransfer);
  }
  return 0;
}

std::uint16_t NativeFlushFolder(const char*) {
  // Folders cannot be flushed here; NativeReplaceFile writes its rename
  // through.
  return 0;
}

std::uint16_t NativeNamesFile(const char* name, HostFile file) {
  // The file system takes any spelling for the name; only a file spelled
  // as asked is the one meant.
  if (SpelledOtherwise(name)) {
    return MapError(ERROR_FILE_NOT_FOUND, Operation::kOpen);
  }
  BY_HANDLE_FILE_INFORMATION b;
  if (!GetFileInformationByHandle(Handle(file), &b)) {
    return LastError(Operation::kTransfer);
  }
  // Opened as a folder would be, so that a folder of the name is asked
  // about too rather than refused.
  HANDLE named = OpenToAsk(name, true);
  if (named == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return MapError(
        error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error,
        Operation::kOpen);
  }
  BY_HANDLE_FILE_INFORMATION a;
  bool asked = GetFileInformationByHandle(named, &a);
  DWORD error = GetLastError();
  CloseHandle(named);
  if (!asked) {
    return MapError(error, Operation::kTransfer);
  }
  bool same = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
              a.nFileIndexHigh == b.nFileIndexHigh &&
              a.nFileIndexLow == b.nFileIndexLow;
  return same ? 0 : MapError(ERROR_FILE_NOT_FOUND, Operation::kOpen);
}

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Appends `value` as `digits` hexadecimal digits.
void PutHex(char* name, std::size_t* at, std::uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    name[(*at)++] = kDigits[(value >> shift) & 15];
  }
}

// The lock's name: one named mutex per folder, from the folder's identity,
// the serial number of its volume and its file ID, which every name of the
// folder shares (drive letters, subst, UNC paths, short names). Where the
// file system gives no file ID, the folder's full path, upper-cased (the
// file system ignores case) and hashed, stands in.
bool LockName(const char* folder_name, char* name, std::size_t capacity) {
  static const char kPrefix[] = "Global\\vorlak-folder-";
  std::size_t at = sizeof kPrefix - 1;
  if (capacity < at + 8 + 1 + 16 + 1) {
    return false;
  }
  std::memcpy(name, kPrefix, at);
  HANDLE folder = OpenToAsk(folder_name, true);
  BY_HANDLE_FILE_INFORMATION info;
  bool identified = folder != INVALID_HANDLE_VALUE &&
                    GetFileInformationByHandle(folder, &info) &&
                    (info.nFileIndexHigh | info.nFileIndexLow) != 0;
  if (folder != INVALID_HANDLE_VALUE) {
    CloseHandle(folder);
  }
  if (identified) {
    PutHex(name, &at, info.dwVolumeSerialNumber, 8);
    name[at++] = '-';
    PutHex(name, &at,
           (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 16);
    name[at] = '\0';
    return true;
  }
  char path[4096];
  DWORD length = GetFullPathNameA(folder_name, sizeof path, path, nullptr);
  if (length == 0 || length >= sizeof path) {
    return false;
  }
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (DWORD i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(Folded(path[i]));
    if (c == '/') {
      c = '\\';
    }
    hash = (hash ^ c) * 1099511628211ull;
  }
  std::memcpy(name + at, "path-", 5);
  at += 5;
  PutHex(name, &at, hash, 16);
  name[at] = '\0';
  return true;
}

}  // namespace

namespace {

// The folder that holds the file `name` finally refers to, where a link
// may have taken it elsewhere: its path, with the separator at its end; for
// a name that no file has yet, the folder of the name itself.
bool FolderOf(const char* name, char* folder, std::size_t capacity) {
  char path[MAX_PATH * 4];
  HANDLE file = OpenToAsk(name, false);
  bool found =
      file != INVALID_HANDLE_VALUE && FinalPathOf(file, path, sizeof path);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  const char* source = found ? path : name;
  std::size_t length = static_cast<std::size_t>(LeafOf(source) - source);
  if (length == 0) {
    source = ".\\";
    length = 2;
  }
  if (length >= capacity) {
    return false;
  }
  std::memcpy(folder, source, length);
  folder[length] = '\0';
  return true;
}

}  // namespace

std::uint16_t NativeLockFile(const char* name, const char* unless,
                             std::uint32_t wait_ms, HostFile* lock) {
  *lock = kNoFile;
  const bool create = unless != nullptr;
  // A named mutex rather than a lock on the file: nothing is created on
  // the disk, a waiting run holds no file open (a file held open would
  // refuse the holder's rename over it), and a mutex whose owner ended,
  // however it ended, is handed to the next waiter as abandoned, which is
  // as good as released.
  char lock_name[80];
  char folder[MAX_PATH * 4];
  if (!FolderOf(name, folder, sizeof folder) ||
      !LockName(folder, lock_name, sizeof lock_name)) {
    return MapError(ERROR_FILENAME_EXCED_RANGE, Operation::kOpen);
  }
  HANDLE mutex = CreateMutexA(nullptr, FALSE, lock_name);
  if (mutex == nullptr) {
    return LastError(Operation::kOpen);
  }
  DWORD waited = WaitForSingleObject(
      mutex, wait_ms == kHostWaitForever ? INFINITE : wait_ms);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    DWORD error = GetLastError();
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? kHostLockBusy
                                  : MapError(error, Operation::kTransfer);
  }
  // Held: the file is asked for only now, so that it is the one that the
  // last holder left.
  std::uint16_t error = 0;
  if (create && GetFileAttributesA(unless) != INVALID_FILE_ATTRIBUTES) {
    // The new library's lock counts only while there is no library.
    error = MapError(ERROR_FILE_NOT_FOUND, Operation::kOpen);
  } else if (create && (SpelledOtherwise(name) || HeldByOther(name))) {
    error = MapError(ERROR_FILE_EXISTS, Operation::kOpen);
  } else if (!create) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = LastError(Operation::kOpen);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = MapError(ERROR_ACCESS_DENIED, Operation::kOpen);
    }
  }
  // A new library's file is made by the lock's holder (HostCreateExact),
  // not here: the mutex is the lock, and a file made here would be left
  // behind where that create fails.
  if (error != 0) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return error;
  }
  *lock = reinterpret_cast<HostFile>(mutex);
  return 0;
}

std::uint16_t NativeUnlockFile(HostFile lock) {
  ReleaseMutex(Handle(lock));
  if (!CloseHandle(Handle(lock))) {
    return LastError(Operation::kTransfer);
  }
  return 0;
}

std::uint16_t NativeWriteStdout(const void* data, std::uint32_t size,
                                std::uint32_t* done) {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    // No standard output at all, as for a closed descriptor 1 on POSIX.
    *done = 0;
    return MapError(ERROR_INVALID_HANDLE, Operation::kTransfer);
  }
  return WriteAll(handle, data, size, done);
}

std::uint16_t NativeWriteStderr(const void* data, std::uint32_t size,
                                std::uint32_t* done) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    *done = 0;
    return MapError(ERROR_INVALID_HANDLE, Operation::kTransfer);
  }
  return WriteAll(handle, data, size, done);
}

bool NativeStdoutIsCharDevice() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR;
}

void* NativeTakeMemory(std::size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

void NativeReleaseMemory(void* block) { std::free(block); }

[[noreturn]] void NativeExit(int status) {
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace vorlak
