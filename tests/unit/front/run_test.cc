/*
 * Runs CommandLineArgument over a table of argument texts and compares the view of each result
 * with the expected bytes. The rows fix that the first character is dropped unread and that a
 * single code of 32 or below ends an argument. An empty argument ends the list, so later indexes
 * give empty text too.
 */
#include "front/run.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlak {
namespace {

struct ArgumentCase {
  const char* what;
  // A std::string, not a char pointer, so that a row can carry a zero byte; that row passes its
  // length, 1 + 3 + 1 + 6 = 11.
  std::string text;
  // Counted from 1, where 1 is the command word.
  int index;
  std::string expected;
};

TEST(CommandLineArgument, SplitsTheArgumentText) {
  // Longer than the 255 characters a result holds. Only the result is cut: the scan still passes
  // all 300, so index 2 finds NEXT.
  const std::string a300(300, 'A');
  const ArgumentCase kCases[] = {
      {"empty text, first", "", 1, ""},
      {"empty text, second", "", 2, ""},
      {"one blank only", " ", 1, ""},
      {"command word", " LIST", 1, "LIST"},
      {"missing second", " LIST", 2, ""},
      {"second argument as typed", " add spider.dat", 2, "spider.dat"},
      {"third argument", " DEL SPIDER CASTLE", 3, "CASTLE"},
      {"asked beyond the list", " DEL SPIDER", 7, ""},
      {"first character skipped whatever it is", "XLIST", 1, "LIST"},
      {"trailing blank ends the list", " ADD ", 2, ""},
      {"double blank hides the rest", " ADD  SPIDER.DAT", 2, ""},
      {"double blank before a third", " DEL SPIDER  CASTLE", 3, ""},
      {"leading double blank hides everything", "  LIST", 1, ""},
      {"tab separates", " DEL\tSPIDER", 2, "SPIDER"},
      {"control code 1 separates", " DEL\x01SPIDER", 2, "SPIDER"},
      {"code 31 separates", " DEL\x1FSPIDER", 2, "SPIDER"},
      {"zero byte separates", std::string(" DEL\0SPIDER", 11), 2, "SPIDER"},
      {"code 33 is ordinary", " DEL!SPIDER", 1, "DEL!SPIDER"},
      {"code 127 is ordinary", " DEL\x7FSPIDER", 1, "DEL\x7FSPIDER"},
      {"codes 128 to 255 are ordinary", " \x80\xA0\xE9\xFF", 1,
       "\x80\xA0\xE9\xFF"},
      {"quotes are ordinary", " ADD \"MY FILE\"", 2, "\"MY"},
      {"after a quote", " ADD \"MY FILE\"", 3, "FILE\""},
      {"tab then blank hides the rest", " DEL\t SPIDER", 2, ""},
      {"an argument of 255 characters whole", " " + std::string(255, 'B'), 1,
       std::string(255, 'B')},
      {"an argument of 300 characters cut to 255", " " + a300, 1,
       std::string(255, 'A')},
      {"the cut does not move the next argument", " " + a300 + " NEXT", 2,
       "NEXT"},
  };
  for (const ArgumentCase& row : kCases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(CommandLineArgument(row.text, row.index).view(), row.expected);
  }
}

}  // namespace
}  // namespace vorlak
