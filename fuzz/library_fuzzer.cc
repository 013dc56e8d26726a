// Runs one whole vorlak command in-process on a library taken from the
// input, in a private folder, and traps when the run breaks a promise:
//   - it reads or writes out of bounds, hangs or crashes (the sanitizers
//     and libFuzzer see to that);
//   - a fatal stop does not end standard output with the 33-character
//     error line whose number gives the exit status;
//   - after a fatal stop the library no longer holds what it held: the same
//     bytes, or for ADD the same bytes followed by an unreferenced tail;
//     and a library created by the run is absent or zeros;
//   - a run that ends normally leaves no loadable library.
//
// Input layout (missing bytes count as 0):
//   0      command: bits 0-2 pick LIST ADD DEL EXTRACT SHOW SLIDESHOW
//          TOBMP HELP; bit 3 writes the word in small letters
//   1      argument length, modulo 32
//   2...   the argument, one byte per character, each mapped into
//          kAlphabet (no directory separators, so nothing leaves the
//          folder)
//   next   picture: the file ADD finds under the argument's name holds
//          11138 bytes made from this seed, or 11137 when bit 7 is set
//   next   files: bit 0 set = no resource.002 (the start-up creates one);
//          bit 1 set = a resource.bak, a copy of the library, is present
//   rest   the bytes of resource.002
//
// The fatal stop's process exit becomes a longjmp back here (SetFatalEscape).
// Nothing on the way owns a destructor; what a command held when it stopped
// (heap blocks, open files) is given back after each input, as the end of
// the process gives it back in the real program.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/output.h"
#include "front/run.h"
#include "host/host.h"
#include "library/index.h"
#include "support/memory.h"

namespace vorlak {

// The blocks taken and not yet given back.
std::vector<std::uint8_t*>& HeldBlocks() {
  static std::vector<std::uint8_t*>* blocks = new std::vector<std::uint8_t*>();
  return *blocks;
}

// The fuzzer's own heap helpers, linked in place of support/memory.cc (an
// archive member is only pulled in for symbols still missing): the same
// contract, and they remember the blocks a command holds.
std::uint8_t* TakeMemory(std::size_t size) {
  std::uint8_t* block = new (std::nothrow) std::uint8_t[size == 0 ? 1 : size];
  if (block == nullptr) {
    RunError(203);
  }
  HeldBlocks().push_back(block);
  return block;
}

void ReleaseMemory(std::uint8_t* block) {
  if (block == nullptr) {
    return;
  }
  std::vector<std::uint8_t*>& held = HeldBlocks();
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (held[i] == block) {
      held[i] = held.back();
      held.pop_back();
      break;
    }
  }
  delete[] block;
}

}  // namespace vorlak

namespace {

const char* const kWords[] = {"LIST", "ADD",       "DEL",   "EXTRACT",
                              "SHOW", "SLIDESHOW", "TOBMP", "HELP"};
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
constexpr std::size_t kAlphabetSize = sizeof kAlphabet - 1;
constexpr std::size_t kPictureSize = 11138;

std::string folder;  // the private folder
std::string work;    // folder + "/work", the current directory during a run
int captured = -1;   // folder + "/stdout", standard output during a run
int saved_stdout = -1;
int saved_directory = -1;
std::jmp_buf escape_point;
int escape_status = 0;

void Require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

[[noreturn]] void Escape(int status) {
  escape_status = status;
  std::longjmp(escape_point, 1);
}

void EmptyFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  Require(dir != nullptr);
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0) {
      Require(unlinkat(dirfd(dir), entry->d_name, 0) == 0);
    }
  }
  closedir(dir);
}

void RemoveFolder() {
  EmptyFolder(work);
  rmdir(work.c_str());
  unlink((folder + "/stdout").c_str());
  rmdir(folder.c_str());
}

// Once per process: the private folder, and the file that takes the
// program's standard output. The fuzzer's own paths (corpus, artifacts) stay
// relative to the directory it was started in, so each run enters the
// folder and leaves it again.
void SetUp() {
  char name[] = "/tmp/vorlak-library-fuzz-XXXXXX";
  Require(mkdtemp(name) != nullptr);
  folder = name;
  work = folder + "/work";
  Require(mkdir(work.c_str(), 0700) == 0);
  saved_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Require(saved_directory >= 0);
  captured = open((folder + "/stdout").c_str(),
                  O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  saved_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  Require(captured >= 0 && saved_stdout >= 0);
  atexit(RemoveFolder);
  vorlak::HostInit();
  vorlak::SetFatalEscape(Escape);
}

void WriteFile(const std::string& name, const std::uint8_t* data,
               std::size_t size) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;  // a name such as ".." cannot be a file; the command says so
  }
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    Require(n > 0);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  close(fd);
}

std::vector<std::uint8_t> ReadFile(const char* name, bool* present) {
  std::vector<std::uint8_t> bytes;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  *present = fd >= 0;
  if (fd < 0) {
    return bytes;
  }
  std::uint8_t chunk[8192];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return bytes;
}

bool SameLetters(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// Gives back what a stopped command left open: descriptors on files in the
// folder. Nothing else of the process is touched.
void CloseLeftFiles() {
  if (vorlak::LibraryFile != vorlak::kNoFile) {
    vorlak::HostClose(vorlak::LibraryFile);
    vorlak::LibraryFile = vorlak::kNoFile;
  }
  DIR* dir = opendir("/proc/self/fd");
  Require(dir != nullptr);
  std::vector<int> left;
  while (struct dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    if (fd <= STDERR_FILENO || fd == dirfd(dir) || fd == captured ||
        fd == saved_stdout) {
      continue;
    }
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      if (std::strncmp(target, work.c_str(), work.size()) == 0) {
        left.push_back(fd);
      }
    }
  }
  closedir(dir);
  for (int fd : left) {
    close(fd);
  }
}

void ResetRun() {
  CloseLeftFiles();
  // WorkBuffer is taken once and kept, as in the real program.
  std::vector<std::uint8_t*>& held = vorlak::HeldBlocks();
  for (std::uint8_t* block : held) {
    if (block != vorlak::WorkBuffer) {
      delete[] block;
    }
  }
  held.clear();
  if (vorlak::WorkBuffer != nullptr) {
    held.push_back(vorlak::WorkBuffer);
  }
  vorlak::ResetOutput();
  vorlak::SetFatalRecovery(nullptr);
  vorlak::IoStatus = 0;
  EmptyFolder(work);
}

// Promise 1 on the captured standard output of a run that stopped.
void CheckErrorLine(int status) {
  bool present = false;
  std::vector<std::uint8_t> out =
      ReadFile((folder + "/stdout").c_str(), &present);
  constexpr int kLength = vorlak::kErrorLineLength;
  Require(out.size() >= static_cast<std::size_t>(kLength));
  const char* line =
      reinterpret_cast<const char*>(out.data() + out.size() - kLength);
  unsigned number = 0;
  for (int i = 14; i < 19; ++i) {
    if (line[i] != ' ') {
      number = number * 10 + static_cast<unsigned>(line[i] - '0');
    }
  }
  char expected[kLength];
  vorlak::FormatErrorLine(static_cast<std::uint16_t>(number), expected);
  Require(std::memcmp(line, expected, kLength) == 0);
  Require(status == vorlak::ExitStatusFor(static_cast<std::uint16_t>(number)));
}

struct Input {
  std::string word;
  std::string argument;
  std::vector<std::uint8_t> picture;
  bool library = true;
  bool backup = false;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

Input Decode(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  Input input;
  std::uint8_t command = next();
  input.word = kWords[command & 7];
  if (command & 8) {
    for (char& c : input.word) {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::size_t length = next() % 32;
  for (std::size_t i = 0; i < length; ++i) {
    input.argument += kAlphabet[next() % kAlphabetSize];
  }
  std::uint8_t seed = next();
  input.picture.resize(seed & 0x80 ? kPictureSize - 1 : kPictureSize);
  unsigned run = 1 + seed % 7;
  for (std::size_t i = 0; i < input.picture.size(); ++i) {
    input.picture[i] = static_cast<std::uint8_t>((i / run) * (seed | 1));
  }
  std::uint8_t files = next();
  input.library = (files & 1) == 0;
  input.backup = (files & 2) != 0;
  input.bytes = data + (at < size ? at : size);
  input.size = at < size ? size - at : 0;
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static bool ready = (SetUp(), true);
  (void)ready;
  Require(chdir(work.c_str()) == 0);
  ResetRun();
  Input input = Decode(data, size);
  if (input.library) {
    WriteFile(vorlak::kLibraryName, input.bytes, input.size);
    if (input.backup) {
      WriteFile(vorlak::kBackupName, input.bytes, input.size);
    }
  }
  // ADD finds its picture under the argument's name, unless that name is
  // one of the library's own files.
  if (!input.argument.empty() &&
      !SameLetters(input.argument, vorlak::kLibraryName) &&
      !SameLetters(input.argument, vorlak::kBackupName)) {
    WriteFile(input.argument, input.picture.data(), input.picture.size());
  }
  std::string text = " " + input.word;
  if (!input.argument.empty()) {
    text += " " + input.argument;
  }

  Require(ftruncate(captured, 0) == 0);
  Require(lseek(captured, 0, SEEK_SET) == 0);
  Require(dup2(captured, STDOUT_FILENO) == STDOUT_FILENO);
  escape_status = -1;
  if (setjmp(escape_point) == 0) {
    vorlak::RunCommandLine(text);
    vorlak::EndRun();  // escapes with status 0
  }
  Require(dup2(saved_stdout, STDOUT_FILENO) == STDOUT_FILENO);
  Require(escape_status >= 0);

  bool present = false;
  std::vector<std::uint8_t> after = ReadFile(vorlak::kLibraryName, &present);
  if (escape_status == 0) {
    Require(present && after.size() >= vorlak::kIndexSize);
  } else {
    CheckErrorLine(escape_status);
    bool appends = input.word == "ADD" || input.word == "add";
    if (!input.library) {
      // The new library's index never reached the disk.
      for (std::size_t i = 0; i < after.size() && i < vorlak::kIndexSize; ++i) {
        Require(after[i] == 0);
      }
      Require(appends || after.size() <= vorlak::kIndexSize);
    } else {
      Require(present && after.size() >= input.size);
      Require(input.size == 0 ||
              std::memcmp(after.data(), input.bytes, input.size) == 0);
      Require(appends || after.size() == input.size);
    }
  }
  ResetRun();
  Require(fchdir(saved_directory) == 0);
  return 0;
}
