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
  // The command may change the library, when given a name.
  bool changes;
};

// Compared in this order, as whole words; the first equal one runs.
const Command kCommands[] = {
    {"ADD", AddImage, true},
    {"LIST", [](const ShortString&) { ListLibrary(); }, false},
    {"DEL", DeleteImage, true},
    {"SHOW", ReportNoGraphics, false},
    {"EXTRACT", ExtractImage, false},
    {"SLIDESHOW", ReportNoGraphics, false},
    {"TOBMP", ReportNoGraphics, false},
};

// The command that the argument text names, or nullptr for the usage text.
const Command* CommandOf(std::string_view argument_text) {
  ShortString word = UpperCase(CommandLineArgument(argument_text, 1));
  for (const Command& command : kCommands) {
    if (word == ShortString(command.word)) {
      return &command;
    }
  }
  return nullptr;
}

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
// cannot be used. A temporary file left by a killed run is dropped first
// only under the folder's lock: without it, another run that cannot lock
// the folder either may be making the library under that name, and the
// exclusive create then stops with kErrorFileExists, unless that run has
// meanwhile finished the library.
void CreateEmptyLibrary() {
  ShortString temporary(kRebuildName);
  ShortString name(kLibraryName);
  if (HoldsFolderLock()) {
    DropLeftoverRebuild();
  }
  SetFatalRecovery(DropNewLibrary);
  CreateExclusive(LibraryFile, temporary);
  if (IoStatus == kErrorFileExists && !HoldsFolderLock()) {
    IoStatus = 0;
    SetFatalRecovery(nullptr);
    if (FileExists(name)) {
      return;
    }
    IoStatus = kErrorFileExists;
  }
  CheckIo();
  WriteBlock(LibraryFile, LibraryIndex, kIndexSize);
  CheckIo();
  FlushFile(LibraryFile);
  CheckIo();
  CloseFile(LibraryFile);
  CheckIo();
  RenameFile(temporary, name);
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

// Takes this run's turn in the folder and opens the library, creating it
// where it is missing. A run that may change the library and finds that no
// lock can be had stops with kErrorNoLock, before anything changes; a run
// that changes nothing goes on without one.
void OpenLibrary(bool changes) {
  ShortString name(kLibraryName);
  LockFolder();
  if (changes && NoLocksHere()) {
    RunError(kErrorNoLock);
  }
  if (!FileExists(name)) {
    CreateEmptyLibrary();
  }
  LockFile(name);
  if (changes && !HoldsLock()) {
    RunError(kErrorNoLock);
  }
  OpenFile(LibraryFile, name);
  CheckIo();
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
  const Command* command = CommandOf(argument_text);
  ShortString argument = CommandLineArgument(argument_text, 2);
  bool changes = command != nullptr && command->changes && !argument.empty();
  // Runs in one folder take turns from before the library is sought, so
  // that each works on the library the last one left.
  OpenLibrary(changes);
  LoadIndex();
  if (!changes) {
    // A run that changes nothing lets the folder go once it has read the
    // index, so that a listing blocked on its output never holds others.
    UnlockFolder();
  }
  PrintLine("VORLAK by Verstad.");
  PrintLine("");
  if (command == nullptr) {
    ShowUsage();
  } else {
    command->handler(argument);
  }
  if (PendingChange == LibraryChange::kNone) {
    // The index on disk is still the one loaded, so its save is skipped:
    // it would write the same bytes, and, after another run has taken the
    // folder, could undo that run's change.
    UnlockFolder();
    return;
  }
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
