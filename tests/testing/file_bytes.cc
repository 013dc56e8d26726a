#include "testing/file_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlak {

std::optional<Bytes> ReadFileBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  Bytes bytes;
  char block[65536];
  while (true) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(),
                   std::strerror(errno));
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

bool PathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) {
    return names;
  }
  while (struct dirent* entry = readdir(handle)) {
    if (std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void AddTree(const std::string& root, const std::string& below,
             std::map<std::string, Bytes>& tree) {
  for (const std::string& name : ListDirectory(root + "/" + below)) {
    const std::string relative = below.empty() ? name : below + "/" + name;
    struct stat info;
    if (lstat((root + "/" + relative).c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
      tree[relative + "/"] = "";
      AddTree(root, relative, tree);
    } else {
      tree[relative] = ReadFileBytes(root + "/" + relative).value_or("");
    }
  }
}

}  // namespace

std::map<std::string, Bytes> DirectoryTree(const std::string& dir) {
  std::map<std::string, Bytes> tree;
  AddTree(dir, "", tree);
  return tree;
}

::testing::AssertionResult SameBytes(std::string_view actual,
                                     std::string_view expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  auto result = ::testing::AssertionFailure();
  result << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at offset " << at;
  auto show = [&result](std::string_view bytes, std::size_t pos) {
    if (pos < bytes.size()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X",
                    static_cast<unsigned char>(bytes[pos]));
      result << hex;
    } else {
      result << "(end)";
    }
  };
  result << ": ";
  show(actual, at);
  result << " instead of ";
  show(expected, at);
  return result;
}

::testing::AssertionResult FileHolds(const std::string& path,
                                     std::string_view expected) {
  std::optional<Bytes> actual = ReadFileBytes(path);
  if (!actual) {
    return ::testing::AssertionFailure() << path << " is missing or unreadable";
  }
  ::testing::AssertionResult same = SameBytes(*actual, expected);
  if (!same) {
    return ::testing::AssertionFailure() << path << ": " << same.message();
  }
  return same;
}

}  // namespace vorlak
