#pragma once

#include <mutex>
#include <vector>

#include "platform/file_manager.hpp"

namespace quorvel::testing {

// Records every request to show items and answers with `answer` (success unless a test sets an error).
class RecordingFileManager final : public platform::FileManager {
public:
    std::expected<void, std::string> show_items(std::vector<std::filesystem::path> const& items) override
    {
        std::lock_guard lock { m_mutex };
        m_shown.push_back(items);
        return m_answer;
    }

    void set_answer(std::expected<void, std::string> answer)
    {
        std::lock_guard lock { m_mutex };
        m_answer = std::move(answer);
    }

    std::vector<std::vector<std::filesystem::path>> shown() const
    {
        std::lock_guard lock { m_mutex };
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::filesystem::path>> m_shown;
    std::expected<void, std::string> m_answer {};
};

}
