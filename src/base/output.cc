#include "base/output.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/fatal.h"
#include "host/host.h"

namespace vorlak {

namespace {

// A file or pipe is written in blocks of this size, as the program has
// always done; scripts that read a pipe see the same chunks.
constexpr std::size_t kOutputBufferSize = 128;

char output_buffer[kOutputBufferSize];
std::size_t buffered = 0;
bool char_device = false;

// Appends the items of one statement; once an item has failed, the rest of
// the statement writes nothing.
void Put(std::string_view text) {
  while (!text.empty() && IoStatus == 0) {
    std::size_t room = kOutputBufferSize - buffered;
    std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(output_buffer + buffered, text.data(), n);
    buffered += n;
    text.remove_prefix(n);
    if (buffered == kOutputBufferSize) {
      FlushOutput();
    }
  }
}

void EndStatement() {
  if (char_device && IoStatus == 0) {
    FlushOutput();
  }
  CheckIo();
}

}  // namespace

void BindOutput() {
  char_device = HostStdoutIsCharDevice();
  buffered = 0;
}

void FlushOutput() {
  if (buffered == 0) {
    return;
  }
  std::uint32_t done = 0;
  std::uint16_t error = HostWriteStdout(
      output_buffer, static_cast<std::uint32_t>(buffered), &done);
  if (error == 0 && done < buffered) {
    error = 101;
  }
  buffered = 0;
  if (error != 0) {
    IoStatus = error;
  }
}

void Print(std::string_view text) {
  Put(text);
  EndStatement();
}

void PrintLine(std::string_view text) {
  Put(text);
  Put(kLineEnd);
  EndStatement();
}

void PrintLine(std::initializer_list<std::string_view> items) {
  for (std::string_view item : items) {
    Put(item);
  }
  Put(kLineEnd);
  EndStatement();
}

}  // namespace vorlak
