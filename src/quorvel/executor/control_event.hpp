#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "generated/types.hpp"

// The helper's control lines: "QUORVEL_CONTROL " and one JSON event on its standard output.

namespace quorvel {

namespace control {

struct Starting { };
struct CatalogLoading { };
struct Catalog {
    std::string digest;
    std::uint32_t declared {};
    std::vector<ApplicationStatus> applications;
};
struct Connecting {
    std::uint32_t attempt {};
};
struct Connected {
    std::vector<std::string> applications;
    std::uint32_t operations {};
};
struct Disconnected {
    std::string outcome;
    std::string detail;
};
struct TokenRequired { };
struct ApprovalPending {
    std::string request_id;
    std::string operation;
    std::optional<std::string> application;
    std::string description;
    std::string arguments;
    std::vector<ApprovalScript> scripts;
    // Seconds.
    double expires_in {};
};
struct ApprovalResolved {
    std::string request_id;
};
struct SessionAllowed {
    std::string session_id;
};
struct RequestStarted {
    std::string request_id;
    std::string operation;
};
struct RequestFinished {
    std::string request_id;
    std::optional<std::string> error_code;
};
struct Warning {
    std::string code;
};
struct Fatal {
    std::string code;
    std::string message;
};
struct Stopped { };
// A tag this build does not know (a newer helper's event); ignored.
struct Unknown { };

}

using ControlEvent = std::variant<control::Starting, control::CatalogLoading, control::Catalog, control::Connecting,
    control::Connected, control::Disconnected, control::TokenRequired, control::ApprovalPending,
    control::ApprovalResolved, control::SessionAllowed, control::RequestStarted, control::RequestFinished,
    control::Warning, control::Fatal, control::Stopped, control::Unknown>;

inline constexpr std::string_view CONTROL_PREFIX = "QUORVEL_CONTROL ";
// Documents nested this deep (objects and arrays together, the outermost included) are refused.
inline constexpr std::size_t CONTROL_MAX_DEPTH = 128;

// The event of a control line, in its object form ({"event": tag, fields...}, the tag anywhere) or its array form
// ([tag, fields in order...]); none for a plain log line or a control line that does not read. Never throws.
std::optional<ControlEvent> parse_helper_line(std::string_view line);

}
