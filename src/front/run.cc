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

// What a command needs of the library beyond its index.
enum class Needs {
  kIndex,    // the index alone: the library goes once it is read
  kEntries,  // the data of an entry too: the command lets it go itself
  kChange,   // a change, when given a name: the lock is kept to the end
};

struct Command {
  const char* word;
  Handler handler;
  Needs needs;
};

// Compared in this order, as whole words; the first equal one runs.
const Command kCommands[] = {
    {"ADD", AddImage, Needs::kChange},
    {"LIST", [](const ShortString&) { ListLibrary(); }, Needs::kIndex},
    {"DEL", DeleteImage, Needs::kChange},
    {"SHOW", ReportNoGraphics, Needs::kIndex},
    {"EXTRACT", ExtractImage, Needs::kEntries},
    {"SLIDESHOW", ReportNoGraphics, Needs::kIndex},
    {"TOBMP", ReportNoGraphics, Needs::kIndex},
};

// How often the start-up looks again for a library that another run made or
// replaced while this one looked.
constexpr int kMostTurns = 1000;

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

// True when no file has the library's name: its open fails with "file not
// found". This open tests its own outcome; any other failure stops the run,
// since the library may then be there.
bool LibraryMissing(const ShortString& library) {
  HostFile file = kNoFile;
  OpenFile(file, library);
  if (IoStatus == kErrorFileNotFound) {
    IoStatus = 0;
    return true;
  }
  CheckIo();
  CloseFile(file);
  CheckIo();
  return false;
}

// The name that the change of the library file `leaf` (its final name, as
// its folder spells it) is built under, beside it: resource.tmp for
// resource.002, the name with ".tmp" after it for any other. So every run
// of one library, by whatever link it comes, builds its change under one
// name, and runs of two libraries in one folder never under the same one.
ShortString TemporaryOf(const ShortString& leaf) {
  if (UpperCase(leaf) == UpperCase(ShortString(kLibraryName))) {
    return ShortString(kTemporaryName);
  }
  return leaf + ".tmp";
}

// True for a library file that is one of the program's own files, which a
// change would erase, empty or rename under the library: resource.bak, a
// temporary name (ending ".tmp", resource.tmp among them), and "resource",
// whose temporary would be resource.002's.
bool IsProgramFile(const ShortString& leaf) {
  ShortString upper = UpperCase(leaf);
  std::string_view folded = upper.view();
  constexpr std::string_view kSuffix = ".TMP";
  return folded == "RESOURCE.BAK" || folded == "RESOURCE" ||
         (folded.size() >= kSuffix.size() &&
          folded.substr(folded.size() - kSuffix.size()) == kSuffix);
}

// Sets LibraryTarget and NewLibraryName: a change is published under the
// name of the file that the library's name finally refers to, as the
// folder spells it, so that the library keeps its name; where a symbolic
// link leads elsewhere, the change is built beside that file and renamed
// over it, so that the link stays a link to one library. A run that may
// change the library stops with kErrorNameTooLong where those names would
// be longer than the file system is handed, and with kErrorAccessDenied
// where the library's file is one of the program's own (IsProgramFile).
void NameLibraryTarget(const ShortString& library, bool changes) {
  LibraryTarget = library;
  NewLibraryName = ShortString(kTemporaryName);
  ShortString target = FinalName(library);
  std::size_t folder = target.view().find_last_of("/\\");
  std::size_t leaf_at = folder == std::string_view::npos ? 0 : folder + 1;
  ShortString leaf = target.Sub(leaf_at);
  ShortString temporary = target.Sub(0, leaf_at) + TemporaryOf(leaf).view();
  // An empty target is a name too long for FinalName to give.
  if (target.empty() || temporary.size() > kFileNameLimit) {
    if (changes) {
      RunError(kErrorNameTooLong);
    }
    return;
  }
  if (changes && IsProgramFile(leaf)) {
    RunError(kErrorAccessDenied);
  }
  LibraryTarget = target;
  NewLibraryName = temporary;
}

// A change of a library whose file lies elsewhere (through a link) is built
// beside that file, but the backup copy and EXTRACT write under the current
// folder's resource.tmp, which belongs to the same lock: a leftover of a
// killed run there is taken over (made this run's own, then dropped), as a
// change built under that name takes it over, and never a file of another
// spelling.
void TakeOverLeftover() {
  ShortString temporary(kTemporaryName);
  if (NewLibraryName == temporary) {
    return;
  }
  ShortString spelled;
  HostNameKind kind = FindName(temporary, spelled);
  CheckIo();
  if (kind != HostNameKind::kFile || !(spelled == temporary)) {
    return;
  }
  HostFile leftover = kNoFile;
  StartNewFile(leftover, temporary, kNoFile);
  DiscardNewFile(leftover);
}

// Makes the empty library aside, in the file whose lock the run holds, and
// lets it take the library's name only where no file has that name, so
// that resource.002 is never a short file, not even after a kill or a
// power cut, and an existing file of that name is never replaced.
void CreateEmptyLibrary(const ShortString& library) {
  StartNewFile(LibraryFile, ShortString(kTemporaryName), kNoFile);
  WriteBlock(LibraryFile, LibraryIndex, kIndexSize);
  CheckIo();
  PublishNewFile(LibraryFile, library, Publish::kWhereMissing);
}

// Takes the run's lock and opens the library, making the empty library
// first where none exists. The lock is reached through the library's file,
// or, where no file has its name, through the file under the temporary
// name in which the new library is made, and which then becomes the
// library: so every run of one library meets every other in one lock,
// whatever the folder's mode. A run that may change the library (`changes`)
// stops with error 1 (RequireLock) where the file system keeps no locks, before
// anything changes; making the library is such a change for every run. A
// run that changes nothing goes on without the lock there. Any other
// failure of the lock stops the run: a library that this run may not
// open, or that is not a regular file, is never taken for a missing one.
void OpenLibrary(bool changes) {
  ShortString library(kLibraryName);
  ShortString temporary(kTemporaryName);
  StartLocking();
  // Each turn follows another run's change of the names (a library made or
  // replaced meanwhile); a folder whose names keep changing under the run
  // for so long stops it, rather than keep it turning.
  for (int turn = 0;; ++turn) {
    if (turn == kMostTurns) {
      RunError(kErrorFileNotFound);
    }
    LockFile(library);
    // Where no lock can be had, the library is looked for all the same.
    if (IoStatus == 0 && NoLocksHere() && LibraryMissing(library)) {
      IoStatus = kErrorFileNotFound;
    }
    if (IoStatus != kErrorFileNotFound) {
      CheckIo();
      break;
    }
    IoStatus = 0;
    LockNewLibrary(temporary, library);
    if (IoStatus == kErrorFileNotFound) {
      // Another run's new library has taken the name meanwhile: its lock
      // is the one to take.
      IoStatus = 0;
      continue;
    }
    CheckIo();
    RequireLock();
    CreateEmptyLibrary(library);
    break;
  }
  if (changes) {
    RequireLock();
  }
  OpenFile(LibraryFile, library);
  CheckIo();
  NameLibraryTarget(library, changes);
  if (changes) {
    TakeOverLeftover();
  }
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
  bool changes = command != nullptr && command->needs == Needs::kChange &&
                 !argument.empty();
  bool index_alone =
      command == nullptr || (!changes && command->needs != Needs::kEntries);
  // Runs in one folder take turns from before the library is sought, so
  // that each works on the library the last one left.
  OpenLibrary(changes);
  LoadIndex();
  if (index_alone) {
    // A run that changes nothing lets the library go once it has read what
    // it needs, so that a listing blocked on its output never holds others.
    ReleaseLibrary();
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
    // lock, could undo that run's change.
    ReleaseLibrary();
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
  UnlockFile();
}

}  // namespace vorlak
