#include "services/attachments/preparation.hpp"

#include <asio/this_coro.hpp>

#include "quorvel/apps/helper_answers.hpp"
#include "quorvel/json/parse.hpp"

namespace quorvel {

AttachmentPrepared prepared_failure(std::string id, std::string message)
{
    return AttachmentPrepared { .id = std::move(id), .status = "failed", .message = std::move(message), .meta = std::nullopt };
}

AttachmentPrepared prepared_cancelled(std::string id)
{
    return AttachmentPrepared { .id = std::move(id), .status = "cancelled", .message = std::nullopt, .meta = std::nullopt };
}

AttachmentPrepared read_prepared_output(std::string id, std::string_view output)
{
    auto text = apps::lossy_text(output);
    // Log lines around the answer are skipped; the answer is the last line that reads whole.
    auto answer = apps::last_json_line(text, [](std::string_view line) -> std::optional<nlohmann::json> {
        auto value = json::parse(line);
        if (!value)
            return std::nullopt;
        return std::move(*value);
    });
    if (!answer)
        return prepared_failure(std::move(id), PREPARE_NO_RESULT);
    if (!answer->is_object())
        return prepared_failure(std::move(id), PREPARE_UNREADABLE);
    auto status = answer->find("status");
    if (status != answer->end() && status->is_string() && status->get_ref<std::string const&>() == "ready") {
        auto meta = answer->find("meta");
        std::optional<nlohmann::json> kept;
        if (meta != answer->end() && !meta->is_null())
            kept = *meta;
        return AttachmentPrepared { .id = std::move(id), .status = "ready", .message = std::nullopt, .meta = std::move(kept) };
    }
    auto message = answer->find("message");
    if (message != answer->end() && message->is_string())
        return prepared_failure(std::move(id), message->get<std::string>());
    return prepared_failure(std::move(id), PREPARE_UNREADABLE);
}

std::vector<std::string> prepare_arguments(std::filesystem::path const& project_folder, std::string const& id)
{
    return { "media", "prepare", "--workspace", project_folder.string(), "--id", id };
}

asio::awaitable<AttachmentPrepared> prepare_attachment_task(apps::HelperLaunchSpec launch, std::string id,
    std::shared_ptr<platform::ChildCancel> cancel, std::chrono::milliseconds deadline)
{
    platform::ChildRunOptions options;
    options.request = apps::spawn_request(launch);
    options.input = platform::ChildInput::Null;
    // Nobody reads it: a pipe left unread would stall a talkative helper until the deadline.
    options.errors = platform::ChildErrors::Null;
    options.stdout_cap = apps::HELPER_STDOUT_CAP;
    options.deadline = deadline;
    options.cancel = std::move(cancel);
    auto run = co_await platform::run_child(co_await asio::this_coro::executor, std::move(options));
    if (!run)
        co_return prepared_failure(std::move(id), PREPARE_COULD_NOT_START);
    switch (run->ending) {
    case platform::ChildEnding::Cancelled:
        co_return prepared_cancelled(std::move(id));
    case platform::ChildEnding::TimedOut:
        co_return prepared_failure(std::move(id), PREPARE_TOO_SLOW);
    case platform::ChildEnding::WaitFailed:
    case platform::ChildEnding::ExitOverdue:
        co_return prepared_failure(std::move(id), PREPARE_STOPPED);
    case platform::ChildEnding::Finished:
        break;
    }
    co_return read_prepared_output(std::move(id), run->stdout_bytes);
}

}
