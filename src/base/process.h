// The process around a run: its preparation and its argument text.
#ifndef VORLAK_BASE_PROCESS_H_
#define VORLAK_BASE_PROCESS_H_

#include <cstddef>

namespace vorlak {

// Prepares the process before anything else runs (HostPrepareProcess): a
// standard channel left closed cannot be taken by a file that the program
// opens, a reader that has gone away is a write error rather than a signal, and
// no failure waits for the user.
void PrepareProcess();

// Writes the argument text that the command-line splitter expects into
// `text`, at most `capacity` bytes, and returns its full length, which may
// exceed `capacity` (call again with a larger buffer).
std::size_t GetArgumentText(int argc, char** argv, char* text,
                            std::size_t capacity);

}  // namespace vorlak

#endif  // VORLAK_BASE_PROCESS_H_
