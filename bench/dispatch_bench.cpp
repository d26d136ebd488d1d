// Cost of one dispatched call: selection, argument decoding, the body and answer encoding.

#include <benchmark/benchmark.h>

#include "answer_latch.hpp"
#include "app/headless_app.hpp"
#include "services/state/invoke.hpp"
#include "log/logging.hpp"
#include "services/state/quorvel.hpp"
#include "services/state/runtime.hpp"

namespace {

using namespace quorvel;

std::shared_ptr<HeadlessApp> bench_app()
{
    static auto app = [] {
        auto created = std::make_shared<HeadlessApp>(HeadlessApp::Hooks { .app_data_dir = std::filesystem::temp_directory_path() / "quorvel-bench" });
        auto state = Quorvel::create(created, QuorvelOptions { .app_data_dir = std::filesystem::temp_directory_path() / "quorvel-bench" });
        if (state)
            created->manage(*state);
        return created;
    }();
    return app;
}

void dispatch(benchmark::State& state, char const* command, char const* arguments)
{
    auto app = bench_app();
    bench::AnswerLatch latch;
    for (auto _ : state) {
        InvokeCall call { command, std::string(arguments), CallAnswer { std::make_shared<bench::BorrowedLatch>(latch) }, app };
        invoke_handler(call);
        benchmark::DoNotOptimize(latch.wait());
    }
}

void BM_SyncGreet(benchmark::State& state)
{
    dispatch(state, "greet", R"({"name":"Ann"})");
}
BENCHMARK(BM_SyncGreet);

// An asynchronous command with one argument that answers from the app state alone (nobody is signed in, so
// no network or disk): the call moves into a pool task, which decodes, runs and answers.
void BM_AsyncWorkspaceSelect(benchmark::State& state)
{
    dispatch(state, "workspace_select", R"({"id":"7d3c1c8e-2d53-4a4e-9a55-0d2b0a9c1f11"})");
}
BENCHMARK(BM_AsyncWorkspaceSelect);

void BM_SyncConnectionInfo(benchmark::State& state)
{
    dispatch(state, "connection_info", "{}");
}
BENCHMARK(BM_SyncConnectionInfo);

}

int main(int argc, char** argv)
{
    // Greeting logs a line per call; keep the console out of the measurement.
    quorvel::log::init(quorvel::log::Settings { .console = quorvel::log::ConsoleStream::Stderr });
    quorvel::log::logger(quorvel::log::PREFERENCES)->set_level(spdlog::level::off);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quorvel::shutdown_runtimes();
    return 0;
}
