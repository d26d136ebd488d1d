#pragma once

#include <optional>
#include <string>
#include <vector>

// The supervised run: started by the app with "--control-stdio", it reports on standard output in control
// lines, takes credentials and answers on standard input, keeps the link to the web service and runs the
// operations that arrive on it.

namespace quorvel::helper {

struct SupervisedOptions {
    std::string api_url;
    std::string user_id;
    std::string device_id;
    std::string workspace_id;
    std::string workspace;
    bool ask_approval { true };
    bool scripts_enabled { true };
};

// None when an argument is missing, repeated, unknown or has an unknown value.
std::optional<SupervisedOptions> parse_supervised_arguments(std::vector<std::string> const& args);

// Seconds since 1970 at which an access token expires, read from its unverified payload ("exp").
std::optional<long long> token_expiry(std::string const& token);

// The whole run; answers the exit code (2: bad arguments, 3: must not be restarted).
int run_supervised(std::vector<std::string> const& args);

}
