// Runs started at the same time in one folder, as a script that starts its
// ADDs in parallel or two terminals would: they take turns, none fails,
// and afterwards the library holds exactly what their messages say.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "second_name.h"
#include "testing/library_dir.h"

namespace vorlak {
namespace {

using Args = std::vector<std::string>;

// Starts every command at once and waits for all of them.
std::vector<RunResult> RunAtOnce(const LibraryDir& dir,
                                 const std::vector<Args>& commands,
                                 const RunOptions& options = {}) {
  std::vector<RunResult> results(commands.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    threads.emplace_back([&dir, &commands, &results, &options, i] {
      results[i] = dir.Run(commands[i], options);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return results;
}

// A run that took its turn: status 0, the expected output, and on standard
// error nothing or the one line that says it waited.
void ExpectTurn(const RunResult& result, const Bytes& out) {
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, out);
  EXPECT_TRUE(result.err.empty() || result.err == kWaitLine) << result.err;
}

// The rows of a listing, read back from LIST's output.
std::vector<ListedEntry> ListedRows(const Bytes& out) {
  std::vector<ListedEntry> rows;
  std::size_t at = out.find("------\r\n");
  if (at == Bytes::npos) {
    return rows;
  }
  for (at += 8;;) {
    std::size_t end = out.find("\r\n", at);
    if (end == Bytes::npos) {
      break;
    }
    std::string line = out.substr(at, end - at);
    ListedEntry row{};
    char name[16] = {};
    unsigned clen = 0, rlen = 0, chk = 0;
    if (std::sscanf(line.c_str(), "%d %15s %d %u %u %u", &row.slot, name,
                    &row.start, &clen, &rlen, &chk) != 6) {
      break;
    }
    row.name = name;
    row.clen = static_cast<std::uint16_t>(clen);
    row.rlen = static_cast<std::uint16_t>(rlen);
    row.chk = static_cast<std::uint16_t>(chk);
    rows.push_back(row);
    at = end + 2;
  }
  return rows;
}

// A listing is one whole library: its rows, totals and ratio agree as LIST
// prints them, and every name is one of `names`. Returns the rows.
std::vector<ListedEntry> ExpectWholeListing(
    const RunResult& result, const std::set<std::string>& names) {
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.err.empty() || result.err == kWaitLine) << result.err;
  std::vector<ListedEntry> rows = ListedRows(result.out);
  for (const ListedEntry& row : rows) {
    EXPECT_EQ(names.count(row.name), 1u) << row.name;
  }
  std::size_t ratio_at = result.out.rfind("ratio: ");
  std::size_t percent = result.out.rfind('%');
  if (ratio_at == Bytes::npos || percent == Bytes::npos ||
      percent < ratio_at + 7) {
    ADD_FAILURE() << "no ratio line in " << result.out;
    return rows;
  }
  std::string ratio = result.out.substr(ratio_at + 7, percent - ratio_at - 7);
  EXPECT_EQ(result.out, kBanner + ListingText(rows, ratio));
  return rows;
}

// The library holds exactly `pictures`, each extracting byte for byte, and
// no temporary file is left.
void ExpectLibraryHolds(const LibraryDir& dir,
                        const std::map<std::string, Bytes>& pictures) {
  std::set<std::string> names;
  for (const auto& [name, picture] : pictures) {
    names.insert(name);
  }
  std::vector<ListedEntry> rows = ExpectWholeListing(dir.Run({"LIST"}), names);
  EXPECT_EQ(rows.size(), pictures.size());
  for (const auto& [name, picture] : pictures) {
    SCOPED_TRACE(name);
    EXPECT_RUN(dir.Run({"EXTRACT", name}),
               kBanner + Lines({"Extracted to " + name + ".OUT"}), 0);
    EXPECT_TRUE(FileHolds(dir.Path(name + ".OUT"), picture));
  }
  EXPECT_FALSE(dir.Exists("resource.tmp"));
}

std::string Name(const char* prefix, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%02d", prefix, i);
  return name;
}

// ADDs at once of `count` pictures into a library, the first `replacing`
// of them replacing an entry; `ready` is called once the folder holds every
// picture, and `run` starts the i-th ADD. Afterwards every run has ended well
// and the library holds exactly what their messages say, which is returned.
std::map<std::string, Bytes> AddAtOnceAndLoseNothing(
    const LibraryDir& dir, int count, int replacing, std::uint32_t seed,
    const std::function<RunResult(std::size_t, const Args&)>& run,
    const std::function<void()>& ready = [] {}) {
  std::map<std::string, Bytes> stored;
  LibraryBuilder start;
  for (int i = 0; i < replacing; ++i) {
    Bytes picture = SingleValuePicture(static_cast<std::uint8_t>(i + 1));
    start.AddPicture(Name("OLD", i), picture);
    stored[Name("OLD", i)] = picture;
  }
  dir.WriteLibrary(start.Build());
  std::vector<Args> commands;
  std::vector<Bytes> expected;
  for (int i = 0; i < count; ++i) {
    std::string name = i < replacing ? Name("OLD", i) : Name("NEW", i);
    Bytes picture = MixedPicture(seed++);
    dir.Write(name + ".PIC", picture);
    bool replaces = stored.count(name) != 0;
    stored[name] = picture;
    commands.push_back({"ADD", name + ".PIC"});
    expected.push_back(kBanner +
                       Lines({(replaces ? "Replacing " : "Adding ") + name}));
  }
  ready();
  std::vector<RunResult> results(commands.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    threads.emplace_back(
        [&run, &commands, &results, i] { results[i] = run(i, commands[i]); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(commands[i][1]);
    ExpectTurn(results[i], expected[i]);
  }
  ExpectLibraryHolds(dir, stored);
  return stored;
}

// Half the runs reach the folder through a second name of it: on POSIX a
// symbolic link; under Wine the name Z: gives it, through cmd, while a run
// started in the folder gets a drive letter of the test's own for it.
TEST(ParallelRuns, ThroughTwoNamesOfOneFolderTakeTurns) {
  const bool small = RunningWindowsBinary();
  for (int round = 0; round < (small ? 2 : 3); ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    LibraryDir dir;
    SecondName second(dir.dir().path(), 'u');
    if (!second.why_not().empty()) {
      GTEST_SKIP() << second.why_not();
    }
    AddAtOnceAndLoseNothing(dir, small ? 6 : 12, small ? 3 : 6,
                            500 + static_cast<std::uint32_t>(round) * 50,
                            [&](std::size_t i, const Args& args) {
                              return i % 2 == 0 ? dir.Run(args)
                                                : RunVorlak(second.binary(),
                                                            second.dir(), args);
                            });
  }
}

// In a folder that may be entered and written but not listed (mode 0333),
// as a user whom the permission binds, the folder cannot be locked; the
// runs meet in the lock of the library file instead.
TEST(ParallelRuns, InAFolderThatCannotBeListedTakeTurns) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    LibraryDir dir;
    VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    AddAtOnceAndLoseNothing(
        dir, 8, 4, 700 + static_cast<std::uint32_t>(round) * 50,
        [&](std::size_t, const Args& args) {
          return dir.Run(args, unprivileged);
        },
        [&] {
          dir.OpenToEveryone();
          ASSERT_EQ(chmod(dir.dir().path().c_str(), 0333), 0);
        });
    ASSERT_EQ(chmod(dir.dir().path().c_str(), 0777), 0);
  }
}

// The first runs in a folder that has no library yet, may be entered and
// written but not listed (mode 0333), as a user whom the permission binds:
// ADDs at once take turns in making the library and storing their pictures,
// and none fails; nor when a killed first run has left resource.tmp behind.
TEST(ParallelRuns, FirstRunsInAFolderThatCannotBeListedTakeTurns) {
  struct Case {
    const char* what;
    bool leftover;
  };
  const Case kCases[] = {{"an empty folder", false},
                         {"a resource.tmp left by a killed run", true}};
  for (const Case& c : kCases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " +
                   std::to_string(round + 1));
      LibraryDir dir;
      VORLAK_SKIP_UNLESS_UNPRIVILEGED(dir);
      if (c.leftover) {
        dir.Write("resource.tmp", Bytes(1000, 'x'));
      }
      std::map<std::string, Bytes> stored;
      std::vector<Args> commands;
      for (int i = 0; i < 8; ++i) {
        std::string name = Name("FIRST", i);
        Bytes picture = MixedPicture(static_cast<std::uint32_t>(900 + i));
        dir.Write(name + ".PIC", picture);
        stored[name] = picture;
        commands.push_back({"ADD", name + ".PIC"});
      }
      dir.OpenToEveryone();
      ASSERT_EQ(chmod(dir.dir().path().c_str(), 0333), 0);
      RunOptions unprivileged;
      unprivileged.unprivileged = true;
      std::vector<RunResult> results = RunAtOnce(dir, commands, unprivileged);
      ASSERT_EQ(chmod(dir.dir().path().c_str(), 0777), 0);
      for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(commands[i][1]);
        ExpectTurn(results[i],
                   kBanner + Lines({"Adding " + commands[i][1].substr(0, 7)}));
      }
      ExpectLibraryHolds(dir, stored);
    }
  }
}

TEST(ParallelRuns, TakeTurnsAndLoseNothing) {
  // Fewer runs at once under Wine, where each start is slow.
  const bool small = RunningWindowsBinary();
  const int kAdds = small ? 4 : 12;
  const int kPairs = small ? 2 : 6;
  const int kRounds = small ? 1 : 3;
  std::uint32_t seed = 100;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    LibraryDir dir;
    // ADDs of different pictures at once, a third of them replacing.
    std::map<std::string, Bytes> stored = AddAtOnceAndLoseNothing(
        dir, kAdds, kAdds / 3, seed,
        [&dir](std::size_t, const Args& args) { return dir.Run(args); });
    seed += static_cast<std::uint32_t>(kAdds);
    std::vector<Args> commands;
    std::vector<Bytes> expected;
    std::vector<RunResult> results;

    // DELs and ADDs at once.
    commands.clear();
    expected.clear();
    for (int i = 0; i < kPairs; ++i) {
      std::string gone = Name("NEW", kAdds / 3 + i);
      stored.erase(gone);
      commands.push_back({"DEL", gone});
      expected.push_back(kBanner + Lines({gone + " deleted."}));
      std::string name = Name("PAIR", i);
      Bytes picture = MixedPicture(seed++);
      dir.Write(name + ".PIC", picture);
      stored[name] = picture;
      commands.push_back({"ADD", name + ".PIC"});
      expected.push_back(kBanner + Lines({"Adding " + name}));
    }
    results = RunAtOnce(dir, commands);
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(commands[i][0] + " " + commands[i][1]);
      ExpectTurn(results[i], expected[i]);
    }
    ExpectLibraryHolds(dir, stored);

    // LIST loops beside ADDs and DELs: every listing is one whole library.
    std::set<std::string> names;
    for (const auto& [name, picture] : stored) {
      names.insert(name);
    }
    commands.clear();
    expected.clear();
    for (int i = 0; i < kPairs; ++i) {
      std::string name = Name("LOOP", i);
      Bytes picture = MixedPicture(seed++);
      dir.Write(name + ".PIC", picture);
      names.insert(name);
      commands.push_back({"ADD", name + ".PIC"});
      expected.push_back(kBanner + Lines({"Adding " + name}));
    }
    for (int i = 0; i < kPairs / 2; ++i) {
      std::string gone = Name("PAIR", i);
      stored.erase(gone);
      commands.push_back({"DEL", gone});
      expected.push_back(kBanner + Lines({gone + " deleted."}));
    }
    const std::size_t kListers = small ? 1 : 3;
    const int kLists = small ? 3 : 10;
    std::vector<std::vector<RunResult>> listings(kListers);
    std::vector<std::thread> listers;
    for (std::size_t i = 0; i < kListers; ++i) {
      listers.emplace_back([&dir, &listings, kLists, i] {
        for (int j = 0; j < kLists; ++j) {
          listings[i].push_back(dir.Run({"LIST"}));
        }
      });
    }
    results = RunAtOnce(dir, commands);
    for (std::thread& lister : listers) {
      lister.join();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(commands[i][0] + " " + commands[i][1]);
      ExpectTurn(results[i], expected[i]);
    }
    for (const std::vector<RunResult>& loop : listings) {
      for (const RunResult& listing : loop) {
        ExpectWholeListing(listing, names);
      }
    }
    for (int i = 0; i < kPairs; ++i) {
      std::string name = Name("LOOP", i);
      stored[name] = *dir.Read(name + ".PIC");
    }
    ExpectLibraryHolds(dir, stored);
  }
}

}  // namespace
}  // namespace vorlak
