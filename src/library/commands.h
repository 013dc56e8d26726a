// The library commands, each entered from the dispatch table with the run's
// state in place: standard output bound, WorkBuffer taken and LibraryIndex
// loaded; LibraryFile is open for the commands that need more than the
// index (ADD, DEL and EXTRACT), and closed, its lock let go, for the others
// (LIST, the refusals, the usage text), which read the index alone. ADD and
// DEL return with LibraryFile open; EXTRACT closes it once it has read its
// entry. A fatal error does not return.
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
// ':' of the name made '_'. The file is written aside and renamed over an
// existing file of that name, or a symbolic link of that name, which is
// never written through. Closes the library's file once it has read the
// entry's packed data, and keeps the lock until the output has its name;
// lets both go (ReleaseLibrary) where it finds no such entry.
void ExtractImage(const ShortString& name);

// Removes the entry `name` by rebuilding the library. Returns false, having
// changed nothing, when no slot has that name. On true resource.bak holds
// the library as it was, LibraryFile is the new library under
// NewLibraryName, positioned at its end, LibraryIndex holds the compacted
// index, and PendingChange is kBuilt; the library is untouched until the
// run's final save publishes the new one. Until then a fatal stop drops
// the new file. Stops with kErrorAccessDenied, before anything has changed,
// when resource.bak cannot be replaced.
bool RemoveEntry(const ShortString& name);

// Copies every used slot of LibraryIndex, in slot order, into slots 1 to n
// of a new library under NewLibraryName, with its data back to back after
// the index, as a removal does; the new file becomes LibraryFile,
// positioned at its end, and PendingChange is kBuilt, so that the run's
// final save publishes it.
void RebuildLibrary();

// Begins the new library as a copy of the old one's bytes exactly as they
// are (the index, the entries and any bytes that no entry refers to), for a
// change that keeps every entry where it is: an appending ADD. The copy
// becomes LibraryFile, positioned at its end, the old file is closed, and
// PendingChange is kBuilt.
void CopyLibrary();

}  // namespace vorlak

#endif  // VORLAK_LIBRARY_COMMANDS_H_
