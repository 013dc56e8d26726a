#include "front/run.h"

#include "base/errors.h"
#include "base/fatal.h"
#include "base/output.h"
#include "front/usage.h"
#include "library/commands.h"
#include "library/index.h"
#include "support/files.h"
#include "support/names.h"

namespace vorlak {

namespace {

using Handler = void (*)(const ShortString& argument);

struct Command {
  const char* word;
  Handler handler;
};

// Compared in this order, as whole words; the first equal one runs.
const Command kCommands[] = {
    {"ADD", AddImage},
    {"LIST", [](const ShortString&) { ListLibrary(); }},
    {"DEL", DeleteImage},
    {"SHOW", ReportNoGraphics},
    {"EXTRACT", ExtractImage},
    {"SLIDESHOW", [](const ShortString&) { ReportNoGraphics(ShortString()); }},
    {"TOBMP", [](const ShortString&) { ReportNoGraphics(ShortString()); }},
};

// Runs inside the fatal stop while the empty library is being written. The
// file is the one this run has just created and holds no picture; left
// shorter than its index, it would stop every later run with error 100.
void DropNewLibrary() {
  CloseQuietly(LibraryFile);
  EraseQuietly(kLibraryName);
}

void OpenLibrary() {
  ShortString name(kLibraryName);
  if (!FileExists(name)) {
    // Created only where no file of that name exists: a library that is
    // merely unreadable at this moment must never be replaced by an empty
    // one. When it exists, the open below reports why it cannot be used.
    CreateExclusive(LibraryFile, name);
    std::uint16_t error = IoStatus;
    if (error == kErrorFileExists) {
      IoStatus = 0;
    } else {
      CheckIo();
      SetFatalRecovery(DropNewLibrary);
      WriteBlock(LibraryFile, LibraryIndex, kIndexSize);
      CheckIo();
      CloseFile(LibraryFile);
      CheckIo();
      SetFatalRecovery(nullptr);
    }
  }
  OpenFile(LibraryFile, name);
  CheckIo();
}

void Dispatch(std::string_view argument_text) {
  ShortString word = UpperCase(CommandLineArgument(argument_text, 1));
  for (const Command& command : kCommands) {
    if (word == ShortString(command.word)) {
      command.handler(CommandLineArgument(argument_text, 2));
      return;
    }
  }
  ShowUsage();
}

}  // namespace

ShortString CommandLineArgument(std::string_view text, int index) {
  if (text.empty()) {
    return ShortString();
  }
  std::size_t pos = 1;
  for (int i = 1;; ++i) {
    std::size_t start = pos;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) > 32) {
      ++pos;
    }
    if (pos == start) {
      return ShortString();
    }
    if (i == index) {
      return ShortString(text.substr(start, pos - start));
    }
    if (pos >= text.size()) {
      return ShortString();
    }
    ++pos;
  }
}

void RunCommandLine(std::string_view argument_text) {
  BindOutput();
  TakeWorkBuffer();
  ClearIndex();
  OpenLibrary();
  LoadIndex();
  PrintLine("VORLAK by Verstad.");
  PrintLine("");
  Dispatch(argument_text);
  // The rest of the command's text goes out before the index is saved, not
  // at the end: a refused write must stop the run while a rebuilt library
  // can still be put back and an appended picture is still unreferenced,
  // not after the command has taken effect. The bytes are the same.
  FlushOutput();
  CheckIo();
  SaveIndex();
  // From here on the library on disk is complete again; a rebuild no longer
  // needs its backup put back.
  SetFatalRecovery(nullptr);
}

}  // namespace vorlak
