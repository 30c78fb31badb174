// Time of the escaping and of the whole script's assembly against the
// message's size, from a few bytes to the largest single argument that Linux
// passes (128 KiB less the terminating NUL).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>

#include "kavlib.h"

namespace {

// A message with a share of bytes that must be escaped (quotes, backslashes,
// control characters) among ordinary text and UTF-8.
std::string Message(std::int64_t size)
{
    static const std::string kPattern = "Flood \"warning\" \\ at 14:00\tcaf\xC3\xA9\n";
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    while (text.size() < static_cast<std::size_t>(size)) text += kPattern;
    text.resize(static_cast<std::size_t>(size));
    return text;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t size : {10, 100, 1000, 10000, 65536, 100000, 131071}) b->Arg(size);
    b->Complexity(benchmark::oN);
}

void BM_Escape(benchmark::State& state)
{
    const std::string message = Message(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(KAVLib::EscapeJsonString(message));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Escape)->Apply(Sizes);

void BM_TrimAndEscape(benchmark::State& state)
{
    const std::string message = " " + Message(state.range(0) - 2) + " ";
    for (auto _ : state) {
        benchmark::DoNotOptimize(KAVLib::EscapeJsonString(KAVLib::TrimControlAndBlank(message)));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TrimAndEscape)->Apply(Sizes);

void BM_BuildScript(benchmark::State& state)
{
    const std::string message = Message(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            KAVLib::BuildScript("17/12/2026 09:00:00", message, 501689, "10.0.0.1", "Main()"));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildScript)->Apply(Sizes);

}  // namespace

// The loops allocate and free the same large strings over and over. Left to
// itself glibc hands blocks above 128 KiB back to the system on every free
// and the next iteration faults them in again, so the figures would jump at
// that size for reasons of the loop, not of the code. Keeping freed memory
// measures the generation itself; a single run of the program faults its
// pages in once, which the whole-process figures of bench/run.sh include.
int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
