/*
 * Checks how a path is split into directory, name and extension, and how text is turned to
 * capitals. The splitting tests are tables of rows that all go through one helper, which compares
 * the three parts with those the row expects. Together the rows fix the order of the limits: the
 * path is cut to 79 characters first, then divided, and only then are the parts cut to 67, 8 and
 * 4. The capitals tests compare results directly, first byte by byte and then on whole strings.
 */
#include "support/names.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlak {
namespace {

struct SplitCase {
  const char* what;
  std::string path;
  std::string directory;
  std::string name;
  std::string extension;
};

void ExpectSplits(const SplitCase& row) {
  SCOPED_TRACE(row.what);
  // Filled beforehand: every part must be set, the empty ones included.
  ShortString directory("stale"), name("stale"), extension("stale");
  SplitPath(ShortString(row.path), directory, name, extension);
  EXPECT_EQ(directory.view(), row.directory);
  EXPECT_EQ(name.view(), row.name);
  EXPECT_EQ(extension.view(), row.extension);
}

// The full stop is searched for only after the directory, so the one in DIR.X starts no extension.
// In MY.PIC.DAT the extension begins at the first stop as .PIC.DAT and is then cut to 4
// characters, .PIC.
TEST(SplitPath, SplitsTheDocumentedExamples) {
  const SplitCase kCases[] = {
      {"drive, directory and extension", "C:\\PICS\\SPIDER.DAT", "C:\\PICS\\",
       "SPIDER", ".DAT"},
      {"name alone", "SPIDER", "", "SPIDER", ""},
      {"drive without backslash", "A:SPIDER.DAT", "A:", "SPIDER", ".DAT"},
      {"name and extension cut to 8 and 4", "LONGERNAME.TEXT", "", "LONGERNA",
       ".TEX"},
      {"extension from the first full stop", "MY.PIC.DAT", "", "MY", ".PIC"},
      {"full stop in the directory only", "C:\\DIR.X\\FILE", "C:\\DIR.X\\",
       "FILE", ""},
      {"extension alone", ".DAT", "", "", ".DAT"},
      {"empty path", "", "", "", ""},
  };
  for (const SplitCase& row : kCases) {
    ExpectSplits(row);
  }
}

TEST(SplitPath, KeepsEveryCharacterAndKnowsOnlyColonAndBackslash) {
  const SplitCase kCases[] = {
      {"forward slash is an ordinary character", "PICS/SPIDER.DAT", "",
       "PICS/SPI", ".DAT"},
      {"small letters stay small", "c:\\pics\\spider.dat", "c:\\pics\\",
       "spider", ".dat"},
      {"the last of colon and backslash counts", "A:B\\C:D.E", "A:B\\C:", "D",
       ".E"},
      {"a colon after the last backslash", "C:\\X\\Y:Z", "C:\\X\\Y:", "Z", ""},
      {"directory only", "C:\\PICS\\", "C:\\PICS\\", "", ""},
      {"drive only", "C:", "C:", "", ""},
      {"a lone full stop", "NAME.", "", "NAME", "."},
      {"exactly 8 and 4", "ABCDEFGH.XYZ", "", "ABCDEFGH", ".XYZ"},
      {"9 characters cut to 8", "SPIDERMAN", "", "SPIDERMA", ""},
      {"blanks and codes above 127 are ordinary", "A B\xE9\xFF.\x80Z", "",
       "A B\xE9\xFF", ".\x80Z"},
  };
  for (const SplitCase& row : kCases) {
    ExpectSplits(row);
  }
}

TEST(SplitPath, SplitsOnlyTheFirst79Characters) {
  const std::string x79(79, 'X');
  const std::string a76(76, 'A');
  const std::string a77(77, 'A');
  const std::string d70(70, 'D');
  // In the last row "C:\", 70 D and the backslash take 74 of the 79 characters, which leaves 5 for
  // the name: SPIDE. The directory of 74 is then cut to 67.
  const SplitCase kCases[] = {
      {"a backslash after character 79 is not seen", x79 + "\\NAME.DAT", "",
       "XXXXXXXX", ""},
      {"an extension cut by the 79", a77 + ".DAT", "", "AAAAAAAA", ".D"},
      {"a short extension cut by the 79", a76 + ".ABC", "", "AAAAAAAA", ".AB"},
      {"a name cut by the 79", "C:\\" + d70 + "\\SPIDER.DAT",
       ("C:\\" + d70).substr(0, 67), "SPIDE", ""},
  };
  for (const SplitCase& row : kCases) {
    ExpectSplits(row);
  }
}

TEST(SplitPath, CutsTheDirectoryTo67WithoutMovingTheName) {
  const std::string d66(66, 'D');
  const std::string d64(64, 'D');
  const std::string d65(65, 'D');
  // "C:" + 64 D + "\" is 67 characters, one more D is 68.
  const SplitCase kCases[] = {
      {"67 characters kept whole", "C:" + d64 + "\\PIC.X", "C:" + d64 + "\\",
       "PIC", ".X"},
      {"68 characters cut to 67", "C:" + d65 + "\\PIC.X", "C:" + d65, "PIC",
       ".X"},
      {"69 characters cut to 67", "C:" + d66 + "\\PIC.X", "C:" + d65, "PIC",
       ".X"},
  };
  for (const SplitCase& row : kCases) {
    ExpectSplits(row);
  }
}

TEST(UpperCase, ChangesOnlyTheSmallLettersAToZ) {
  // Every byte value on its own: a locale-dependent toupper would change
  // letters such as 0xE9 (e acute in Latin-1), and an off-by-one range
  // would touch '`' (96) or '{' (123).
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char byte = static_cast<char>(code);
    const char expected =
        (code >= 'a' && code <= 'z') ? static_cast<char>(code - 32) : byte;
    // The explicit length of 1 makes code 0 a one-character string too, not an empty one.
    ShortString upper = UpperCase(ShortString(std::string_view(&byte, 1)));
    // Stops the test before upper[0] is read from a result of the wrong length.
    ASSERT_EQ(upper.size(), 1u);
    EXPECT_EQ(upper[0], expected);
  }
}

TEST(UpperCase, KeepsLengthAndPosition) {
  struct Case {
    const char* what;
    std::string text;
    std::string upper;
  };
  // The row with the zero byte gives its length, 3, since a plain literal would end at the zero
  // and test only "a".
  const Case kCases[] = {
      {"empty", "", ""},
      {"a path", "c:\\pics\\spider.dat", "C:\\PICS\\SPIDER.DAT"},
      {"digits and punctuation", "0123 !\"#-_.~`{", "0123 !\"#-_.~`{"},
      {"embedded zero byte", std::string("a\0b", 3), std::string("A\0B", 3)},
      {"full 255 characters", std::string(255, 'q'), std::string(255, 'Q')},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(UpperCase(ShortString(row.text)).view(), row.upper);
  }
}

}  // namespace
}  // namespace vorlak
