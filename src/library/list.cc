// LIST: the table of used slots, the totals and the compression ratio.
#include <cstdint>

#include "base/output.h"
#include "library/commands.h"
#include "library/index.h"

namespace vorlak {

namespace {

// Appends `value` right-aligned in `width` places; a longer number is
// written whole.
void AppendNumber(ShortString& line, std::int64_t value, int width) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) {
    digits[n++] = '-';
  }
  for (int i = n; i < width; ++i) {
    line += " ";
  }
  while (n > 0) {
    line += std::string_view(&digits[--n], 1);
  }
}

// The quotient clen / rlen with two decimals, rounded half up on its exact
// value. Integer arithmetic, because binary floating point gets ties such as
// 0.125 wrong. 0 / 0 has no value and prints as NAN; x / 0 as INF.
ShortString FormatRatio(std::uint32_t clen, std::uint32_t rlen) {
  if (rlen == 0) {
    return ShortString(clen == 0 ? "NAN" : "INF");
  }
  std::uint64_t hundredths = (200 * static_cast<std::uint64_t>(clen) + rlen) /
                             (2 * std::uint64_t{rlen});
  ShortString text;
  AppendNumber(text, static_cast<std::int64_t>(hundredths / 100), 0);
  text += ".";
  AppendNumber(text, static_cast<std::int64_t>(hundredths / 10 % 10), 0);
  AppendNumber(text, static_cast<std::int64_t>(hundredths % 10), 0);
  return text;
}

}  // namespace

void ListLibrary() {
  PrintLine("Num  Name       Start   Clen    Rlen    Chk");
  PrintLine("---  --------   ------  ------  ------  ------");
  std::uint32_t count = 0;
  std::uint32_t clen_total = 0;
  std::uint32_t rlen_total = 0;
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    IndexEntry entry = GetEntry(slot);
    if (entry.Clen == 0) {
      continue;
    }
    ShortString line;
    AppendNumber(line, slot, 3);
    line += "  ";
    ShortString name = NameOf(entry);
    line += name.view();
    for (std::size_t i = name.size(); i < 9; ++i) {
      line += " ";
    }
    AppendNumber(line, entry.Start, 8);
    AppendNumber(line, entry.Clen, 8);
    AppendNumber(line, entry.Rlen, 8);
    AppendNumber(line, entry.Chk, 8);
    PrintLine(line.view());
    ++count;
    clen_total += entry.Clen;
    rlen_total += entry.Rlen;
  }
  PrintLine("--------           ------  ------");
  ShortString totals;
  AppendNumber(totals, count, 8);
  totals += "           ";
  AppendNumber(totals, clen_total, 6);
  AppendNumber(totals, rlen_total, 8);
  PrintLine(totals.view());
  PrintLine("");
  PrintLine(
      {"Compression ratio: ", FormatRatio(clen_total, rlen_total).view(), "%"});
}

}  // namespace vorlak
