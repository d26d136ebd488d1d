#include "generated/command_bodies.hpp"

#include "services/apps/helper_runs.hpp"
#include "services/attachments/preparation.hpp"
#include "services/attachments/resolve.hpp"
#include "quorvel/attachments/store.hpp"
#include "quorvel/executor/helper_launch.hpp"

// Having the media engine prepare an attachment; a newer preparation of the same attachment replaces the older.

namespace quorvel::commands {

namespace {

// The preparation's own entry in `attachment_preparations`, so its clean-up can tell it from a newer one's.
struct PreparationCancel {
    std::shared_ptr<platform::ChildCancel> signal;
    void operator()() const { signal->cancel(); }
};

}

asio::awaitable<std::expected<AttachmentPrepared, QuorvelError>> attachment_prepare(
    AppHandle& app, Quorvel& qo, std::string workspace_id, std::string id)
{
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    auto entry = load_attachment_entry(store->root, id);
    if (!entry)
        co_return std::unexpected(std::move(entry.error()));
    auto runtime = bundled_runtime(qo.resources_dir);
    if (!runtime)
        co_return std::unexpected(std::move(runtime.error()));
    auto launch = apps::helper_launch_spec(*runtime, prepare_arguments(store->project_folder, id), process_environment_list());

    auto signal = std::make_shared<platform::ChildCancel>();
    CancelHandle older;
    {
        auto preparations = qo.attachment_preparations.lock();
        auto& slot = (*preparations)[id];
        older = std::exchange(slot, PreparationCancel { signal });
    }
    // Outside the lock: cancelling may wake a task that removes its own entry.
    if (older)
        older();
    // Every way out removes this preparation's own entry only, so a newer one stays cancellable.
    struct Unregister {
        Quorvel& qo;
        std::string const& id;
        std::shared_ptr<platform::ChildCancel> const& signal;
        ~Unregister()
        {
            auto preparations = qo.attachment_preparations.lock();
            auto it = preparations->find(id);
            if (it == preparations->end())
                return;
            auto const* handle = it->second.target<PreparationCancel>();
            if (handle && handle->signal == signal)
                preparations->erase(it);
        }
    };

    AttachmentPrepared outcome;
    {
        Unregister unregister { qo, id, signal };
        outcome = co_await prepare_attachment_task(std::move(launch), id, signal, qo.preparation_deadline);
    }
    app.emit(ATTACHMENT_PREPARED_EVENT, encode(outcome));
    co_return outcome;
}

}
