#pragma once

#include <type_traits>
#include <utility>

#include "services/state/quorvel.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

// A complete copy of the store, for readers that work without the lock. The copy is never saved.
inline WorkspaceStore snapshot_workspace_store(Quorvel& qo)
{
    return qo.workspace_store.copy();
}

// The writer protocol: takes the store lock, applies `change` (a callable taking `WorkspaceStore&` and answering
// a `Result<T>`), saves the whole store when the change succeeded, and releases the lock. A failed change or save
// does not undo what the change did in memory; the next successful save writes it. Nothing may be awaited inside.
template<typename Change>
auto change_workspace_store(Quorvel& qo, Change&& change) -> std::invoke_result_t<Change&, WorkspaceStore&>
{
    auto store = qo.workspace_store.lock();
    auto result = change(*store);
    if (!result)
        return result;
    if (auto saved = save_workspace_store(*store, qo.workspaces_path); !saved)
        return std::unexpected(std::move(saved.error()));
    return result;
}

}
