// A second name for a test's folder, for runs that reach one folder by two
// names: on POSIX a symbolic link beside it; under Wine a drive letter of
// the test's own for it (a run started in the folder is then given that
// letter's name for it, since Wine takes the drive whose folder is the
// longest match), while runs through the second name are taken to it as
// Z:, through cmd.
#ifndef VORLAK_TESTS_E2E_SECOND_NAME_H_
#define VORLAK_TESTS_E2E_SECOND_NAME_H_

#include <string>

#include "testing/vorlak_runner.h"

namespace vorlak {

class SecondName {
 public:
  // Makes the second name of `dir`, with `letter` for the drive under Wine.
  SecondName(const std::string& dir, char letter);
  // Takes the name away again.
  ~SecondName();
  SecondName(const SecondName&) = delete;
  SecondName& operator=(const SecondName&) = delete;

  // Empty when the name was made; otherwise why not (a test skips then).
  const std::string& why_not() const { return why_not_; }

  // Where to start a run through the second name, and what to start.
  const std::string& dir() const { return dir_; }
  const VorlakBinary& binary() const { return binary_; }

 private:
  std::string link_;
  std::string dir_;
  VorlakBinary binary_;
  std::string why_not_;
};

}  // namespace vorlak

#endif  // VORLAK_TESTS_E2E_SECOND_NAME_H_
