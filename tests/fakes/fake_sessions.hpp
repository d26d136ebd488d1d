#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_api.hpp"

namespace quorvel::fakes {

// An account's sessions as the web service keeps them: listed, created, renamed and deleted, with an empty
// history. Off by default in the program (--sessions): other runs rely on the plain echo of these routes.
class FakeSessions : public FakeRoutes {
public:
    std::optional<ScriptedAnswer> answer(FakeApi const& api, CapturedRequest const& request, std::string const& account_id) override;

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<nlohmann::json>> m_sessions; // account id -> sessions, newest first
    std::uint64_t m_serial = 0;
};

}
