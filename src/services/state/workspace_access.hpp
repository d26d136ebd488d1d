#pragma once

#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "services/state/quorvel.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

// A complete copy of the store, for readers that work without the lock. The copy is never saved.
inline WorkspaceStore snapshot_workspace_store(Quorvel& qo)
{
    return qo.workspace_store.copy();
}

// Where every change of the store runs, one at a time in the order they were asked for: a strand of the blocking
// pool, so the file work of a change (folders, the saved file and its fsync) holds no runtime thread, and changes
// waiting their turn hold no thread at all.
using StoreStrand = asio::strand<asio::thread_pool::executor_type>;
StoreStrand& workspace_store_strand();

// The writer protocol: on the store's strand, applies `change` (a callable taking `WorkspaceStore&` and answering
// a `Result<T>`) to a copy of the store, saves the copy when the change succeeded, then puts the copy in place.
// The lock is held only to copy and to put in place, never across file work, so readers never wait on the disk;
// they see a change once it is saved. A failed change or save does not undo what the change did in memory; the
// next successful save writes it. `change` runs on a pool thread while the caller waits: it may block on files
// but must not wait on the network, D-Bus or a child.
template<typename Change>
auto change_workspace_store(Quorvel& qo, Change change) -> asio::awaitable<std::invoke_result_t<Change&, WorkspaceStore&>>
{
    using Answer = std::invoke_result_t<Change&, WorkspaceStore&>;
    auto task = [&qo, &change]() -> asio::awaitable<Answer> {
        // Only tasks of this strand replace the store, so the copy stays current until it is put in place.
        auto draft = qo.workspace_store.copy();
        auto result = change(draft);
        if (result) {
            if (auto saved = save_workspace_store(draft, qo.workspaces_path); !saved)
                result = std::unexpected(std::move(saved.error()));
        }
        qo.workspace_store.replace(std::move(draft));
        co_return result;
    };
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto changing = asio::co_spawn(workspace_store_strand(), std::move(task), asio::use_awaitable);
    co_return co_await std::move(changing);
}

}
