// Redaction of one helper output line: a line made to make a retrying search quadratic (repeated "eyJ", the
// start of a JSON web token) against plain text of the same length.

#include <string>

#include <benchmark/benchmark.h>

#include "quorvel/redact/redact.hpp"

namespace {

std::string repeated(std::string const& piece, std::size_t size)
{
    std::string line;
    while (line.size() < size)
        line += piece;
    line.resize(size);
    return line;
}

void redact_line(benchmark::State& state, std::string const& line)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(quorvel::redact_secrets(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

// Repeated "eyJ" ending in a dot: without the dot a regular expression engine gives up at once, as the
// pattern needs one.
void BM_RedactCraftedLine(benchmark::State& state)
{
    auto line = repeated("eyJ", static_cast<std::size_t>(state.range(0)));
    line.back() = '.';
    redact_line(state, line);
}

void BM_RedactPlainText(benchmark::State& state)
{
    redact_line(state, repeated("Saved scene to /home/artist/shot_010/lighting.blend in 2.4 s. ",
                           static_cast<std::size_t>(state.range(0))));
}

}

BENCHMARK(BM_RedactCraftedLine)->Arg(4 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactPlainText)->Arg(4 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
