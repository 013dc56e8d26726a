// Encode and decode throughput of the run-length codec on 11138-byte
// pictures of four kinds, next to two peers measured in the same run:
// memcpy of the same size, the physical limit, and the byte-at-a-time
// reference codec (tests/testing/rle_reference.h), what a plain
// implementation would give. Every row is an ordinary Google Benchmark row,
// so every standard flag works (--benchmark_format=json, --benchmark_out=...,
// --benchmark_filter=...), and the comparisons are user counters:
//   vs_memcpy     the row's bytes per second over memcpy's
//   vs_reference  a codec row's bytes per second over the reference codec's,
//                 same direction and picture kind
// A counter is left out when its peer did not run before the row (filtered
// out, or reordered by --benchmark_enable_random_interleaving). Each row runs
// kRepetitions times and shows the mean, median and spread of every figure.
//
// Goals: on random, single_value and long_runs_and_noise pictures, Decode at
// least 0.25 and Encode at least 0.10 vs_memcpy; on pairs_and_triples
// (runs of two and three, where each block's control byte decides where the
// next one starts), Decode and Encode at least 3 vs_reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codec/rle.h"
#include "testing/pictures.h"
#include "testing/rle_reference.h"

namespace vorlak {
namespace {

constexpr std::uint32_t kPictureSize = 11138;
constexpr std::uint32_t kAddCapacity = 64000;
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
      {"pairs_and_triples", ByteVector(Runs(kPictureSize, 2, 3, 3))},
  };
}

// Raw bytes and wall-clock seconds of every finished run of a row so far, by
// row name, for the rows after it to compare against. Every row uses real
// time, so these match Google Benchmark's own figures.
struct Measured {
  double bytes = 0;
  double seconds = 0;
};

std::map<std::string, Measured>& Measurements() {
  static std::map<std::string, Measured> measurements;
  return measurements;
}

// Runs `body` once per iteration, counts kPictureSize raw bytes for each,
// adds the run to the measurements of `row` and returns its bytes per second.
template <typename Body>
double TimeLoop(benchmark::State& state, const std::string& row, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body();
  }
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  const double bytes = static_cast<double>(state.iterations()) * kPictureSize;
  Measured& measured = Measurements()[row];
  measured.bytes += bytes;
  measured.seconds += elapsed.count();
  // Throughput counts raw bytes on both sides, so all the figures compare.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  return elapsed.count() > 0 ? bytes / elapsed.count() : 0;
}

// Sets the counter `name` to `rate`, this run's bytes per second, over those
// of the row `peer`, when that row has run.
void CompareWith(benchmark::State& state, const char* name, double rate,
                 const std::string& peer) {
  const auto found = Measurements().find(peer);
  if (found == Measurements().end() || found->second.seconds <= 0 ||
      found->second.bytes <= 0 || rate <= 0) {
    return;
  }
  state.counters[name] = rate / (found->second.bytes / found->second.seconds);
}

const char kMemcpyRow[] = "Memcpy";

std::string RowName(const char* what, const PictureKind& kind) {
  return std::string(what) + "/" + kind.name;
}

void BM_Memcpy(benchmark::State& state, const Bytes& picture) {
  Bytes copy(kPictureSize);
  TimeLoop(state, kMemcpyRow, [&] {
    benchmark::DoNotOptimize(picture.data());
    std::memcpy(copy.data(), picture.data(), kPictureSize);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  });
}

void BM_Encode(benchmark::State& state, const PictureKind& kind) {
  const Bytes& picture = kind.picture;
  Bytes packed(RleWorstCase(kPictureSize));
  std::uint16_t count = 0;
  const double rate = TimeLoop(state, RowName("Encode", kind), [&] {
    benchmark::DoNotOptimize(picture.data());
    RleCompress(picture.data(), kPictureSize, packed.data(), count);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  });
  if (rle_reference::ReferenceCompress(picture.data(), kPictureSize) !=
      Bytes(packed.begin(), packed.begin() + count)) {
    state.SkipWithError("packed picture differs from the reference codec's");
  }
  state.counters["packed"] = count;
  CompareWith(state, "vs_memcpy", rate, kMemcpyRow);
  CompareWith(state, "vs_reference", rate, RowName("ReferenceEncode", kind));
}

void BM_Decode(benchmark::State& state, const PictureKind& kind) {
  const Bytes& picture = kind.picture;
  Bytes packed(RleWorstCase(kPictureSize));
  std::uint16_t packed_count = 0;
  RleCompress(picture.data(), kPictureSize, packed.data(), packed_count);
  Bytes raw(kAddCapacity);
  std::uint16_t count = 0;
  const double rate = TimeLoop(state, RowName("Decode", kind), [&] {
    benchmark::DoNotOptimize(packed.data());
    RleDecompress(packed.data(), packed_count, raw.data(), kAddCapacity, count);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  });
  if (count != kPictureSize ||
      std::memcmp(raw.data(), picture.data(), kPictureSize) != 0) {
    state.SkipWithError("decoded picture differs from the original");
  }
  state.counters["packed"] = packed_count;
  CompareWith(state, "vs_memcpy", rate, kMemcpyRow);
  CompareWith(state, "vs_reference", rate, RowName("ReferenceDecode", kind));
}

// The peer: the reference codec, one byte at a time into a growing vector.
void BM_ReferenceEncode(benchmark::State& state, const PictureKind& kind) {
  const Bytes& picture = kind.picture;
  std::size_t count = 0;
  const double rate = TimeLoop(state, RowName("ReferenceEncode", kind), [&] {
    benchmark::DoNotOptimize(picture.data());
    const Bytes packed =
        rle_reference::ReferenceCompress(picture.data(), kPictureSize);
    count = packed.size();
    benchmark::DoNotOptimize(packed.data());
    benchmark::ClobberMemory();
  });
  state.counters["packed"] = static_cast<double>(count);
  CompareWith(state, "vs_memcpy", rate, kMemcpyRow);
}

void BM_ReferenceDecode(benchmark::State& state, const PictureKind& kind) {
  const Bytes packed =
      rle_reference::ReferenceCompress(kind.picture.data(), kPictureSize);
  std::size_t count = 0;
  const double rate = TimeLoop(state, RowName("ReferenceDecode", kind), [&] {
    benchmark::DoNotOptimize(packed.data());
    const Bytes raw = rle_reference::ReferenceDecompress(
        packed.data(), packed.size(), kAddCapacity);
    count = raw.size();
    benchmark::DoNotOptimize(raw.data());
    benchmark::ClobberMemory();
  });
  if (count != kPictureSize) {
    state.SkipWithError("reference codec decoded a picture of the wrong size");
  }
  state.counters["packed"] = static_cast<double>(packed.size());
  CompareWith(state, "vs_memcpy", rate, kMemcpyRow);
}

}  // namespace
}  // namespace vorlak

int main(int argc, char** argv) {
  using vorlak::PictureKind;
  static const std::vector<PictureKind> kPictures = vorlak::MakePictures();
  // Rows run in this order, so each peer has been measured before the rows
  // that compare with it.
  std::vector<benchmark::internal::Benchmark*> all;
  all.push_back(benchmark::RegisterBenchmark(
      vorlak::kMemcpyRow, vorlak::BM_Memcpy, kPictures.front().picture));
  const struct {
    const char* what;
    void (*function)(benchmark::State&, const PictureKind&);
  } kRows[] = {
      {"ReferenceEncode", vorlak::BM_ReferenceEncode},
      {"ReferenceDecode", vorlak::BM_ReferenceDecode},
      {"Encode", vorlak::BM_Encode},
      {"Decode", vorlak::BM_Decode},
  };
  for (const auto& row : kRows) {
    for (const PictureKind& kind : kPictures) {
      all.push_back(benchmark::RegisterBenchmark(
          vorlak::RowName(row.what, kind).c_str(), row.function, kind));
    }
  }
  for (benchmark::internal::Benchmark* each : all) {
    each->Repetitions(vorlak::kRepetitions)
        ->DisplayAggregatesOnly(true)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
