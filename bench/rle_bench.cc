// Encode and decode throughput of the run-length codec on 11138-byte
// pictures of four kinds, next to memcpy of the same size as the physical
// limit. Each benchmark runs kRepetitions times; after the table of
// aggregates it prints the median of each codec figure as a ratio to the
// median memcpy figure of the same run. The goals are at least 0.10 for
// encoding and 0.25 for decoding, on every kind.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codec/rle.h"
#include "testing/pictures.h"

namespace vorlak {
namespace {

constexpr std::uint32_t kPictureSize = 11138;
constexpr std::uint32_t kAddCapacity = 64000;
constexpr double kEncodeGoal = 0.10;
constexpr double kDecodeGoal = 0.25;
// The machine may be shared; medians of several runs steady the ratios.
constexpr int kRepetitions = 5;

using Bytes = std::vector<std::uint8_t>;

struct PictureKind {
  const char* name;
  Bytes picture;
};

std::vector<PictureKind> MakePictures() {
  return {
      {"random", ByteVector(RandomBytes(kPictureSize, 1))},
      {"single_value", ByteVector(SingleValuePicture(0x5A))},
      {"long_runs_and_noise", ByteVector(Runs(kPictureSize, 20, 300, 2, 16))},
      {"short_runs", ByteVector(Runs(kPictureSize, 2, 3, 3))},
  };
}

void BM_Memcpy(benchmark::State& state, const Bytes& picture) {
  Bytes copy(kPictureSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(picture.data());
    std::memcpy(copy.data(), picture.data(), kPictureSize);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          kPictureSize);
}

void BM_Encode(benchmark::State& state, const Bytes& picture) {
  Bytes packed(RleWorstCase(kPictureSize));
  std::uint16_t count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(picture.data());
    RleCompress(picture.data(), kPictureSize, packed.data(), count);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          kPictureSize);
  state.counters["packed"] = count;
}

void BM_Decode(benchmark::State& state, const Bytes& picture) {
  Bytes packed(RleWorstCase(kPictureSize));
  std::uint16_t packed_count = 0;
  RleCompress(picture.data(), kPictureSize, packed.data(), packed_count);
  Bytes raw(kAddCapacity);
  std::uint16_t count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(packed.data());
    RleDecompress(packed.data(), packed_count, raw.data(), kAddCapacity, count);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  if (count != kPictureSize ||
      std::memcmp(raw.data(), picture.data(), kPictureSize) != 0) {
    state.SkipWithError("decoded picture differs from the original");
  }
  // Throughput counts raw bytes on both sides, so the figures compare.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          kPictureSize);
  state.counters["packed"] = packed_count;
}

// The console table, then the median of every Encode/ and Decode/ figure
// divided by the median Memcpy figure (single runs stand for their own
// median when repetitions are turned off).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration;
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || !(single || median)) {
        continue;
      }
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) {
        rates_[run.run_name.function_name] = rate->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto memcpy_rate = rates_.find("Memcpy");
    if (memcpy_rate == rates_.end()) {
      return;
    }
    const double reference = memcpy_rate->second;
    std::printf("\nmemcpy of %u bytes: %.2f GB/s (median)\n", kPictureSize,
                reference / 1e9);
    std::printf("%-28s %8s %8s %6s\n", "benchmark", "GB/s", "ratio", "goal");
    for (const auto& entry : rates_) {
      const std::string& name = entry.first;
      double goal;
      if (name.rfind("Encode/", 0) == 0) {
        goal = kEncodeGoal;
      } else if (name.rfind("Decode/", 0) == 0) {
        goal = kDecodeGoal;
      } else {
        continue;
      }
      const double ratio = entry.second / reference;
      std::printf("%-28s %8.2f %8.3f %6.2f %s\n", name.c_str(),
                  entry.second / 1e9, ratio, goal,
                  ratio >= goal ? "met" : "MISSED");
    }
  }

 private:
  // Bytes per second by benchmark name, without the repetition suffixes.
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace vorlak

int main(int argc, char** argv) {
  using vorlak::PictureKind;
  static const std::vector<PictureKind> kPictures = vorlak::MakePictures();
  std::vector<benchmark::internal::Benchmark*> all;
  all.push_back(benchmark::RegisterBenchmark("Memcpy", vorlak::BM_Memcpy,
                                             kPictures.front().picture));
  for (const PictureKind& kind : kPictures) {
    all.push_back(benchmark::RegisterBenchmark(
        (std::string("Encode/") + kind.name).c_str(), vorlak::BM_Encode,
        kind.picture));
  }
  for (const PictureKind& kind : kPictures) {
    all.push_back(benchmark::RegisterBenchmark(
        (std::string("Decode/") + kind.name).c_str(), vorlak::BM_Decode,
        kind.picture));
  }
  for (benchmark::internal::Benchmark* each : all) {
    each->Repetitions(vorlak::kRepetitions)->DisplayAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  vorlak::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
