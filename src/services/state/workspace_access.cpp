#include "services/state/workspace_access.hpp"

#include "services/state/runtime.hpp"

namespace quorvel {

StoreStrand& workspace_store_strand()
{
    static StoreStrand strand = asio::make_strand(blocking_pool().get_executor());
    return strand;
}

}
