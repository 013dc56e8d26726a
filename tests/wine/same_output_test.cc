// Runs the Linux vorlak and the Windows vorlak.exe (under Wine) on the same
// inputs, step by step, and requires the same result from both: the same
// standard output bytes and exit status after every step, and the same
// files, byte for byte, in the working directory at the end.
//
// Environment: VORLAK_LINUX_EXE (the native binary), VORLAK_EXE (the
// vorlak.exe) and VORLAK_EXE_PREFIX (the command that runs it, e.g. "wine";
// words separated by blanks). tests/wine/CMakeLists.txt sets all three.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace vorlak {
namespace {

using Bytes = std::string;

constexpr std::size_t kPictureSize = 11138;
constexpr std::size_t kIndexSize = 2850;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// A scratch directory, removed with its contents at the end unless
// VORLAK_KEEP_TEMP is set.
class ScratchDir {
 public:
  ScratchDir() {
    std::string base = Environment("TMPDIR");
    std::string pattern =
        (base.empty() ? "/tmp" : base) + "/vorlak-wine-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = buffer.data();
  }
  ~ScratchDir() {
    if (!Environment("VORLAK_KEEP_TEMP").empty()) {
      std::fprintf(stderr, "kept %s\n", path_.c_str());
      return;
    }
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) {
          return remove(path);
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

// Writes `contents` to `dir`/`name`; a name ending in '/' makes a
// directory instead. Parent directories are made as needed.
void PlaceFile(const std::string& dir, const std::string& name,
               const Bytes& contents) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    mkdir((dir + "/" + name.substr(0, slash)).c_str(), 0777);
  }
  if (!name.empty() && name.back() == '/') {
    return;
  }
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << name;
}

// Every file and directory below `dir`, by relative path (directories end
// in '/'), with the contents of the files.
std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  static std::map<std::string, Bytes>* found;
  static std::size_t root_length;
  std::map<std::string, Bytes> result;
  found = &result;
  root_length = dir.size() + 1;
  nftw(
      dir.c_str(),
      [](const char* path, const struct stat* info, int, struct FTW* ftw) {
        if (ftw->level == 0) {
          return 0;
        }
        std::string name = std::string(path).substr(root_length);
        if (S_ISDIR(info->st_mode)) {
          (*found)[name + "/"] = "";
        } else {
          (*found)[name] = ReadFile(path);
        }
        return 0;
      },
      16, FTW_PHYS);
  return result;
}

struct Outcome {
  Bytes out;
  int status = -1;
};

// Runs `command` + `args` in `dir`, standard input from /dev/null and
// standard output into the file `out_path` (outside `dir`, so that it does
// not show among the files compared).
Outcome RunIn(const std::vector<std::string>& command,
              const std::vector<std::string>& args, const std::string& dir,
              const std::string& out_path) {
  std::vector<std::string> words = command;
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || chdir(dir.c_str()) != 0 ||
        dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) {
      _exit(126);
    }
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  outcome.out = ReadFile(out_path);
  return outcome;
}

// A picture of runs (some longer than the 127 of one packed block) and
// noise, so that packing makes literal, repeat and empty blocks.
Bytes Picture(std::uint32_t seed) {
  Bytes picture;
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (picture.size() < kPictureSize) {
    std::uint32_t r = next();
    std::size_t length = r % 4 == 0 ? 3 + (r >> 8) % 200 : 1 + (r >> 8) % 40;
    bool run = r % 4 == 0;
    char value = static_cast<char>(r >> 16);
    for (std::size_t i = 0; i < length && picture.size() < kPictureSize; ++i) {
      picture.push_back(run ? value : static_cast<char>(next()));
    }
  }
  return picture;
}

// A library whose slots 1 and 2 name entries X and Y whose packed data
// would lie past the end of the file.
Bytes LibraryWithEntryPastTheEnd() {
  Bytes index(kIndexSize, '\0');
  index[0] = 1;  // name length
  index[1] = 'X';
  index[9] = 0x22;  // Start 2850 (0x0B22), little-endian
  index[10] = 0x0B;
  index[13] = 100;                      // Clen 100
  index[15] = static_cast<char>(0x82);  // Rlen 11138 (0x2B82)
  index[16] = 0x2B;
  // Slot 2: the same record under the name Y.
  index.replace(19, 19, index.substr(0, 19));
  index[20] = 'Y';
  return index;
}

struct Step {
  std::vector<std::string> args;
  int status;  // the exit status both must give
};

struct Scenario {
  const char* what;
  std::vector<std::pair<std::string, Bytes>> files;  // placed before step 1
  std::vector<Step> steps;
  // Files that both must hold at the end with these contents, so that two
  // binaries failing in the same way cannot pass.
  std::vector<std::pair<std::string, Bytes>> expected;
};

std::vector<Scenario> Scenarios() {
  const std::string long_name = std::string(75, 'p') + ".dat";  // 79
  return {
      {"two pictures added, one deleted, the other extracted",
       {{"a.dat", Picture(1)}, {"b.dat", Picture(2)}},
       {{{"ADD", "a.dat"}, 0},
        {{"ADD", "b.dat"}, 0},
        {{"LIST"}, 0},
        {{"DEL", "a"}, 0},
        {{"EXTRACT", "b"}, 0},
        {{"LIST"}, 0}},
       {{"B.OUT", Picture(2)}}},
      {"a replaced picture, names in small letters and with a backslash",
       {{"Pics/Spider.Dat", Picture(3)}, {"spider.dat", Picture(4)}},
       {{{"add", "pics\\spider.dat"}, 0},
        {{"Add", "spider.dat"}, 0},
        {{"list"}, 0},
        {{"extract", "spider"}, 0}},
       {{"SPIDER.OUT", Picture(4)}}},
      {"refusals that end the run normally",
       {{"short.dat", Bytes(kPictureSize - 1, 'x')},
        {"long.dat", Bytes(kPictureSize + 65536, 'x')},
        {"pics/", ""}},
       {{{"ADD", "missing.dat"}, 0},
        {{"ADD", "short.dat"}, 0},
        {{"ADD", "long.dat"}, 0},
        {{"ADD", "pics"}, 0},
        {{"ADD"}, 0},
        {{"DEL", "nothing"}, 0},
        {{"EXTRACT", "nothing"}, 0},
        {{"SHOW", "spider"}, 0},
        {{"slideshow"}, 0},
        {{"TOBMP"}, 0},
        {{"LIS"}, 0},
        {{}, 0}},
       {{"resource.002", Bytes(kIndexSize, '\0')}}},
      {"the empty name: stored from .dat, extracted to .OUT",
       {{".dat", Picture(5)}},
       {{{"ADD", ".dat"}, 0}, {{"EXTRACT"}, 0}, {{"DEL", ".DAT"}, 0}},
       {{".OUT", Picture(5)}}},
      {"a library on disk as RESOURCE.002",
       {{"RESOURCE.002", Bytes(kIndexSize, '\0')}, {"a.dat", Picture(6)}},
       {{{"ADD", "a.dat"}, 0}, {{"LIST"}, 0}},
       {}},
      {"names cut to 79 characters",
       {{long_name, Picture(7)}},
       {{{"ADD", long_name + "IGNORED"}, 0},
        {{"EXTRACT", "PPPPPPPP"}, 0},
        {{"ADD", std::string(300, 'q')}, 0}},
       {{"PPPPPPPP.OUT", Picture(7)}}},
      {"a library shorter than its index",
       {{"resource.002", Bytes(kIndexSize - 1, 'Z')}},
       {{{"LIST"}, 100}},
       {{"resource.002", Bytes(kIndexSize - 1, 'Z')}}},
      {"a directory named resource.002",
       {{"resource.002/", ""}},
       {{{"LIST"}, 5}},
       {}},
      {"an entry whose data lie past the end of the library",
       {{"resource.002", LibraryWithEntryPastTheEnd()}},
       {{{"EXTRACT", "X"}, 100}, {{"DEL", "Y"}, 100}},
       {{"resource.002", LibraryWithEntryPastTheEnd()}}},
      {"a directory named resource.bak stops a removal",
       {{"a.dat", Picture(8)}, {"resource.bak/", ""}},
       {{{"ADD", "a.dat"}, 0}, {{"DEL", "A"}, 5}, {{"LIST"}, 0}},
       {}},
      {"a directory in the way of the extracted file",
       {{"a.dat", Picture(9)}, {"A.OUT/", ""}},
       {{{"ADD", "a.dat"}, 0}, {{"EXTRACT", "a"}, 5}},
       {}},
  };
}

TEST(SameOutput, LinuxAndWindowsBuildsAgreeOnEveryStep) {
  std::vector<std::string> linux_command =
      Words(Environment("VORLAK_LINUX_EXE"));
  std::vector<std::string> windows_command =
      Words(Environment("VORLAK_EXE_PREFIX"));
  windows_command.push_back(Environment("VORLAK_EXE"));
  ASSERT_FALSE(linux_command.empty()) << "VORLAK_LINUX_EXE is not set";
  ASSERT_FALSE(windows_command.back().empty()) << "VORLAK_EXE is not set";

  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.what);
    ScratchDir scratch;
    const std::string linux_dir = scratch.path() + "/linux";
    const std::string windows_dir = scratch.path() + "/windows";
    const std::string out_path = scratch.path() + "/stdout";
    for (const std::string& dir : {linux_dir, windows_dir}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
      for (const auto& [name, contents] : scenario.files) {
        PlaceFile(dir, name, contents);
      }
    }
    for (const Step& step : scenario.steps) {
      std::string shown;
      for (const std::string& arg : step.args) {
        shown += " " + arg;
      }
      SCOPED_TRACE("vorlak" + shown);
      Outcome on_linux = RunIn(linux_command, step.args, linux_dir, out_path);
      Outcome on_windows =
          RunIn(windows_command, step.args, windows_dir, out_path);
      EXPECT_EQ(on_linux.status, step.status);
      EXPECT_EQ(on_windows.status, step.status);
      EXPECT_FALSE(on_linux.out.empty());
      EXPECT_EQ(on_windows.out, on_linux.out);
    }
    std::map<std::string, Bytes> linux_files = Snapshot(linux_dir);
    std::map<std::string, Bytes> windows_files = Snapshot(windows_dir);
    EXPECT_EQ(linux_files.size(), windows_files.size());
    for (const auto& [name, contents] : linux_files) {
      SCOPED_TRACE("file " + name);
      auto other = windows_files.find(name);
      if (other == windows_files.end()) {
        ADD_FAILURE() << "missing from the Windows run";
        continue;
      }
      EXPECT_TRUE(other->second == contents)
          << "contents differ (" << contents.size() << " and "
          << other->second.size() << " bytes)";
    }
    for (const auto& [name, contents] : windows_files) {
      EXPECT_TRUE(linux_files.count(name) != 0)
          << name << " only in the Windows run";
    }
    for (const auto& [name, contents] : scenario.expected) {
      SCOPED_TRACE("expected file " + name);
      auto found = linux_files.find(name);
      ASSERT_TRUE(found != linux_files.end());
      EXPECT_TRUE(found->second == contents);
    }
    EXPECT_TRUE(linux_files.count("resource.002") != 0 ||
                linux_files.count("RESOURCE.002") != 0 ||
                linux_files.count("resource.002/") != 0);
  }
}

}  // namespace
}  // namespace vorlak
