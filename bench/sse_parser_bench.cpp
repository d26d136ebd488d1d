// Server-sent event parsing against the floor of any line-based reader: a memchr scan for line feeds
// over the same bytes, fed in the same 4 KiB pieces the network hands over.

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorvel/sse/parser.hpp"

namespace {

constexpr std::size_t PIECE = 4096;

// A run's stream as the API sends it: many small text deltas, some status and tool frames with larger
// JSON, keep-alive comments, CRLF from some proxies, and a few non-ASCII letters.
std::string const& frame_mix()
{
    static std::string const mix = [] {
        std::mt19937 random { 42 };
        std::string out;
        int id = 0;
        while (out.size() < (8u << 20)) {
            auto pick = random() % 100;
            if (pick < 70) {
                std::string text(20 + random() % 120, 'a');
                if (random() % 10 == 0)
                    text += "caf\xC3\xA9";
                out += "id: " + std::to_string(++id) + "\nevent: delta\ndata: {\"type\":\"text\",\"text\":\"" + text + "\"}\n\n";
            } else if (pick < 85) {
                out += "id: " + std::to_string(++id) + "\r\nevent: status\r\ndata: {\"state\":\"running\",\"step\":" + std::to_string(id) + "}\r\n\r\n";
            } else if (pick < 95) {
                out += "id: " + std::to_string(++id) + "\nevent: tool\ndata: {\"name\":\"scene.edit\",\"args\":\"" + std::string(800 + random() % 1200, 'x') + "\"}\n\n";
            } else {
                out += ": keep-alive\n\n";
            }
        }
        return out;
    }();
    return mix;
}

void BM_SseParser(benchmark::State& state)
{
    auto const& input = frame_mix();
    std::vector<quorvel::SseFrame> frames;
    for (auto _ : state) {
        quorvel::sse::Parser parser;
        std::size_t count = 0;
        for (std::size_t at = 0; at < input.size(); at += PIECE) {
            frames.clear();
            if (parser.feed(std::string_view(input).substr(at, PIECE), frames) != quorvel::sse::Parser::Status::Ok)
                state.SkipWithError("parser refused the mix");
            count += frames.size();
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_SseParser)->Unit(benchmark::kMillisecond);

void BM_MemchrScan(benchmark::State& state)
{
    auto const& input = frame_mix();
    for (auto _ : state) {
        std::size_t lines = 0;
        for (std::size_t at = 0; at < input.size(); at += PIECE) {
            auto piece = std::string_view(input).substr(at, PIECE);
            char const* cursor = piece.data();
            char const* end = piece.data() + piece.size();
            while (auto const* found = static_cast<char const*>(std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor)))) {
                ++lines;
                cursor = found + 1;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMillisecond);

}
