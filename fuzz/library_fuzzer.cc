// Runs one whole vorlak command in-process on a library taken from the
// input, in a private folder, and traps when the run breaks a promise:
//   - it reads or writes out of bounds, hangs or crashes (the sanitizers
//     and libFuzzer see to that);
//   - a fatal stop does not end standard output with the 33-character
//     error line whose number gives the exit status;
//   - after a fatal stop the library no longer holds what it held, byte for
//     byte (no command writes into it); and a library created by the run
//     is not absent or the whole empty library;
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
// The program runs on the fault host (fault_host/fault_control.h) with no fault
// armed: its process exit returns here, its standard output is captured,
// and what a command held when it stopped (heap blocks, open files) is given
// back after each input, as the end of the process gives it back in the
// real program.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "fault_host/fault_control.h"
#include "front/run.h"
#include "host/host.h"
#include "library/index.h"

namespace {

const char* const kWords[] = {"LIST", "ADD",       "DEL",   "EXTRACT",
                              "SHOW", "SLIDESHOW", "TOBMP", "HELP"};
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
constexpr std::size_t kAlphabetSize = sizeof kAlphabet - 1;
constexpr std::size_t kPictureSize = 11138;

std::string folder;  // the private folder
std::string work;    // folder + "/work", the current directory during a run
int saved_directory = -1;

void Require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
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
  rmdir(folder.c_str());
}

// Once per process: the private folder. The fuzzer's own paths (corpus,
// artifacts) stay relative to the directory it was started in, so each run
// enters the folder and leaves it again.
void SetUp() {
  char name[] = "/tmp/vorlak-library-fuzz-XXXXXX";
  Require(mkdtemp(name) != nullptr);
  folder = name;
  work = folder + "/work";
  Require(mkdir(work.c_str(), 0700) == 0);
  saved_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Require(saved_directory >= 0);
  atexit(RemoveFolder);
  vorlak::HostPrepareProcess();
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

// The program's run-wide state as a new process finds it. The fault host
// has already closed the files and released the memory of the last run.
void ResetRun() {
  vorlak::LibraryFile = vorlak::kNoFile;
  vorlak::SetFatalRecovery(nullptr);
  vorlak::IoStatus = 0;
  EmptyFolder(work);
}

// Promise 1 on the captured standard output of a run that stopped.
void CheckErrorLine(const std::string& out, int status) {
  const int number = vorlak::fault::ErrorLineNumber(out);
  Require(number >= 0);
  Require(status == vorlak::ExitStatusFor(static_cast<std::uint16_t>(number)));
}

void RunOne(void* context) {
  vorlak::RunCommandLine(*static_cast<const std::string*>(context));
  vorlak::EndRun();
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
      !vorlak::fault::SameLetters(input.argument, vorlak::kLibraryName) &&
      !vorlak::fault::SameLetters(input.argument, vorlak::kBackupName)) {
    WriteFile(input.argument, input.picture.data(), input.picture.size());
  }
  std::string text = " " + input.word;
  if (!input.argument.empty()) {
    text += " " + input.argument;
  }

  vorlak::fault::Outcome outcome =
      vorlak::fault::Run(vorlak::fault::Plan(), RunOne, &text);
  Require(outcome.end == vorlak::fault::End::kExit && outcome.status >= 0);
  const int escape_status = outcome.status;

  bool present = false;
  std::vector<std::uint8_t> after = ReadFile(vorlak::kLibraryName, &present);
  if (escape_status == 0) {
    Require(present && after.size() >= vorlak::kIndexSize);
  } else {
    CheckErrorLine(outcome.output, escape_status);
    if (!input.library) {
      // The new library is absent, or whole and empty: it is published
      // only once written and flushed, and no command writes into it.
      Require(!present || after.size() == vorlak::kIndexSize);
      for (std::uint8_t byte : after) {
        Require(byte == 0);
      }
    } else {
      // No command writes into the library: it is byte for byte as it was.
      Require(present && after.size() == input.size);
      Require(input.size == 0 ||
              std::memcmp(after.data(), input.bytes, input.size) == 0);
    }
  }
  ResetRun();
  Require(fchdir(saved_directory) == 0);
  return 0;
}
