#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace quorvel::testing {

// A clipboard the test fills; each read answers what it holds at that moment and is counted.
class FakeClipboard final : public platform::ClipboardReader {
public:
    using platform::ClipboardReader::read_files;
    using platform::ClipboardReader::read_image;
    void read_files(platform::ClipboardFilesDone done, platform::ClipboardMoment copy_at) override
    {
        std::optional<std::vector<std::string>> answer;
        {
            std::lock_guard lock { m_mutex };
            ++file_reads;
            moments.push_back(copy_at);
            answer = files;
        }
        done(std::move(answer));
    }
    void read_image(platform::ClipboardImageDone done, platform::ClipboardMoment copy_at) override
    {
        platform::ClipboardImageRead answer { std::unexpected(platform::ClipboardImageMiss::NotOffered) };
        {
            std::lock_guard lock { m_mutex };
            ++image_reads;
            moments.push_back(copy_at);
            if (image)
                answer = *image;
            else
                answer = std::unexpected(image_miss);
        }
        done(std::move(answer));
    }
    void hold(std::optional<std::vector<std::string>> copied_files, std::optional<platform::ClipboardImageData> copied_image)
    {
        std::lock_guard lock { m_mutex };
        files = std::move(copied_files);
        image = std::move(copied_image);
    }

    std::optional<std::vector<std::string>> files;
    std::optional<platform::ClipboardImageData> image;
    // Why a read without an image gets none: nothing offered, or an image that did not arrive whole.
    platform::ClipboardImageMiss image_miss { platform::ClipboardImageMiss::NotOffered };
    int file_reads { 0 };
    int image_reads { 0 };
    // The moment each read wanted the copy of, in the order of the reads.
    std::vector<platform::ClipboardMoment> moments;

private:
    std::mutex m_mutex;
};

}
