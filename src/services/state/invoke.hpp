#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "services/state/app_handle.hpp"

namespace quorvel {

// Receives the one answer of a call, as JSON text. Implemented by the shell's bridge (a WebKit reply)
// and by the dev CLI; called from whichever thread finishes the command.
class InvokeResponder {
public:
    virtual ~InvokeResponder() = default;
    virtual void resolve(std::string json) = 0;
    // A text answer, as it is rather than as JSON (a preview's base64 runs to tens of megabytes).
    virtual void resolve_text(std::string text);
    // The command's error value.
    virtual void reject(std::string json) = 0;
    // The call was refused before the body ran (unreadable argument, no app state). The page sees the
    // message as a rejection like any other; the dev CLI tells the two apart.
    virtual void refuse(std::string const& message);
};

// Arguments as the page sent them: a JSON object's text, or raw bytes, which no command accepts.
struct RawBytes {
    std::vector<unsigned char> bytes;
};
using InvokePayload = std::variant<std::string, RawBytes>;

// Answers a call exactly once. A call dropped unanswered (a bug) still answers, so no page waits for ever.
class CallAnswer {
public:
    explicit CallAnswer(std::shared_ptr<InvokeResponder> responder)
        : m_responder(std::move(responder))
    {
    }
    CallAnswer(CallAnswer&& other) noexcept
        : m_responder(std::move(other.m_responder))
    {
    }
    CallAnswer& operator=(CallAnswer&&) = delete;
    ~CallAnswer();

    void resolve(std::string json);
    void resolve_text(std::string text);
    void reject(std::string json);
    void refuse(std::string const& message);
    // Hands the answer to the caller, who answers through the responder itself (the shell giving a page a file).
    std::shared_ptr<InvokeResponder> take() { return std::exchange(m_responder, nullptr); }

private:
    std::shared_ptr<InvokeResponder> m_responder;
};

// One call from a page, moved along (never shared) until its command answers it.
struct InvokeCall {
    std::string command;
    InvokePayload payload;
    CallAnswer answer;
    std::shared_ptr<AppHandle> app;
};

// The application's own 73 commands. True: the call belongs to its command, which answers it once, now or
// later. False: not a command of the application; the call is dropped unanswered and the shell answers it.
bool invoke_handler(InvokeCall& call);

// The shell's own answer to a name that no handler took.
std::string command_not_found_message(std::string_view command);

}
