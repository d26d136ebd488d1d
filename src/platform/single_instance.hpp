#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel/endpoints.hpp"

namespace quorvel::platform {

// Queues a task to run on the GTK thread; safe from any thread, never waits.
using PostTask = std::function<void(std::function<void()>)>;

// What a later start asks of the running instance: come to the front (a plain start), or toggle the quick pane
// (`quorvel --quick-pane`, bound to a key in the desktop's keyboard settings where no global shortcut works).
enum class HandOverRequest {
    Activate,
    ToggleQuickPane,
};

// The running first instance. While it lives it holds the lock and answers later starts on a Unix socket.
class PrimaryInstance {
public:
    ~PrimaryInstance();
    PrimaryInstance(PrimaryInstance const&) = delete;
    PrimaryInstance& operator=(PrimaryInstance const&) = delete;

    // `callback` runs through the post function once for every later start that hands over; a hand-over
    // that arrived before a callback was set is delivered when it is set.
    void on_second_instance(std::function<void()> callback);
    // The same for later starts that ask for the quick pane.
    void on_quick_pane(std::function<void()> callback);

    std::filesystem::path const& socket_path() const;
    // For the log: why later starts may not reach this instance, or why it runs beside one it could not trust
    // (empty normally).
    std::string const& notice() const;
    // Why it could not write the token later starts check it by (empty normally): until it can, they cannot hand
    // over to it and end with the reason. For the artist, as the app has no other way to say it.
    std::string const& token_problem() const;

    struct State;

private:
    friend class SingleInstance;
    explicit PrimaryInstance(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// A later start: the running instance proved it is this app's primary for this data folder and took the request.
struct SecondaryInstance {
    bool handed_over { false };
    // Why the hand-over was not taken; empty when it was.
    std::string reason;
};

using Instance = std::variant<std::unique_ptr<PrimaryInstance>, SecondaryInstance>;

class SingleInstance {
public:
    // Becomes the primary instance for `app_id`, or hands over to the running one (waiting at most
    // `HAND_OVER_LIMIT_MS` for the whole hand-over, however slowly the other end answers). A start hands over only
    // to a process of this user that answers with a keyed hash of its request under the token the primary wrote
    // (0600) into the data folder, and the primary acts only on the start's go, sent once the hash checked out. While
    // another process holds the data folder's lock, no proof in time is an error: two instances never share a data
    // folder. Otherwise anything that does not prove itself is passed by, and this start runs as a primary, with the
    // reason in `notice()`. Errors: the runtime folder or a lock cannot be made safely (a data folder that is
    // read-only or full says so), or the data folder's instance did not prove itself (one that says it cannot write
    // its token ends the start at once, with its reason). A damaged lock file in the data folder is made anew.
    [[nodiscard]] static std::expected<Instance, std::string> acquire(std::string_view app_id, PostTask post,
        EnvironmentLookup const& environment = process_environment,
        HandOverRequest request = HandOverRequest::Activate);
};

inline constexpr int HAND_OVER_LIMIT_MS = 10'000;

// The private folder holding the lock and the socket: "$XDG_RUNTIME_DIR/<app_id>", else
// "$XDG_STATE_HOME/<app_id>/instance" (default ~/.local/state); created 0700 and refused unless it is a real folder
// owned by us and closed to others.
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_folder(
    std::string_view app_id, EnvironmentLookup const& environment = process_environment);

// The abstract socket name every start of this user's app with the same data folder meets at, whatever its
// runtime folder: "<app_id>.instance.<uid>.<hash of the data folder>". None without a data folder.
[[nodiscard]] std::optional<std::string> user_wide_name(
    std::string_view app_id, EnvironmentLookup const& environment = process_environment);

// The user id of the process at the other end of a connected Unix socket.
[[nodiscard]] std::expected<uid_t, std::string> peer_uid(int fd);

}
