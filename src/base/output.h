// Standard output, the one text channel of the program.
#ifndef VORLAK_BASE_OUTPUT_H_
#define VORLAK_BASE_OUTPUT_H_

#include <initializer_list>
#include <string_view>

namespace vorlak {

// Every printed line ends with CR LF, whatever the host.
constexpr std::string_view kLineEnd = "\r\n";

// Decides how standard output is buffered: a character device gets the text
// of each output statement when the statement ends; a file or pipe gets it
// in blocks of 128 bytes, and the rest once the command is done or the run
// stops. Called once at start-up, before anything is printed; until then
// output is block-buffered.
void BindOutput();

// One output statement: writes `text` as it stands, then checks the result
// (CheckIo). A refused or partial write stops the run.
void Print(std::string_view text);

// One output statement: `text` followed by the line end, then CheckIo.
void PrintLine(std::string_view text);

// One output statement of several items, then the line end and CheckIo.
// Once an item fails, the items after it write nothing.
void PrintLine(std::initializer_list<std::string_view> items);

// Hands buffered text to the system. A failure is stored in IoStatus (a
// partial write as 101); the caller decides whether to check it.
void FlushOutput();

}  // namespace vorlak

#endif  // VORLAK_BASE_OUTPUT_H_
