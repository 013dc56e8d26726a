#include "base/output.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "base/fatal.h"
#include "host/host.h"

namespace vorlak {

namespace {

// A file or pipe is written in blocks of this size, as the program has
// always done; scripts that read a pipe see the same chunks.
constexpr std::size_t kOutputBufferSize = 128;

// The text printed and not yet handed to the system: its first
// BufferedLength bytes.
char OutputBuffer[kOutputBufferSize];
std::size_t BufferedLength = 0;
// Whether standard output is a character device, which gets the text of
// each output statement when the statement ends (see BindOutput).
bool CharDeviceOutput = false;

// Appends the items of one statement; once an item has failed, the rest of
// the statement writes nothing.
void Put(std::string_view text) {
  while (!text.empty() && IoStatus == 0) {
    std::size_t room = kOutputBufferSize - BufferedLength;
    std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(OutputBuffer + BufferedLength, text.data(), n);
    BufferedLength += n;
    text.remove_prefix(n);
    if (BufferedLength == kOutputBufferSize) {
      FlushOutput();
    }
  }
}

void EndStatement() {
  if (CharDeviceOutput && IoStatus == 0) {
    FlushOutput();
  }
  CheckIo();
}

}  // namespace

void BindOutput() {
  CharDeviceOutput = HostStdoutIsCharDevice();
  BufferedLength = 0;
}

void FlushOutput() {
  if (BufferedLength == 0) {
    return;
  }
  std::uint32_t done = 0;
  std::uint16_t error = HostWriteStdout(
      OutputBuffer, static_cast<std::uint32_t>(BufferedLength), &done);
  if (error == 0 && done < BufferedLength) {
    error = kErrorShortWrite;
  }
  BufferedLength = 0;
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
