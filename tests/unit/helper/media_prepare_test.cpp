// Media preparation over an attachment store made in the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helper/media_prepare.hpp"
#include "media_fixtures.hpp"
#include "support/test_app.hpp"

namespace quorvel::helper {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class MediaPrepare : public ::testing::Test {
protected:
    void SetUp() override { project = fs::canonical(temp.path()); }

    fs::path thumbnail(std::string const& bytes) const
    {
        return thumbnail_path(attachment_store_root(project), files::sha256_hex(bytes));
    }

    quorvel::testing::TempDir temp;
    fs::path project;
};

TEST_F(MediaPrepare, EachKindAnswersItsFacts)
{
    auto image = testing::png(640, 320);
    auto obj = std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\n");
    struct Case {
        std::string extension, kind, bytes;
        Json meta;
    };
    std::vector<Case> const cases {
        { "png", "image", image, { { "width", 640 }, { "height", 320 }, { "thumbnail", true } } },
        { "wav", "audio", testing::wav(), { { "duration", 1.0 }, { "audio", true } } },
        { "obj", "model", obj, { { "vertices", 6 }, { "faces", 2 }, { "meshes", 1 } } },
        { "txt", "document", "notes\n", { { "bytes", 6 } } },
    };
    for (auto const& item : cases) {
        auto id = testing::add_attachment(project, item.extension, item.kind, item.bytes);
        auto answer = prepare_media(project.string(), id);
        EXPECT_EQ(answer["status"], "ready") << item.extension << ": " << answer.dump();
        for (auto const& [key, value] : item.meta.items())
            EXPECT_EQ(answer["meta"][key], value) << item.extension << " " << key << ": " << answer.dump();
    }
    // The image's thumbnail: a JPEG no larger than 256 pixels a side, written whole.
    auto thumb = thumbnail(image);
    ASSERT_TRUE(fs::is_regular_file(thumb));
    std::ifstream in { thumb, std::ios::binary };
    char head[3] {};
    in.read(head, 3);
    EXPECT_EQ(std::string_view(head, 3), std::string_view("\xff\xd8\xff", 3));
    EXPECT_FALSE(fs::exists(thumb.parent_path() / "thumb.jpg.tmp"));
}

TEST_F(MediaPrepare, FailuresAreSentencesForTheArtist)
{
    auto broken = testing::add_attachment(project, "png", "image", "not a picture");
    EXPECT_EQ(prepare_media(project.string(), broken), (Json { { "status", "failed" }, { "message", "This file could not be read." } }));
    EXPECT_EQ(prepare_media(project.string(), "../../etc/passwd")["message"], "Unknown attachment.");
    EXPECT_EQ(prepare_media(project.string(), "0b6b1a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b")["message"], "This attachment is gone.");
    EXPECT_EQ(prepare_media("relative/folder", broken)["message"], "The project folder can't be found.");
}

TEST_F(MediaPrepare, ImagesLargerThanTheBoundsAreRefusedBeforeDecoding)
{
    Json const unreadable { { "status", "failed" }, { "message", "This file could not be read." } };
    MediaLimits small;
    small.max_pixels = 100'000;
    struct Case {
        std::string name, bytes;
        MediaLimits limits;
        bool ready;
    };
    std::vector<Case> const cases {
        // A whole, valid picture one side of which is past the bound.
        { "70000 x 1", testing::png(70'000, 1), {}, false },
        { "1 x 70000", testing::png(1, 70'000), {}, false },
        { "65535 x 1", testing::png(65'535, 1), {}, true },
        // A header claiming 400 megapixels behind a few kilobytes: refused without taking the memory.
        { "20000 x 20000 header", testing::png_header_only(20'000, 20'000), {}, false },
        { "65536 x 65536 header", testing::png_header_only(65'536, 65'536), {}, false },
        // The total bound on its own, made small so the picture stays small.
        { "640 x 320 over a 100,000 pixel bound", testing::png(640, 320), small, false },
        { "300 x 300 under it", testing::png(300, 300), small, true },
    };
    for (auto const& item : cases) {
        auto id = testing::add_attachment(project, "png", "image", item.bytes);
        auto answer = prepare_media(project.string(), id, item.limits);
        if (item.ready)
            EXPECT_EQ(answer["status"], "ready") << item.name << ": " << answer.dump();
        else {
            EXPECT_EQ(answer, unreadable) << item.name;
            EXPECT_FALSE(fs::exists(thumbnail(item.bytes))) << item.name;
        }
    }
}

TEST_F(MediaPrepare, NothingIsWrittenThroughALinkOutOfTheProject)
{
    auto image = testing::png(8, 8);
    auto id = testing::add_attachment(project, "png", "image", image);
    auto outside = project.parent_path() / ("outside-" + std::to_string(::getpid()));
    fs::create_directories(outside);
    auto derived = attachment_store_root(project) / "derived";
    fs::remove_all(derived);
    fs::create_directory_symlink(outside, derived);
    auto answer = prepare_media(project.string(), id);
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove_all(outside);
}

}
}
