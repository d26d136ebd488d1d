// What the helper checks of an operation before anyone is asked to approve it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helper/operation_runner.hpp"
#include "helper/operations.hpp"
#include "support/test_app.hpp"

namespace quorvel::helper {
namespace {

    namespace fs = std::filesystem;
    using Json = nlohmann::json;

    // Before, a Blender operation on a computer without Blender showed the artist its script to approve and only
    // then answered `application_not_found`.
    TEST(OperationCheck, AnOperationThatCannotRunIsRefusedBeforeApproval)
    {
        quorvel::testing::TempDir temp;
        auto root = fs::canonical(temp.path());
        fs::create_directories(root / "home");
        fs::create_directories(root / "project");
        auto blender = root / "opt/blender-4.2.0-linux-x64/blender";

        struct Case {
            std::string name;
            std::string_view operation;
            bool installed;
            bool off;
            std::optional<std::string> chosen;
            std::optional<std::string> refusal;
        };
        std::vector<Case> const cases {
            { "a script, no Blender anywhere", OP_RUN_PYTHON, false, false, std::nullopt, "application_not_found" },
            { "an inspection, no Blender anywhere", OP_INSPECT_SCENE, false, false, std::nullopt,
                "application_not_found" },
            { "the chosen Blender is gone", OP_RUN_PYTHON, false, false, (root / "gone/blender").string(),
                "application_not_found" },
            { "Blender turned off", OP_RUN_PYTHON, true, true, std::nullopt, "application_off" },
            { "Blender installed", OP_RUN_PYTHON, true, false, std::nullopt, std::nullopt },
        };
        for (auto const& item : cases) {
            SCOPED_TRACE(item.name);
            fs::remove_all(root / "opt");
            if (item.installed) {
                fs::create_directories(blender.parent_path());
                std::ofstream { blender } << "#!/bin/sh\n";
                fs::permissions(blender, fs::perms::owner_all);
            }
            OperationContext context { root / "project", true, {}, [] { return false; } };
            context.scan.root = root;
            context.scan.home = root / "home";
            context.scan.path_variable = (root / "bin").string();
            if (item.chosen)
                context.scan.chosen["blender"] = *item.chosen;
            if (item.off)
                context.scan.off.insert("blender");
            Operation operation { "r1", std::string(item.operation), "s1", Json { { "script", "print(1)\n" } } };
            auto checked = check_operation(operation, context);
            if (item.refusal) {
                ASSERT_FALSE(checked.has_value());
                EXPECT_EQ(checked.error().status, "failed");
                EXPECT_EQ(checked.error().error_code, item.refusal);
            } else {
                ASSERT_TRUE(checked.has_value()) << checked.error().error_code.value_or("");
                EXPECT_EQ(checked->executable, blender.string());
            }
        }
    }

}
}
