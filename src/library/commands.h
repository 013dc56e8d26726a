// The library commands, each entered from the dispatch table with the run's
// state in place: standard output bound, WorkBuffer taken, LibraryFile open
// and LibraryIndex loaded. Each returns with LibraryFile open; a fatal error
// does not return.
#ifndef VORLAK_LIBRARY_COMMANDS_H_
#define VORLAK_LIBRARY_COMMANDS_H_

#include "support/short_string.h"

namespace vorlak {

// LIST: prints the table of used slots, the totals and the compression
// ratio. Reads only the in-memory index.
void ListLibrary();

// ADD: packs an 11138-byte picture file and stores it under the name part
// of `path`, replacing an entry of that name.
void AddImage(const ShortString& path);

// DEL: removes the entry named by the name part of `path`.
void DeleteImage(const ShortString& path);

// EXTRACT: unpacks the entry named `name` (upper-cased, used whole) into
// the file name + ".OUT" in the current folder, with every '/', '\' and
// ':' of the name made '_'. An existing file of that name is replaced; a
// symbolic link of that name is replaced, never written through.
void ExtractImage(const ShortString& name);

// Removes the entry `name` by rebuilding the library through resource.bak.
// Returns false, having changed nothing, when no slot has that name. On
// true LibraryFile is the new library, positioned at its end, and
// LibraryIndex holds the compacted index; the index reaches the disk with
// the run's final save. Until then a fatal stop puts the backup back.
bool RemoveEntry(const ShortString& name);

}  // namespace vorlak

#endif  // VORLAK_LIBRARY_COMMANDS_H_
