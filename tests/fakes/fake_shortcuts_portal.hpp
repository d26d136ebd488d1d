#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// One shortcut of a BindShortcuts call as the portal received it.
struct BoundShortcut {
    std::string session;
    std::string id;
    std::string description;
    std::string preferred_trigger;
};

// The desktop portal's GlobalShortcuts interface (org.freedesktop.portal.Desktop) on the session bus, on a
// connection and thread of its own: sessions answered through Request.Response signals as the portal does, every
// binding recorded, and the signals a desktop sends (a press, a release, the artist's change of the key).
class FakeShortcutsPortal {
public:
    // Owns the name on the session bus of DBUS_SESSION_BUS_ADDRESS; the error text when that fails.
    static std::unique_ptr<FakeShortcutsPortal> start(std::string& error);
    ~FakeShortcutsPortal();

    std::vector<BoundShortcut> bound() const;
    std::vector<std::string> sessions() const;
    std::vector<std::string> closed_sessions() const;
    // The Response code of the next BindShortcuts calls (0 bound, 1 cancelled by the artist, 2 failed).
    void answer_bind_with(std::uint32_t code);
    // Emits Activated then Deactivated for `id` in the newest session.
    void press(std::string const& id);
    // Emits ShortcutsChanged for the newest session: the artist picked `trigger` in the desktop's settings.
    void change_trigger(std::string const& id, std::string const& trigger);

    struct State;

private:
    explicit FakeShortcutsPortal(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}
