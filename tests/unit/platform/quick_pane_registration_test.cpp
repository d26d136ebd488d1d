#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <future>

#include "commands/quick_pane/quick_pane_registration.hpp"
#include "platform/gtk_path_dialog.hpp"
#include "platform/x11_global_shortcut.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

// Records registrations; refuses the keys it is told to.
class FakeShortcuts final : public platform::GlobalShortcutService {
public:
    std::expected<void, std::string> register_shortcut(platform::Accelerator accelerator, platform::ShortcutHandler handler) override
    {
        if (accelerator.keysym == refused_keysym)
            return std::unexpected("another program holds this key combination");
        registered.emplace_back(accelerator, std::move(handler));
        return {};
    }
    std::expected<void, std::string> unregister_shortcut(platform::Accelerator accelerator) override
    {
        auto found = std::ranges::find(registered, accelerator, &Entry::first);
        if (found == registered.end())
            return std::unexpected("the shortcut is not registered");
        registered.erase(found);
        return {};
    }
    std::expected<void, std::string> unregister_all() override
    {
        registered.clear();
        return {};
    }

    using Entry = std::pair<platform::Accelerator, platform::ShortcutHandler>;
    std::vector<Entry> registered;
    std::uint32_t refused_keysym { 0 };
};

class QuickPaneRegistration : public ::testing::Test {
protected:
    void SetUp() override { set_global_shortcut_service(service); }
    void TearDown() override
    {
        // Without a service, a registration takes the remembered shortcut out and leaves nothing.
        set_global_shortcut_service(nullptr);
        (void)register_quick_pane_shortcut(*app.app, "Alt+Q");
    }

    std::shared_ptr<FakeShortcuts> service { std::make_shared<FakeShortcuts>() };
    testing::TestApp app;
};

TEST_F(QuickPaneRegistration, ReplacesThePreviousShortcut)
{
    ASSERT_TRUE(register_quick_pane_shortcut(*app.app, "CommandOrControl+Shift+.").has_value());
    ASSERT_TRUE(register_quick_pane_shortcut(*app.app, "Alt+Q").has_value());
    ASSERT_EQ(service->registered.size(), 1u);
    EXPECT_EQ(service->registered[0].first.keysym, static_cast<std::uint32_t>(XK_q));
    EXPECT_EQ(current_quick_pane_shortcut(), "Alt+Q");
    // The same text again unregisters, then registers it anew.
    ASSERT_TRUE(register_quick_pane_shortcut(*app.app, "Alt+Q").has_value());
    EXPECT_EQ(service->registered.size(), 1u);
}

TEST_F(QuickPaneRegistration, OnlyARefusedRegistrationLeavesNoShortcut)
{
    ASSERT_TRUE(register_quick_pane_shortcut(*app.app, "Alt+Q").has_value());
    auto unparsable = register_quick_pane_shortcut(*app.app, "Ctrl+Nope");
    ASSERT_FALSE(unparsable.has_value());
    EXPECT_EQ(unparsable.error(), "Failed to register shortcut 'Ctrl+Nope': \"Nope\" is not a known key");
    // A text that does not parse leaves the registered shortcut working.
    ASSERT_EQ(service->registered.size(), 1u);
    EXPECT_EQ(service->registered[0].first.keysym, static_cast<std::uint32_t>(XK_q));
    EXPECT_EQ(current_quick_pane_shortcut(), "Alt+Q");

    service->refused_keysym = XK_period;
    auto held = register_quick_pane_shortcut(*app.app, "CommandOrControl+Shift+.");
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error(), "Failed to register shortcut 'CommandOrControl+Shift+.': another program holds this key combination");
    EXPECT_TRUE(service->registered.empty()); // A refused registration leaves none: the old one is gone.
    EXPECT_FALSE(current_quick_pane_shortcut());

    auto empty = register_quick_pane_shortcut(*app.app, "");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "Failed to register shortcut '': the shortcut is empty");
}

TEST_F(QuickPaneRegistration, WithoutAServiceRegistrationFails)
{
    set_global_shortcut_service(nullptr);
    auto result = register_quick_pane_shortcut(*app.app, "Alt+Q");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to register shortcut 'Alt+Q': global shortcuts are not available");
}

TEST_F(QuickPaneRegistration, ReleasedKeysDoNothing)
{
    ASSERT_TRUE(register_quick_pane_shortcut(*app.app, "Alt+Q").has_value());
    testing::CapturedLog log;
    service->registered[0].second(platform::ShortcutState::Released);
    EXPECT_FALSE(log.contains("Quick pane shortcut triggered"));
    service->registered[0].second(platform::ShortcutState::Pressed);
    EXPECT_TRUE(log.contains("Quick pane shortcut triggered"));
}

TEST_F(QuickPaneRegistration, WithoutAnX11DisplayTheReasonIsGiven)
{
    // No display was opened in this process, as in a session without X11.
    set_global_shortcut_service(platform::make_global_shortcut_service());
    auto result = register_quick_pane_shortcut(*app.app, "CommandOrControl+Shift+.");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to register shortcut 'CommandOrControl+Shift+.': there is no display");
}

TEST(PathDialog, AJobThatNeverReachesTheGtkThreadAnswersNone)
{
    std::promise<std::optional<std::filesystem::path>> answer;
    auto drop = [](platform::GtkJob job) { job = nullptr; }; // A main loop that is gone.
    platform::show_path_dialog(
        "Choose a project folder", platform::PathDialogKind::Folder,
        [&](std::optional<std::filesystem::path> chosen) { answer.set_value(std::move(chosen)); }, drop);
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(future.get());
}

}
}
