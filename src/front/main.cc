// vorlak: keeps the library of EGA pictures resource.002 in the current
// directory. One run carries out one command.
#include <cstddef>
#include <string_view>

#include "base/fatal.h"
#include "base/process.h"
#include "front/run.h"
#include "support/memory.h"

int main(int argc, char** argv) {
  vorlak::PrepareProcess();
  char small[512];
  std::size_t length = vorlak::GetArgumentText(argc, argv, small, sizeof small);
  const char* text = small;
  if (length > sizeof small) {
    std::uint8_t* large = vorlak::TakeMemory(length);
    vorlak::GetArgumentText(argc, argv, reinterpret_cast<char*>(large), length);
    text = reinterpret_cast<const char*>(large);
  }
  vorlak::RunCommandLine(std::string_view(text, length));
  vorlak::EndRun();
}
