// Cost of one dispatched call: selection, argument decoding, the body and answer encoding.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/headless_app.hpp"
#include "app/invoke.hpp"
#include "app/logging.hpp"
#include "app/quorvel.hpp"
#include "app/runtime.hpp"

namespace {

using namespace quorvel;

// Waits for the one answer of a call without allocating a future per call.
class Latch final : public InvokeResponder {
public:
    void resolve(std::string json) override { done(std::move(json)); }
    void reject(std::string json) override { done(std::move(json)); }
    void refuse(std::string const& message) override { done(message); }
    std::string wait()
    {
        std::unique_lock lock { m_mutex };
        m_ready.wait(lock, [&] { return m_answered; });
        m_answered = false;
        return std::move(m_answer);
    }

private:
    void done(std::string answer)
    {
        std::lock_guard lock { m_mutex };
        m_answer = std::move(answer);
        m_answered = true;
        m_ready.notify_one();
    }
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_answered { false };
    std::string m_answer;
};

// A Latch kept alive by the benchmark, handed to each call without taking ownership.
struct Borrowed final : InvokeResponder {
    explicit Borrowed(Latch& latch)
        : target(latch)
    {
    }
    void resolve(std::string json) override { target.resolve(std::move(json)); }
    void reject(std::string json) override { target.reject(std::move(json)); }
    void refuse(std::string const& message) override { target.refuse(message); }
    Latch& target;
};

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
    Latch latch;
    for (auto _ : state) {
        InvokeCall call { command, std::string(arguments), CallAnswer { std::make_shared<Borrowed>(latch) }, app };
        invoke_handler(call);
        benchmark::DoNotOptimize(latch.wait());
    }
}

void BM_SyncGreet(benchmark::State& state)
{
    dispatch(state, "greet", R"({"name":"Ann"})");
}
BENCHMARK(BM_SyncGreet);

// An asynchronous command with two arguments: the call moves into a pool task, which decodes, runs and answers.
void BM_AsyncAuthVerifyEmail(benchmark::State& state)
{
    dispatch(state, "auth_verify_email", R"({"registrationId":"7d3c1c8e-2d53-4a4e-9a55-0d2b0a9c1f11","code":"123456"})");
}
BENCHMARK(BM_AsyncAuthVerifyEmail);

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
