// The archive engine's header parser over one header whose originator certificate value is 1 to
// 24 MiB of Base64 text in 64-character value lines, from a file as the engine reads it. The time
// per byte stays flat when parsing is linear in the header's size; Google Benchmark fits the
// complexity over the sizes (BigO, RMS).
//
// The growth of the value buffer alone, line by line, beside it: exact growth (each line copies
// and wipes the whole buffer, what the parser did before) against doubling (Reserve). The exact
// growth is run only up to 1 MiB: it is quadratic, and 16 MiB would take many minutes.
//
//   build/bench/bench_header_parse [--benchmark_filter=Parse]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/binary_data.h"
#include "format/file_header.h"
#include "format/parse_file_header.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// A value line as the writer writes it: one space, 64 Base64 characters, CR LF.
std::string ValueLine(int64_t index) {
  std::string line = " ";
  for (int i = 0; i < 64; ++i)
    line += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(index * 7 + i) % 64];
  return line + "\r\n";
}

// An encrypted file's header whose originator certificate has chars Base64 characters.
std::string HeaderWithValue(int64_t chars) {
  std::string h =
      "Proc-Type: 4,ENCRYPTED\r\nContent-Domain: RFC822\r\nKorvaldFile-Version: 2.0\r\n"
      "TimeDate-Info:   1700000000\r\nPermission-Info:   33206\r\nFileAttributes-Info:   32\r\n"
      "DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,128,128\r\nOriginator-Certificate:\r\n";
  h.reserve(static_cast<size_t>(chars / 64 * 67 + 4096));
  for (int64_t i = 0; i < chars / 64; ++i) h += ValueLine(i);
  h += "Key-Info: RSA,\r\n";
  for (int i = 0; i < 5; ++i) h += ValueLine(i);
  return h + "\r\n[KORVALD HEADER END]\r\nBODY";
}

void BM_ParseFileHeader(benchmark::State& state) {
  const std::string header = HeaderWithValue(state.range(0));
  FILE* file = std::tmpfile();
  if (file == nullptr || std::fwrite(header.data(), 1, header.size(), file) != header.size()) {
    state.SkipWithError("cannot write the header file");
    if (file != nullptr) std::fclose(file);
    return;
  }
  for (auto _ : state) {
    std::rewind(file);
    kv::FileHeader h;
    if (!kv::ParseFileHeader(h, file) || h.originatorCertificate.Length() != state.range(0) / 4 * 3) {
      state.SkipWithError("the header did not parse whole");
      break;
    }
  }
  std::fclose(file);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(header.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseFileHeader)
    ->Arg(kMiB)
    ->Arg(2 * kMiB)
    ->Arg(4 * kMiB)
    ->Arg(8 * kMiB)
    ->Arg(12 * kMiB)
    ->Arg(16 * kMiB)
    ->Arg(24 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Appends value lines to one buffer, as the parser collects a value.
template <bool kDoubling>
void BM_CollectLines(benchmark::State& state) {
  const std::string line = ValueLine(1);
  const int64_t lines = state.range(0) / 64;
  for (auto _ : state) {
    kv::BinaryData text;
    for (int64_t i = 0; i < lines; ++i) {
      if (kDoubling) text.Reserve(uint64_t{text.Length()} + line.size());
      text.Append(line.c_str());
    }
    benchmark::DoNotOptimize(text.Data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CollectLines<false>)
    ->Name("BM_CollectLines/exact")
    ->RangeMultiplier(2)
    ->Range(kMiB / 8, kMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);
BENCHMARK(BM_CollectLines<true>)
    ->Name("BM_CollectLines/doubling")
    ->RangeMultiplier(2)
    ->Range(kMiB / 8, 16 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
