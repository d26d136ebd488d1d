#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// One Notify call as the server received it.
struct ReceivedNotification {
    std::string app_name;
    std::uint32_t replaces_id {};
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::vector<std::string> hint_names;
    // The values of the hints that are strings.
    std::map<std::string, std::string> string_hints;
    std::int32_t expire_timeout {};
};

// A freedesktop notification server (org.freedesktop.Notifications) on the session bus, on a connection and
// thread of its own. Records every Notify call; answers with an id, or with a D-Bus error while `refuse` is set.
class FakeNotificationServer {
public:
    // Owns the name on the session bus of DBUS_SESSION_BUS_ADDRESS; the error text when that fails.
    static std::unique_ptr<FakeNotificationServer> start(std::string& error);
    ~FakeNotificationServer();

    void refuse(std::string message);
    // From now on Notify calls are recorded and held unanswered, as by a server that stopped answering; they are
    // answered with an error when the server stops.
    void hang();
    // How many Notify calls are held unanswered.
    std::size_t held() const;
    // What GetCapabilities answers; {"body"} until set.
    void announce(std::vector<std::string> capabilities);
    std::vector<ReceivedNotification> received() const;

    struct State;

private:
    explicit FakeNotificationServer(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}
