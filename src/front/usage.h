// The usage text and the refusal of the graphics commands.
#ifndef VORLAK_FRONT_USAGE_H_
#define VORLAK_FRONT_USAGE_H_

#include "support/short_string.h"

namespace vorlak {

// Prints the 16 lines of the usage text.
void ShowUsage();

// Prints the two-line refusal of SHOW, SLIDESHOW and TOBMP; `name` is not
// used, looked up or printed.
void ReportNoGraphics(const ShortString& name);

}  // namespace vorlak

#endif  // VORLAK_FRONT_USAGE_H_
