// The run-time error numbers that the program itself assigns. Numbers from
// refused system calls come from the host layer, mapped once per host.
#ifndef VORLAK_BASE_ERRORS_H_
#define VORLAK_BASE_ERRORS_H_

#include <cstdint>

namespace vorlak {

// No file has the name: the classic "file not found", as the host reports
// it; the start-up reads it as "no library yet".
constexpr std::uint16_t kErrorFileNotFound = 2;
// A rename or a second name onto a name that exists, as the classic file
// API reports it.
constexpr std::uint16_t kErrorAccessDenied = 5;
// A file created only where none exists found one of that name.
constexpr std::uint16_t kErrorFileExists = 80;
// A block read delivered fewer bytes than asked (a read past the end).
constexpr std::uint16_t kErrorShortRead = 100;
// A block write, or standard output, stored fewer bytes than asked.
constexpr std::uint16_t kErrorShortWrite = 101;
// A file operation on a file that is not open.
constexpr std::uint16_t kErrorFileNotOpen = 103;
// A file name too long for the system: the classic 206, with bit 15 set as
// the host reports it (host/host.h); the program gives it to a library
// reached through a link whose target's name is longer than it can hand on.
constexpr std::uint16_t kErrorNameTooLong = 32974;
// A memory request that the heap cannot meet.
constexpr std::uint16_t kErrorOutOfMemory = 203;

}  // namespace vorlak

#endif  // VORLAK_BASE_ERRORS_H_
