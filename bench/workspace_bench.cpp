// The project folder store at a size no artist reaches: listing 1,000 folders through the dispatcher, and
// saving that store (encode, write, fsync, rename).

#include <benchmark/benchmark.h>

#include "answer_latch.hpp"
#include "app/headless_app.hpp"
#include "services/state/invoke.hpp"
#include "log/logging.hpp"
#include "services/state/quorvel.hpp"
#include "services/state/runtime.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/workspaces/folders.hpp"
#include "quorvel/workspaces/store.hpp"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr int FOLDERS = 1000;

WorkspaceStore large_store()
{
    WorkspaceStore store;
    for (int i = 0; i < FOLDERS; ++i) {
        // Half of them another account's, as on a shared computer.
        std::string user = i % 2 ? "account-2" : "account-1";
        store.workspaces.push_back(Workspace {
            .id = fmt::format("0f8fad5b-d9cb-469f-a165-{:012d}", i),
            .path = fmt::format("/home/ana/Documents/Quorvel/project-folder-{}", i),
            .name = fmt::format("project-folder-{}", i),
            .user_id = user,
            .last_used_at = 1.7e12 + (i * 7919 % FOLDERS) * 1000.0,
            .approval_policy = ApprovalPolicy::Ask,
            .scripts = true,
            .assets = AssetLibraries::Ask,
            .available = true,
        });
    }
    store.active_id = store.workspaces[10].id;
    store.application_paths["blender"] = "/usr/bin/blender";
    store.accounts["account-1"] = AccountSetup { .setup_seen = true, .notice_seen = true, .approval_policy = ApprovalPolicy::Ask };
    return store;
}

fs::path bench_folder()
{
    return fs::temp_directory_path() / "quorvel-workspace-bench";
}

void BM_WorkspaceList1000(benchmark::State& state)
{
    auto app = std::make_shared<HeadlessApp>(HeadlessApp::Hooks { .app_data_dir = bench_folder() });
    auto qo = Quorvel::create(app, QuorvelOptions { .app_data_dir = bench_folder() });
    if (!qo) {
        state.SkipWithError(qo.error().message.c_str());
        return;
    }
    app->manage(*qo);
    (*qo)->workspace_store.replace(large_store());
    (*qo)->api->session.lock()->account = Account { .id = "account-1", .email = "ana@example.com", .role = "artist" };
    auto latch = std::make_shared<bench::AnswerLatch>();
    for (auto _ : state) {
        InvokeCall call { "workspace_list", std::string("{}"), CallAnswer { latch }, app };
        invoke_handler(call);
        benchmark::DoNotOptimize(latch->wait());
    }
    state.SetLabel("500 of the account's own among 1,000");
}
BENCHMARK(BM_WorkspaceList1000)->Unit(benchmark::kMicrosecond);

// The body's own work on one thread, without the dispatcher's thread hand-offs: copy, select and sort, encode.
void BM_WorkspaceListBody1000(benchmark::State& state)
{
    Guarded<WorkspaceStore> guarded { large_store() };
    for (auto _ : state) {
        auto store = guarded.copy();
        WorkspaceList list;
        list.workspaces = sort_workspaces_by_last_used(store.workspaces, "account-1");
        list.active_id = store.active_id;
        list.application_paths = std::move(store.application_paths);
        benchmark::DoNotOptimize(json::dump(encode(list)));
    }
}
BENCHMARK(BM_WorkspaceListBody1000)->Unit(benchmark::kMicrosecond);

void BM_SaveStore1000(benchmark::State& state)
{
    auto store = large_store();
    auto path = bench_folder() / "save" / "workspaces.json";
    for (auto _ : state) {
        auto saved = save_workspace_store(store, path);
        if (!saved) {
            state.SkipWithError(saved.error().message.c_str());
            return;
        }
    }
    state.SetLabel(fmt::format("{} bytes", encode_workspace_store(store).size()));
}
BENCHMARK(BM_SaveStore1000)->Unit(benchmark::kMicrosecond);

void BM_EncodeStore1000(benchmark::State& state)
{
    auto store = large_store();
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_workspace_store(store));
}
BENCHMARK(BM_EncodeStore1000)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char** argv)
{
    quorvel::log::init(quorvel::log::Settings { .console = quorvel::log::ConsoleStream::Stderr });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quorvel::shutdown_runtimes();
    std::error_code error;
    std::filesystem::remove_all(bench_folder(), error);
    return 0;
}
