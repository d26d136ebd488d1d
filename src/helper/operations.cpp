#include "helper/operations.hpp"

#include "quorvel/files/file_io.hpp"

namespace quorvel::helper {

std::vector<OperationInfo> const& operation_catalog()
{
    static std::vector<OperationInfo> const CATALOG {
        { OP_RUN_PYTHON, "blender", "Run a Python script in Blender", true },
        { OP_INSPECT_SCENE, "blender", "Inspect a Blender scene", false },
    };
    return CATALOG;
}

nlohmann::json catalog_json()
{
    auto list = nlohmann::json::array();
    for (auto const& op : operation_catalog())
        list.push_back({ { "name", op.name }, { "application", op.application }, { "description", op.description },
            { "approval", op.changes_things } });
    return list;
}

std::string catalog_digest()
{
    return files::sha256_hex(catalog_json().dump());
}

}
