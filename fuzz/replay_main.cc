// Runs a fuzz target's LLVMFuzzerTestOneInput on saved inputs, for builds
// without libFuzzer: each argument is a file, or a directory whose files
// (not its subdirectories) are replayed in name order. A target that finds
// a fault stops the process itself; otherwise this exits 1 when an argument
// cannot be read or nothing was replayed, which catches a wrong corpus path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace {

bool ReplayFile(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.string().c_str());
    return false;
  }
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    data.insert(data.end(), chunk, chunk + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return false;
  }
  // An empty vector's data() may be null; the fuzzer contract allows
  // size 0 but not a null pointer, so hand over a valid one.
  static const std::uint8_t kNothing = 0;
  LLVMFuzzerTestOneInput(data.empty() ? &kNothing : data.data(), data.size());
  std::printf("ran %s (%zu bytes)\n", path.string().c_str(), data.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool ok = true;
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path argument(argv[i]);
    std::error_code error;
    if (!std::filesystem::is_directory(argument, error)) {
      ok = ReplayFile(argument) && ok;
      ++replayed;
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(argument, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) {
        files.push_back(it->path());
      }
    }
    if (error) {
      std::fprintf(stderr, "cannot list %s\n", argv[i]);
      ok = false;
      continue;
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
      ok = ReplayFile(file) && ok;
      ++replayed;
    }
  }
  std::printf("%d inputs replayed\n", replayed);
  return ok && replayed > 0 ? 0 : 1;
}
