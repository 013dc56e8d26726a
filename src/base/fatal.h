// The program's one way of failing: the pending I/O error, the test after
// every operation, and the fatal stop with its run-time error line.
#ifndef VORLAK_BASE_FATAL_H_
#define VORLAK_BASE_FATAL_H_

#include <cstdint>

namespace vorlak {

// Run-wide state: the pending I/O error, 0 when there is none. A failing file
// or output operation stores its error number here and does nothing else;
// CheckIo turns it into the fatal stop. Valid from the start of the process.
extern std::uint16_t IoStatus;

// Stops the run through RunError when IoStatus is not 0. Follows every file
// operation and every output statement, except in the places that read
// IoStatus themselves, where a refusal is an answer rather than a stop; the
// design note (doc/design.md, "Every failing operation") lists them.
void CheckIo();

// The fatal stop: flushes standard output (ignoring a failure), runs the
// recovery routine if one is set, writes the 33-character run-time error
// line straight to standard output with no line end, and ends the process
// with ExitStatusFor(error_number).
[[noreturn]] void RunError(std::uint16_t error_number);

// The normal end of a run: hands the rest of standard output to the system
// and ends the process with status 0. A failure of that last write is the
// fatal stop like any other.
[[noreturn]] void EndRun();

// The run-time error line for `error_number`, exactly 33 characters:
// "Runtime error " + the number right-aligned in 5 places + " at 0000:0000.".
// The code location is always 0000:0000, so one failure always prints the
// same line. `line` receives 33 bytes and no terminator.
void FormatErrorLine(std::uint16_t error_number, char* line);
constexpr int kErrorLineLength = 33;

// The process exit status for an error number: its low 8 bits, or 255 where
// those are 0, so that a fatal stop never looks like success.
int ExitStatusFor(std::uint16_t error_number);

// A routine that the fatal stop runs before it prints the error line; it
// must print nothing and must not stop the run itself. One is set while a
// new file exists only under the temporary name resource.tmp (StartNewFile
// arms it, PublishNewFile disarms it), so that a stop drops that file; see
// doc/design.md. nullptr clears it.
using FatalRecovery = void (*)();
void SetFatalRecovery(FatalRecovery recovery);

}  // namespace vorlak

#endif  // VORLAK_BASE_FATAL_H_
