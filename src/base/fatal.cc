#include "base/fatal.h"

#include "base/output.h"
#include "host/host.h"

namespace vorlak {

std::uint16_t IoStatus = 0;

namespace {

// What the fatal stop runs before its error line (SetFatalRecovery).
FatalRecovery RecoveryRoutine = nullptr;

}  // namespace

void CheckIo() {
  if (IoStatus != 0) {
    RunError(IoStatus);
  }
}

void FormatErrorLine(std::uint16_t error_number, char* line) {
  static const char kTemplate[] = "Runtime error     0 at 0000:0000.";
  for (int i = 0; i < kErrorLineLength; ++i) {
    line[i] = kTemplate[i];
  }
  // The number field is characters 15 to 19, filled from the right.
  int pos = 18;
  unsigned value = error_number;
  do {
    line[pos--] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && pos >= 14);
}

int ExitStatusFor(std::uint16_t error_number) {
  int low = error_number & 0xFF;
  return low != 0 ? low : 255;
}

void SetFatalRecovery(FatalRecovery recovery) { RecoveryRoutine = recovery; }

[[noreturn]] void RunError(std::uint16_t error_number) {
  // Whatever the program printed before the failure comes out ahead of the
  // error line; a failure of this flush makes no second stop.
  IoStatus = 0;
  FlushOutput();
  IoStatus = 0;
  if (RecoveryRoutine != nullptr) {
    FatalRecovery recovery = RecoveryRoutine;
    RecoveryRoutine = nullptr;
    recovery();
    IoStatus = 0;
  }
  char line[kErrorLineLength];
  FormatErrorLine(error_number, line);
  std::uint32_t done = 0;
  HostWriteStdout(line, kErrorLineLength, &done);
  HostExit(ExitStatusFor(error_number));
}

[[noreturn]] void EndRun() {
  // The last block of buffered text is checked like every other write: a
  // listing cut short by a full disk must not end with status 0.
  FlushOutput();
  CheckIo();
  HostExit(0);
}

}  // namespace vorlak
