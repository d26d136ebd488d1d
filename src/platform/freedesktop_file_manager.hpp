#pragma once

#include <chrono>

#include "platform/file_manager.hpp"

namespace quorvel::platform {

// org.freedesktop.FileManager1.ShowItems on the session bus. Each call opens a private connection, so a bus
// that goes away never ends the process. The bus may start the file manager to answer (service activation),
// which the time-out leaves room for.
class FreedesktopFileManager final : public FileManager {
public:
    explicit FreedesktopFileManager(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::expected<void, std::string> show_items(std::vector<std::filesystem::path> const& items) override;

private:
    std::chrono::milliseconds m_timeout;
};

}
