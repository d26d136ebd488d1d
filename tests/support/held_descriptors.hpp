#pragma once

// Descriptors a child must not get, and what a child's listing of its own shows.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/test_app.hpp"

namespace quorvel::testing {

// Descriptors of the app a child must not get: a file and a socket opened without close-on-exec, as a library (or
// the log) may open them.
struct HeldByTheApp {
    HeldByTheApp()
    {
        file = ::open((folder.path() / "app.log").c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_GE(file, 0);
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    }
    ~HeldByTheApp()
    {
        for (int fd : { file, sockets[0], sockets[1] })
            ::close(fd);
    }
    // What /proc shows as the target of each of them.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> shown;
        for (int fd : { file, sockets[0], sockets[1] }) {
            std::error_code error;
            shown.push_back(std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), error).string());
        }
        return shown;
    }

    TempDir folder;
    int file { -1 };
    int sockets[2] { -1, -1 };
};

// The descriptors `ls` finds open in itself, by number, with what each leads to; its own listing of /proc is left
// out.
inline std::map<int, std::string> open_descriptors(std::string const& listing)
{
    std::map<int, std::string> open;
    std::istringstream lines { listing };
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        auto number_start = line.rfind(' ', arrow - 1) + 1;
        auto target = line.substr(arrow + 4);
        if (target.starts_with("/proc/") && target.ends_with("/fd"))
            continue;
        open[std::stoi(line.substr(number_start, arrow - number_start))] = target;
    }
    return open;
}

// The numbers of the descriptors in such a listing.
inline std::vector<int> descriptor_numbers(std::map<int, std::string> const& open)
{
    std::vector<int> numbers;
    for (auto const& [fd, target] : open)
        numbers.push_back(fd);
    return numbers;
}

}
