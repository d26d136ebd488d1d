#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// One ShowItems call as the file manager received it.
struct ShowItemsCall {
    std::vector<std::string> uris;
    std::string startup_id;
};

// A file manager (org.freedesktop.FileManager1) on the session bus, on a connection and thread of its own.
// Records every ShowItems call; answers success, or a D-Bus error while `refuse` is set.
class FakeFileManager {
public:
    // Owns the name on the session bus of DBUS_SESSION_BUS_ADDRESS; the error text when that fails.
    static std::unique_ptr<FakeFileManager> start(std::string& error);
    ~FakeFileManager();

    void refuse(std::string message);
    // From now on ShowItems calls are recorded and held unanswered, as by a file manager that never answers,
    // until `answer_held` or the end of the server (which answers them with an error).
    void hang();
    // Answers the held calls as a call arriving now would be answered (an error while `refuse` is set).
    void answer_held();
    std::size_t held() const;
    std::vector<ShowItemsCall> calls() const;

    struct State;

private:
    explicit FakeFileManager(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}
