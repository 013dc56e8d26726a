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
    {"SLIDESHOW", ReportNoGraphics},
    {"TOBMP", ReportNoGraphics},
};

// Runs inside the fatal stop while the empty library exists only under
// the temporary name: drops it. It holds no picture.
void DropNewLibrary() {
  CloseQuietly(LibraryFile);
  EraseQuietly(kRebuildName);
}

// Makes the empty library under the temporary name, flushes it and lets it
// take the library's name only where no file of that name exists, so that
// resource.002 is never a short file, not even in a run that is killed,
// and an existing library is never replaced: one that is merely unreadable
// at this moment is left alone, and the open that follows reports why it
// cannot be used.
void CreateEmptyLibrary() {
  ShortString temporary(kRebuildName);
  DropLeftoverRebuild();
  SetFatalRecovery(DropNewLibrary);
  CreateExclusive(LibraryFile, temporary);
  CheckIo();
  WriteBlock(LibraryFile, LibraryIndex, kIndexSize);
  CheckIo();
  FlushFile(LibraryFile);
  CheckIo();
  CloseFile(LibraryFile);
  CheckIo();
  RenameFile(temporary, ShortString(kLibraryName));
  if (IoStatus == kErrorFileExists) {
    IoStatus = 0;
    DropNewLibrary();
    SetFatalRecovery(nullptr);
    return;
  }
  CheckIo();
  SetFatalRecovery(nullptr);
  FlushFolder();
  CheckIo();
}

void OpenLibrary() {
  ShortString name(kLibraryName);
  if (!FileExists(name)) {
    CreateEmptyLibrary();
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
  // Runs in one folder take turns from before the library is sought until
  // its final save, so that each works on the library the last one left.
  LockFolder();
  OpenLibrary();
  LoadIndex();
  PrintLine("VORLAK by Verstad.");
  PrintLine("");
  Dispatch(argument_text);
  // The rest of the command's text goes out before the index is saved, not
  // at the end: a refused write must stop the run while a rebuilt library
  // has not yet taken the library's name and an appended picture is still
  // unreferenced, not after the command has taken effect. The bytes are
  // the same.
  FlushOutput();
  CheckIo();
  SaveLibrary();
  SetFatalRecovery(nullptr);
  UnlockFolder();
}

}  // namespace vorlak
