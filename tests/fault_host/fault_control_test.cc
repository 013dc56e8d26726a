// The fault host's own promises, on host calls made directly: what a planned
// fault does to its call, and that one run leaves nothing to the next.
#include "fault_host/fault_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "host/host.h"
#include "testing/temp_dir.h"

namespace vorlak {
namespace {

using fault::Call;
using fault::End;
using fault::Fault;
using fault::Outcome;
using fault::Plan;

std::string FileText(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// Filled by the bodies below, for the test to look at after the run.
HostFile BodyFile = kNoFile;
std::uint16_t BodyError = 0;
std::uint32_t BodyDone = 0;

void CreateAndWriteTen(void*) {
  BodyError = HostCreateReplacing("out.bin", &BodyFile);
  BodyError = HostWriteBlock(BodyFile, "0123456789", 10, &BodyDone);
  HostExit(BodyError == 0 ? 0 : 1);
}

TEST(FaultHost, AShortWriteMovesHalfAndReportsTheCount) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  Outcome outcome =
      fault::Run(Plan{Fault::kShortTransfer, 2, 0}, CreateAndWriteTen, nullptr);
  EXPECT_TRUE(outcome.hit);
  EXPECT_EQ(outcome.end, End::kExit);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(BodyDone, 5u);
  EXPECT_EQ(FileText("out.bin"), "01234");
  ASSERT_EQ(outcome.calls.size(), 2u);
  EXPECT_EQ(outcome.calls[1].call, Call::kWriteBlock);
  EXPECT_EQ(outcome.calls[1].name, "out.bin");
  EXPECT_EQ(outcome.calls[1].size, 10u);
  EXPECT_TRUE(outcome.calls[1].faulted);
}

TEST(FaultHost, AFailedCallDoesNothingAndReturnsThePlannedError) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  Outcome outcome =
      fault::Run(Plan{Fault::kError, 2, 31}, CreateAndWriteTen, nullptr);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(BodyError, 31);
  EXPECT_EQ(BodyDone, 0u);
  EXPECT_EQ(FileText("out.bin"), "");
  EXPECT_EQ(outcome.calls[1].result, 31);
}

TEST(FaultHost, ADeadStopEndsTheRunBeforeItsCall) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  Outcome outcome =
      fault::Run(Plan{Fault::kDeadStop, 2, 0}, CreateAndWriteTen, nullptr);
  EXPECT_EQ(outcome.end, End::kDeadStop);
  EXPECT_EQ(FileText("out.bin"), "");
  // The handle of that run is gone; a later run that still holds it is
  // refused instead of reaching whatever file now has its real number.
  HostFile stale = BodyFile;
  ASSERT_NE(stale, kNoFile);
  std::uint32_t done = 0;
  EXPECT_EQ(HostWriteBlock(stale, "x", 1, &done), 6);
  EXPECT_EQ(HostCloseFile(stale), 6);
}

void TakeTwoAndExit(void*) {
  void* first = HostTakeMemory(100);
  void* second = HostTakeMemory(100);
  HostReleaseMemory(first);
  HostExit(second == nullptr ? 203 : 7);
}

TEST(FaultHost, MemoryRequestsAreCountedRefusedAndGivenBack) {
  Outcome outcome = fault::Run(Plan(), TakeTwoAndExit, nullptr);
  EXPECT_EQ(outcome.end, End::kExit);
  EXPECT_EQ(outcome.status, 7);
  EXPECT_EQ(outcome.memory_requests, 2);
  // The second block, still held at the exit, is released by the fault
  // host (the leak check of the sanitizer build would see it otherwise).
  outcome =
      fault::Run(Plan{Fault::kRefuseMemory, 2, 0}, TakeTwoAndExit, nullptr);
  EXPECT_TRUE(outcome.hit);
  EXPECT_EQ(outcome.status, 203);
}

void PrintAndReturn(void*) {
  std::uint32_t done = 0;
  HostWriteStdout("abc", 3, &done);
}

TEST(FaultHost, StandardOutputIsCapturedAndABodyThatReturnsIsTold) {
  Outcome outcome = fault::Run(Plan(), PrintAndReturn, nullptr);
  EXPECT_EQ(outcome.end, End::kReturned);
  EXPECT_EQ(outcome.output, "abc");
  ASSERT_EQ(outcome.calls.size(), 1u);
  EXPECT_EQ(outcome.calls[0].call, Call::kWriteStdout);
}

}  // namespace
}  // namespace vorlak
