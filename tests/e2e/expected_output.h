// What the end-to-end cases expect on standard output (and the one line a
// waiting run writes on standard error), and the checks that every run
// gets: its output byte for byte, its exit status, no signal and nothing on
// standard error.
#ifndef VORLAK_TESTS_E2E_EXPECTED_OUTPUT_H_
#define VORLAK_TESTS_E2E_EXPECTED_OUTPUT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "testing/file_bytes.h"
#include "testing/library_dir.h"
#include "testing/vorlak_runner.h"

namespace vorlak {

// The banner and the empty line of every run that loads its library.
inline const Bytes kBanner = "VORLAK by Verstad.\r\n\r\n";

// What a run that waits for another one in its folder writes on standard
// error, the program's only text there.
inline const Bytes kWaitLine =
    "Waiting for another run of VORLAK in this folder to finish...\r\n";

// Each of `lines` followed by CR LF.
Bytes Lines(std::initializer_list<std::string_view> lines);

// The 16 lines of the usage text.
Bytes UsageText();

// The two-line refusal of SHOW, SLIDESHOW and TOBMP.
Bytes RefusalText();

// The 33-character run-time error line, with no line end.
Bytes ErrorLine(unsigned number);

// One row of a listing as LIST prints it.
struct ListedEntry {
  int slot;
  std::string name;  // as printed: the significant characters, at most 8
  std::int32_t start;
  std::uint16_t clen;
  std::uint16_t rlen;
  std::uint16_t chk;
};

// The whole output of LIST after the banner: header, entry lines, closing
// rule, totals summed from `entries`, empty line and the ratio line with
// `ratio` (e.g. "0.42", "NAN") before the "%".
Bytes ListingText(const std::vector<ListedEntry>& entries,
                  std::string_view ratio);

// The listed rows of the library that `builder` makes, slots in order.
std::vector<ListedEntry> ListedEntries(const LibraryBuilder& builder);

void ExpectRun(const RunResult& result, std::string_view out, int status);

// Skips the current test unless the binary can be run as an unprivileged
// user that file permissions apply to, in `dir`. Prepares `dir` for it.
#define VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir)                              \
  do {                                                                    \
    VORLAK_SKIP_FOR_WINDOWS_BINARY("permissions through setpriv");        \
    std::string why_not;                                                  \
    if (!::vorlak::CanRunUnprivileged(&why_not)) {                        \
      GTEST_SKIP() << why_not;                                            \
    }                                                                     \
    if (!(dir).dir().ReachableByEveryone()) {                             \
      GTEST_SKIP() << "running as root and " << (dir).dir().path()        \
                   << " cannot be reached by uid 65534; set TMPDIR to a " \
                      "directory everyone can enter";                     \
    }                                                                     \
    (dir).OpenToEveryone();                                               \
  } while (false)

}  // namespace vorlak

// Checks a run's standard output, exit status and quiet standard error, and
// names the line of the check when it fails.
#define EXPECT_RUN(result, out, status)             \
  do {                                              \
    SCOPED_TRACE("the run checked here");           \
    ::vorlak::ExpectRun((result), (out), (status)); \
  } while (false)

#endif  // VORLAK_TESTS_E2E_EXPECTED_OUTPUT_H_
