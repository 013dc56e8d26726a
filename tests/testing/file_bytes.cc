/*
 * Moves whole files and folder trees between disk and memory as byte strings. DirectoryTree passes
 * an empty map to AddTree, which lists folders with ListDirectory and loads files with
 * ReadFileBytes; WriteTree goes the other way through WriteFileBytes. Both directions mark a
 * folder by a '/' at the end of its key, so the two must change together. A failed read shows in
 * the result, while a failed file write ends the process.
 */
#include "testing/file_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vorlak {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::fprintf(stderr, "%s %s\n", what, path.c_str());
  std::abort();
}

void AddTree(const fs::path& root, const std::string& below, FileTree& tree) {
  for (const std::string& name : ListDirectory((root / below).string())) {
    const std::string relative = below.empty() ? name : below + "/" + name;
    std::error_code error;
    fs::path full = root / relative;
    // symlink_status does not follow links, so a link to a folder is never entered and links in a
    // circle cannot recurse for ever; such a link is listed empty by the last branch.
    if (fs::symlink_status(full, error).type() == fs::file_type::directory) {
      tree[relative + "/"] = "";
      AddTree(root, relative, tree);
    } else if (fs::status(full, error).type() == fs::file_type::regular) {
      tree[relative] = ReadFileBytes(full.string()).value_or("");
    } else {
      tree[relative] = "";
    }
  }
}

}  // namespace

std::optional<Bytes> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  Bytes bytes;
  char block[65536];
  // The last block usually comes up short and fails the read, so gcount decides whether bytes
  // remain: 70000 bytes arrive as 65536 and then 4464.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    return std::nullopt;
  }
  return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      Die("cannot write", path);
    }
  }
  std::error_code error;
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::group_read | fs::perms::others_read,
                  error);
}

bool PathExists(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found &&
         !error;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // A missing or unreadable folder sets error, which ends the loop without an exception.
  for (fs::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

FileTree DirectoryTree(const std::string& dir) {
  FileTree tree;
  AddTree(dir, "", tree);
  return tree;
}

void WriteTree(const std::string& dir, const FileTree& files) {
  for (const auto& [path, bytes] : files) {
    fs::path full = fs::path(dir) / path;
    std::error_code error;
    if (!path.empty() && path.back() == '/') {
      fs::create_directories(full, error);
      continue;
    }
    if (full.has_parent_path()) {
      fs::create_directories(full.parent_path(), error);
    }
    WriteFileBytes(full.string(), bytes);
  }
}

}  // namespace vorlak
