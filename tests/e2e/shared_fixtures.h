// The libraries and command rows that several end-to-end suites start from.
#ifndef VORLAK_TESTS_E2E_SHARED_FIXTURES_H_
#define VORLAK_TESTS_E2E_SHARED_FIXTURES_H_

#include <string>
#include <vector>

#include "testing/library_dir.h"
#include "testing/pictures.h"

namespace vorlak {

// A library of one stored picture, as the program writes it.
inline LibraryBuilder OneSpider() {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", SingleValuePicture(9));
  return builder;
}

// SPIDER and CASTLE, as the program writes them.
inline LibraryBuilder TwoEntries() {
  LibraryBuilder builder;
  builder.AddPicture("SPIDER", PatternPicture(1))
      .AddPicture("CASTLE", SingleValuePicture(2));
  return builder;
}

// The commands that rebuild TwoEntries, with SPIDER.DAT in the folder.
struct RebuildCommand {
  const char* what;
  std::vector<std::string> args;
};
inline const RebuildCommand kRebuildCommands[] = {
    {"DEL", {"DEL", "SPIDER"}},
    {"a replacing ADD", {"ADD", "SPIDER.DAT"}},
};

}  // namespace vorlak

#endif  // VORLAK_TESTS_E2E_SHARED_FIXTURES_H_
