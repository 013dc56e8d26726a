/*
 * Composes expected output from literal text and printf formats, and compares finished runs with
 * it. Lines supplies the CR LF ends on which the usage, refusal and listing texts build.
 * ListedEntries turns a built library into rows, and ListingText lays such rows out, so a LIST
 * case can chain the two. ExpectRun takes the composed text last, together with the run's result.
 * No state is kept between calls.
 */
#include "expected_output.h"

#include <cstdio>

#include "testing/library_builder.h"

namespace vorlak {

Bytes Lines(std::initializer_list<std::string_view> lines) {
  Bytes text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

Bytes UsageText() {
  return Lines({
      "VORLAK is used to list, add, and extract EGA images from ZEB's "
      "RESOURCE.002",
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
  });
}

Bytes RefusalText() {
  return Lines({"sorry, ega graphics not supported in this executable",
                "please try the DOS-mode version of VORLAK"});
}

Bytes ErrorLine(unsigned number) {
  char line[64];
  // The number is right-aligned in five columns: 5 gets four spaces of padding before it, 100 gets
  // two.
  std::snprintf(line, sizeof line, "Runtime error %5u at 0000:0000.", number);
  return line;
}

Bytes ListingText(const std::vector<ListedEntry>& entries,
                  std::string_view ratio) {
  Bytes text = Lines({"Num  Name       Start   Clen    Rlen    Chk",
                      "---  --------   ------  ------  ------  ------"});
  // The record lengths are 16-bit, so two entries of 40000 bytes would already overflow a total of
  // that width.
  unsigned long clen_total = 0;
  unsigned long rlen_total = 0;
  char line[128];
  for (const ListedEntry& entry : entries) {
    // The casts and the widening to unsigned match the arguments to %d and %u. A negative start
    // prints with its sign.
    std::snprintf(line, sizeof line, "%3d  %-9s%8d%8u%8u%8u\r\n", entry.slot,
                  entry.name.c_str(), static_cast<int>(entry.start),
                  unsigned{entry.clen}, unsigned{entry.rlen},
                  unsigned{entry.chk});
    text += line;
    clen_total += entry.clen;
    rlen_total += entry.rlen;
  }
  text += Lines({"--------           ------  ------"});
  std::snprintf(line, sizeof line, "%8zu           %6lu%8lu\r\n",
                entries.size(), clen_total, rlen_total);
  text += line;
  text += "\r\n";
  text += "Compression ratio: " + std::string(ratio) + "%\r\n";
  return text;
}

std::vector<ListedEntry> ListedEntries(const LibraryBuilder& builder) {
  const Bytes library = builder.Build();
  std::vector<ListedEntry> entries;
  for (int slot = 1; slot <= kTestSlotCount; ++slot) {
    LibraryEntry entry = ReadRecord(library, slot);
    // A record with Clen 0 gets no row, even if it has a name. Slot numbers are kept, so used
    // slots 2 and 4 are listed as 2 and 4.
    if (entry.Clen != 0) {
      entries.push_back(
          {slot, entry.name, entry.Start, entry.Clen, entry.Rlen, entry.Chk});
    }
  }
  return entries;
}

// The checks are non-fatal, so one bad run reports each mismatch. A run that had to wait fails
// here, because its standard error is not empty.
void ExpectRun(const RunResult& result, std::string_view out, int status) {
  EXPECT_EQ(result.signal, 0) << "the binary died of a signal";
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.err, "")
      << "a run that does not wait writes nothing on standard error";
}

}  // namespace vorlak
