// vorlak: keeps the library of EGA pictures resource.002 in the current
// directory. One run carries out one command.
#include <cstddef>
#include <string_view>

#include "front/fatal.h"
#include "front/run.h"
#include "host/host.h"
#include "support/memory.h"

int main(int argc, char** argv) {
  vorlak::HostInit();
  char small[512];
  std::size_t length =
      vorlak::HostArgumentText(argc, argv, small, sizeof small);
  const char* text = small;
  if (length > sizeof small) {
    std::uint8_t* large = vorlak::TakeMemory(length);
    vorlak::HostArgumentText(argc, argv, reinterpret_cast<char*>(large),
                             length);
    text = reinterpret_cast<const char*>(large);
  }
  vorlak::RunCommandLine(std::string_view(text, length));
  vorlak::EndRun();
}
