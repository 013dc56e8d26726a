// Start-up, the command words and their dispatch, and the final save.
#ifndef VORLAK_FRONT_RUN_H_
#define VORLAK_FRONT_RUN_H_

#include <string_view>

#include "support/short_string.h"

namespace vorlak {

// Argument `index` (1 = the command word) of the argument text: the text's
// first character is skipped; each argument runs up to the first character
// of code 32 or less and the next begins right after that one character; an
// empty run ends the list. Missing arguments are empty; longer than 255
// characters are cut. No quoting.
ShortString CommandLineArgument(std::string_view text, int index);

// Carries out one run on `argument_text`: start-up, banner, one command,
// the final save of the index. Returns when the command is done; a fatal
// stop does not return.
void RunCommandLine(std::string_view argument_text);

}  // namespace vorlak

#endif  // VORLAK_FRONT_RUN_H_
