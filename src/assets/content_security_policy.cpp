#include "config/app_config.hpp"

#include "assets/asset_table.hpp"

namespace quorvel::config {

// Lives beside the asset table, since the hashes are those of the embedded scripts.
std::string content_security_policy()
{
    return with_script_hashes(RELEASE_CONTENT_SECURITY_POLICY, shell::script_hashes());
}

}
