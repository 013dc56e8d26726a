// Standard output that refuses every write: the run must end with the
// mapped error number as its exit status, write nothing on standard error
// and keep the library. The error line itself cannot be seen on these
// channels: its write fails like the rest, and the fatal stop ignores that
// failure by design.
//
// Standard output that is a character device gets the text of each output
// statement when the statement ends, not in blocks: so a device that takes
// nothing stops the run at the banner, before the command changes a file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "expected_output.h"
#include "shared_fixtures.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;
using Files = std::vector<std::string>;

enum class Channel {
  // A pipe whose reading end is closed before the run starts: EPIPE, error
  // 32877 (109 with bit 15 set), exit status 109.
  kReaderGone,
  // /dev/full, a device that takes nothing: every write is short, error 101.
  kFullDevice,
  // No standard output at all (descriptor 1 closed): error 6. The program
  // must not take descriptor 1, once the library opens on it, for output.
  kClosed,
  // Neither standard input nor standard output (descriptors 0 and 1
  // closed): error 6 as well. Holding the place of descriptor 0 alone would
  // leave descriptor 1 to the library, and the listing would go into it.
  kClosedWithInput,
};

// What the library must look like after the failed run.
enum class Kept {
  kSame,    // byte for byte as before
  kAppend,  // the old bytes, perhaps followed by an unreferenced tail
  kNew,     // there was none: absent, or the complete empty library
};

// A library of three entries stored as literal blocks, as another program
// may have written them.
Bytes ThreeLiteralEntries() {
  LibraryBuilder builder;
  const Bytes pictures[] = {MixedPicture(1), PatternPicture(2),
                            MixedPicture(3)};
  const char* const names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    builder.Add(names[i], PackedLiterals(pictures[i]),
                static_cast<std::uint16_t>(pictures[i].size()),
                ByteSum(pictures[i]));
  }
  return builder.Build();
}

// The command line is split at blanks; ADD finds its picture under its
// argument's name.
struct ChannelCase {
  const char* what;
  std::optional<Bytes> library;  // resource.002 before the run, if any
  const char* command;
  Channel channel;
  int status;
  Kept kept;
};

std::vector<ChannelCase> ChannelCases() {
  const Bytes three = ThreeLiteralEntries();
  const Bytes full = FullLibrary().Build();
  return {
      // A listing of 150 entries is far longer than the output buffer, so
      // the refusal comes while the command runs, not at the end.
      {"LIST of a full library, reader gone", full, "LIST",
       Channel::kReaderGone, 109, Kept::kSame},
      {"LIST of a full library to /dev/full", full, "LIST",
       Channel::kFullDevice, 101, Kept::kSame},
      {"LIST of a full library, no standard output", full, "LIST",
       Channel::kClosed, 6, Kept::kSame},
      {"LIST, no standard input or output", three, "LIST",
       Channel::kClosedWithInput, 6, Kept::kSame},
      {"LIST of a full library, no standard input or output", full, "LIST",
       Channel::kClosedWithInput, 6, Kept::kSame},
      // The text of DEL and ADD fits the buffer: only the last flush fails.
      // It must fail before the index is saved, so that the rebuilt library
      // never takes the library's name and the appended picture stays
      // unreferenced.
      {"DEL, reader gone", three, "DEL B", Channel::kReaderGone, 109,
       Kept::kSame},
      {"ADD of a new name, reader gone", three, "ADD D.PIC",
       Channel::kReaderGone, 109, Kept::kAppend},
      {"ADD replacing a name, reader gone", three, "ADD B.PIC",
       Channel::kReaderGone, 109, Kept::kSame},
      {"DEL to /dev/full", three, "DEL B", Channel::kFullDevice, 101,
       Kept::kSame},
      {"DEL, no standard output", three, "DEL B", Channel::kClosed, 6,
       Kept::kSame},
      {"ADD of a new name, no standard output", three, "ADD D.PIC",
       Channel::kClosed, 6, Kept::kAppend},
      {"start-up creating the library, no standard output", std::nullopt,
       "LIST", Channel::kClosed, 6, Kept::kNew},
      {"start-up creating the library, no standard input or output",
       std::nullopt, "LIST", Channel::kClosedWithInput, 6, Kept::kNew},
  };
}

Args Words(const std::string& text) {
  Args words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

RunOptions OptionsFor(Channel channel) {
  RunOptions options;
  switch (channel) {
    case Channel::kReaderGone:
      options.stdout_reader_gone = true;
      break;
    case Channel::kFullDevice:
      options.stdout_path = "/dev/full";
      break;
    case Channel::kClosed:
      options.stdout_closed = true;
      break;
    case Channel::kClosedWithInput:
      options.stdin_closed = true;
      options.stdout_closed = true;
      break;
  }
  return options;
}

TEST(StandardOutput, ARefusedChannelEndsTheRunAndKeepsTheLibrary) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("POSIX output channels");
  const Bytes picture = PatternPicture(4);
  for (const ChannelCase& c : ChannelCases()) {
    SCOPED_TRACE(c.what);
    LibraryDir dir;
    if (c.library) {
      dir.WriteLibrary(*c.library);
    }
    const Args args = Words(c.command);
    const std::string picture_name = args[0] == "ADD" ? args[1] : "";
    if (!picture_name.empty()) {
      dir.Write(picture_name, picture);
    }
    const RunResult result = dir.Run(args, OptionsFor(c.channel));
    EXPECT_EQ(result.signal, 0) << "the binary died of a signal";
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "")
        << "a run that does not wait writes nothing on standard error";

    const std::optional<Bytes> after = dir.Library();
    switch (c.kept) {
      case Kept::kSame:
        EXPECT_TRUE(FileHolds(dir.Path("resource.002"), *c.library));
        break;
      case Kept::kAppend:
        ASSERT_TRUE(after.has_value()) << "the library is gone";
        EXPECT_TRUE(SameBytes(after->substr(0, c.library->size()), *c.library))
            << "the library lost its old bytes";
        break;
      case Kept::kNew:
        EXPECT_TRUE(!after || *after == EmptyLibrary())
            << "the new library is neither absent nor the complete empty "
               "library";
        break;
    }
    // A backup, where the run left one, is the library as it was.
    if (const std::optional<Bytes> backup = dir.Read("resource.bak")) {
      ASSERT_TRUE(c.library.has_value());
      EXPECT_TRUE(SameBytes(*backup, *c.library));
    }
    if (!picture_name.empty()) {
      EXPECT_TRUE(FileHolds(dir.Path(picture_name), picture));
    }
    for (const std::string& name : dir.Files()) {
      EXPECT_TRUE(name == "resource.002" || name == "resource.bak" ||
                  name == picture_name)
          << "a file the run had no reason to leave: " << name;
    }
  }
}

TEST(StandardOutput, AFullDeviceEndsWithError101) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("/dev/full is a POSIX device");
  for (const Args& args : {Args{}, Args{"LIST"}, Args{"SHOW"}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    LibraryDir dir;
    RunOptions options;
    options.stdout_path = "/dev/full";
    RunResult result = dir.Run(args, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), EmptyLibrary()));
  }
}

TEST(StandardOutput, AReaderThatHasGoneIsError32877) {
  VORLAK_SKIP_FOR_WINDOWS_BINARY("a closed pipe as standard output");
  // 32877 is 109 with bit 15 set; its low 8 bits are the exit status.
  LibraryDir dir(OneSpider().Build());
  RunOptions options;
  options.stdout_reader_gone = true;
  RunResult result = dir.Run({"LIST"}, options);
  EXPECT_EQ(result.signal, 0) << "SIGPIPE must not kill the program";
  EXPECT_EQ(result.status, 109);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FileHolds(dir.Path("resource.002"), OneSpider().Build()));
}

TEST(StandardOutput, AFullCharacterDeviceStopsAddAtTheBanner) {
  LibraryBuilder library;
  library.AddPicture("SPIDER", SingleValuePicture(1))
      .AddPicture("CASTLE", SingleValuePicture(2));
  LibraryBuilder old_backup;
  old_backup.AddPicture("DRAGON", SingleValuePicture(3));
  // /dev/full is a character device under Wine as well. A stored name would
  // rebuild the library through resource.bak, a new one append to it; either
  // shows when the banner was not refused at once.
  for (const char* picture : {"SPIDER.DAT", "EAGLE.DAT"}) {
    SCOPED_TRACE(picture);
    LibraryDir dir(library.Build());
    dir.Write("resource.bak", old_backup.Build());
    dir.Write(picture, PatternPicture(4));
    RunOptions options;
    options.stdout_path = "/dev/full";
    RunResult result = dir.Run({"ADD", picture}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(FileHolds(dir.Path("resource.002"), library.Build()));
    EXPECT_TRUE(FileHolds(dir.Path("resource.bak"), old_backup.Build()));
    EXPECT_EQ(dir.Files(), (Files{picture, "resource.002", "resource.bak"}));
  }
}

}  // namespace
}  // namespace vorlak
