/*
 * Writes two fixed messages to the output, one PrintLine call per line, and keeps no state between
 * calls.
 */
#include "front/usage.h"

#include "base/output.h"

namespace vorlak {

void ShowUsage() {
  // The two adjacent literals in parentheses join into one element, so 17 literals make 16 lines;
  // a comma between them would break the sentence in two.
  static const char* const kUsage[] = {
      // One line of 75 characters, split only to fit the source width.
      ("VORLAK is used to list, add, and extract EGA images from ZEB's "
       "RESOURCE.002"),
      "file.",
      "",
      "Syntax: VORLAK COMMAND [FILENAME]",
      "",
      "Valid commands:",
      "",
      "  LIST               - Lists all files contained in EGA library.",
      "  ADD FILENAME.EXT   - Adds \"filename.ext\" to EGA library.",
      "  DEL FILENAME       - removes \"filename\" (no ext!) from library.",
      "  SHOW FILENAME      - shows \"filename\" to screen.",
      "  EXTRACT FILENAME   - extracts \"filename\" to disk.",
      "",
      "  Examples:",
      "    VORLAK SHOW SPIDER     -  Shows SPIDER to screen.",
      "    VORLAK ADD SPIDER.DAT  -  Adds SPIDER.DAT to library.",
  };
  // The loop takes its length from the array, and an empty string still goes out as a line.
  for (const char* line : kUsage) {
    PrintLine(line);
  }
}

void ReportNoGraphics(const ShortString&) {
  PrintLine("sorry, ega graphics not supported in this executable");
  PrintLine("please try the DOS-mode version of VORLAK");
}

}  // namespace vorlak
