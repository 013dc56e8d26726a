/*
 * Gives a test folder a second name through one symbolic link, made in the constructor and removed
 * in the destructor; when that cannot be done, the reason is kept as text instead.
 */
#include "second_name.h"

#include <unistd.h>

#include <cstdlib>

namespace vorlak {

namespace {

// `path` as Wine's drive Z: names it.
std::string ZName(const std::string& path) {
  std::string name = "Z:" + path;
  for (char& c : name) {
    c = c == '/' ? '\\' : c;
  }
  return name;
}

}  // namespace

SecondName::SecondName(const std::string& dir, char letter)
    : dir_(dir), binary_(BinaryUnderTest()) {
  if (!RunningWindowsBinary()) {
    link_ = dir + ".alias";
    dir_ = link_;
  } else {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
      why_not_ = "a drive letter for the folder needs WINEPREFIX";
      return;
    }
    link_ = std::string(prefix) + "/dosdevices/" + letter + ":";
    binary_.prefix.insert(binary_.prefix.end(),
                          {"cmd", "/c", "cd", "/d", ZName(dir), "&&"});
    binary_.path = ZName(binary_.path);
  }
  // A link left behind by an earlier run would make symlink fail with EEXIST.
  unlink(link_.c_str());
  if (symlink(dir.c_str(), link_.c_str()) != 0) {
    why_not_ = "cannot make " + link_;
    // With link_ empty the destructor leaves alone whatever stands under that name.
    link_.clear();
  }
}

SecondName::~SecondName() {
  if (!link_.empty()) {
    unlink(link_.c_str());
  }
}

}  // namespace vorlak
