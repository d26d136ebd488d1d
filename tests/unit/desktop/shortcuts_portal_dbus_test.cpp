// The quick pane's shortcut through the desktop portal's GlobalShortcuts interface, against a fake portal on the
// test's own session bus. The client runs on this thread's default main context, as on the GTK thread.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fakes/fake_shortcuts_portal.hpp"
#include "platform/portal_global_shortcut.hpp"
#include "support/test_app.hpp"

namespace quorvel::platform {
namespace {

    using testing::CapturedLog;
    using testing::FakeShortcutsPortal;

    // Runs this thread's main context until `done` holds (false after 10 s).
    bool run_until(std::function<bool()> const& done)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Lets queued signals arrive, for checks that nothing happened.
    void settle()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Accelerator accelerator(char const* text)
    {
        auto parsed = parse_accelerator(text);
        EXPECT_TRUE(parsed.has_value()) << text;
        return parsed.value_or(Accelerator {});
    }

    constexpr char const* FALLBACK_HINT = "bind a key to `quorvel --quick-pane` in the desktop's keyboard settings";

    TEST(PortalTrigger, AcceleratorsInThePortalsTriggerSyntax)
    {
        struct Case {
            char const* accelerator;
            char const* trigger;
        };
        Case const cases[] = {
            { "CommandOrControl+Shift+.", "CTRL+SHIFT+period" },
            { "Alt+Space", "ALT+space" },
            { "Super+F1", "LOGO+F1" },
            { "Ctrl+Alt+Shift+Super+K", "CTRL+ALT+SHIFT+LOGO+k" },
            { "Shift+/", "SHIFT+slash" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.accelerator);
            EXPECT_EQ(portal_trigger(accelerator(c.accelerator)), c.trigger);
        }
    }

    class ShortcutsPortalTest : public ::testing::Test {
    protected:
        std::unique_ptr<FakeShortcutsPortal> start_portal()
        {
            std::string error;
            auto portal = FakeShortcutsPortal::start(error);
            EXPECT_TRUE(portal) << error;
            return portal;
        }
    };

    // Bound under its id with the accelerator as the preferred trigger; presses arrive as pressed then released;
    // the artist's change of the key in the desktop keeps the presses coming; unregistering closes the session.
    TEST_F(ShortcutsPortalTest, BindsReportsPressesAndFollowsTheArtistsChange)
    {
        auto portal = start_portal();
        ASSERT_TRUE(portal);
        CapturedLog log;
        std::vector<ShortcutState> presses;
        PortalGlobalShortcuts service { "quick-pane", "Show or hide the quick pane" };
        ASSERT_TRUE(service.register_shortcut(
            accelerator("CommandOrControl+Shift+."), [&](ShortcutState state) { presses.push_back(state); }));
        ASSERT_TRUE(run_until([&] { return log.contains("bound through the desktop portal"); }));
        auto bound = portal->bound();
        ASSERT_EQ(bound.size(), 1u);
        EXPECT_EQ(bound[0].id, "quick-pane");
        EXPECT_EQ(bound[0].description, "Show or hide the quick pane");
        EXPECT_EQ(bound[0].preferred_trigger, "CTRL+SHIFT+period");
        EXPECT_EQ(bound[0].session, portal->sessions().back());
        EXPECT_TRUE(log.contains(
            "[quorvel_lib::commands::quick_pane][INFO] Quick pane shortcut bound through the desktop portal: Press "
            "CTRL+SHIFT+period"));

        portal->press("quick-pane");
        ASSERT_TRUE(run_until([&] { return presses.size() == 2; }));
        EXPECT_EQ(presses, (std::vector { ShortcutState::Pressed, ShortcutState::Released }));
        // Another id of the same session is not ours.
        portal->press("something-else");
        settle();
        EXPECT_EQ(presses.size(), 2u);

        portal->change_trigger("quick-pane", "Alt+Space");
        ASSERT_TRUE(run_until([&] { return log.contains("changed the quick pane shortcut to: Alt+Space"); }));
        portal->press("quick-pane");
        ASSERT_TRUE(run_until([&] { return presses.size() == 4; }));

        ASSERT_TRUE(service.unregister_shortcut(accelerator("CommandOrControl+Shift+.")));
        ASSERT_TRUE(run_until([&] { return portal->closed_sessions().size() == 1; }));
        EXPECT_EQ(portal->closed_sessions()[0], bound[0].session);
        portal->press("quick-pane");
        settle();
        EXPECT_EQ(presses.size(), 4u);
        for (auto const& line : log.lines())
            EXPECT_EQ(line.find("][WARN]"), std::string::npos) << line;
    }

    // A new shortcut from the settings pane: the old session goes, the new key is bound in a new one, and only
    // the new registration's handler hears presses.
    TEST_F(ShortcutsPortalTest, ReRegistrationBindsTheNewKeyInANewSession)
    {
        auto portal = start_portal();
        ASSERT_TRUE(portal);
        int first = 0;
        int second = 0;
        PortalGlobalShortcuts service { "quick-pane", "Show or hide the quick pane" };
        ASSERT_TRUE(service.register_shortcut(
            accelerator("Ctrl+Shift+."), [&](ShortcutState s) { first += s == ShortcutState::Pressed; }));
        ASSERT_TRUE(run_until([&] { return portal->bound().size() == 1; }));
        EXPECT_FALSE(service.register_shortcut(accelerator("Alt+K"), [](ShortcutState) {}).has_value());
        EXPECT_FALSE(service.unregister_shortcut(accelerator("Alt+K")).has_value());

        ASSERT_TRUE(service.unregister_shortcut(accelerator("Ctrl+Shift+.")));
        ASSERT_TRUE(service.register_shortcut(
            accelerator("Alt+K"), [&](ShortcutState s) { second += s == ShortcutState::Pressed; }));
        ASSERT_TRUE(run_until([&] { return portal->bound().size() == 2; }));
        auto bound = portal->bound();
        EXPECT_EQ(bound[1].preferred_trigger, "ALT+k");
        EXPECT_NE(bound[1].session, bound[0].session);
        EXPECT_EQ(portal->closed_sessions(), std::vector<std::string> { bound[0].session });
        portal->press("quick-pane");
        ASSERT_TRUE(run_until([&] { return second == 1; }));
        EXPECT_EQ(first, 0);
    }

    // Every way the portal cannot give the shortcut is logged with the way out; nothing is bound or pressed.
    TEST_F(ShortcutsPortalTest, WithoutABindingTheLogNamesTheCommandToBind)
    {
        {
            SCOPED_TRACE("the artist cancels the desktop's dialog");
            auto portal = start_portal();
            ASSERT_TRUE(portal);
            portal->answer_bind_with(1);
            CapturedLog log;
            PortalGlobalShortcuts service { "quick-pane", "Show or hide the quick pane" };
            ASSERT_TRUE(service.register_shortcut(accelerator("Ctrl+Shift+."), [](ShortcutState) {}));
            ASSERT_TRUE(run_until([&] { return log.contains(FALLBACK_HINT); }));
            EXPECT_TRUE(log.contains("not confirmed in the desktop's dialog"));
        }
        {
            SCOPED_TRACE("no portal on the bus");
            CapturedLog log;
            PortalGlobalShortcuts service { "quick-pane", "Show or hide the quick pane" };
            ASSERT_TRUE(service.register_shortcut(accelerator("Ctrl+Shift+."), [](ShortcutState) {}));
            ASSERT_TRUE(run_until([&] { return log.contains(FALLBACK_HINT); }));
            EXPECT_TRUE(log.contains("[quorvel_lib::commands::quick_pane][WARN] Global shortcuts through the desktop "
                                     "portal are not available"));
        }
    }

    // The service may go while the portal still owes it answers.
    TEST_F(ShortcutsPortalTest, AServiceDestroyedMidwayIsNotCalledBack)
    {
        auto portal = start_portal();
        ASSERT_TRUE(portal);
        {
            PortalGlobalShortcuts service { "quick-pane", "Show or hide the quick pane" };
            ASSERT_TRUE(service.register_shortcut(accelerator("Ctrl+Shift+."), [](ShortcutState) { ADD_FAILURE(); }));
            g_main_context_iteration(nullptr, FALSE);
        }
        settle();
        portal->press("quick-pane");
        settle();
    }

}
}
