// Media preparation over an attachment store made in the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helper/media_prepare.hpp"
#include "media_fixtures.hpp"
#include "support/child_peak_memory.hpp"
#include "support/hostile_images.hpp"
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
    EXPECT_EQ(prepare_media(project.string(), broken),
        (Json { { "status", "failed" }, { "message", "Only PNG, JPEG, WebP, GIF, TIFF and BMP images can be read." } }));
    auto damaged = testing::add_attachment(project, "png", "image", testing::png(4, 4).replace(41, 6, "xxxxxx"));
    EXPECT_EQ(prepare_media(project.string(), damaged), (Json { { "status", "failed" }, { "message", "This file could not be read." } }));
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

Json const FORMAT_REFUSED { { "status", "failed" }, { "message", "Only PNG, JPEG, WebP, GIF, TIFF and BMP images can be read." } };

TEST_F(MediaPrepare, ImagesAreReadAsTheFormatTheirBytesShowWhateverTheirName)
{
    // The smallest GIF: one white pixel.
    std::string const gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00"
                          "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 43);
    struct Case {
        std::string name, extension, bytes;
        std::optional<int> width;
    };
    std::vector<Case> const cases {
        { "a png", "png", testing::png(6, 2), 6 },
        { "a png named jpg", "jpg", testing::png(5, 2), 5 },
        { "a gif named png", "png", gif, 1 },
        // Drawn or unpacked whole before any size is known: refused before any decoder runs.
        { "an svg named png", "png", quorvel::testing::plain_svg(), std::nullopt },
        { "an icns named png", "png", quorvel::testing::icns_holding(testing::png(4, 4)), std::nullopt },
        { "an icns named bmp", "bmp", quorvel::testing::icns_holding(testing::png(4, 4)), std::nullopt },
        // No decoder here reads these.
        { "an exr", "exr", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + std::string(64, '\0'), std::nullopt },
    };
    for (auto const& item : cases) {
        auto id = testing::add_attachment(project, item.extension, "image", item.bytes);
        auto answer = prepare_media(project.string(), id);
        if (item.width)
            EXPECT_EQ(answer["meta"]["width"], *item.width) << item.name << ": " << answer.dump();
        else
            EXPECT_EQ(answer, FORMAT_REFUSED) << item.name;
    }
}

// The last line of the helper's output that is one JSON value.
Json last_answer(std::string const& output)
{
    Json answer;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        auto line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (auto value = Json::parse(line, nullptr, false); !value.is_discarded())
            answer = value;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return answer;
}

TEST_F(MediaPrepare, AHiddenPictureOf20000PixelsASideIsRefusedWithoutItsMemory)
{
    // The helper's own "media prepare" run, as the app starts it; each file hides a 1.6 GB picture.
    auto const& bomb = quorvel::testing::png_bomb();
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    for (auto const& [name, bytes] : std::vector<std::pair<std::string, std::string>> {
             { "an svg embedding it, named png", quorvel::testing::svg_embedding(bomb) },
             { "an icns holding it, named png", quorvel::testing::icns_holding(bomb) },
         }) {
        auto id = testing::add_attachment(project, "png", "image", bytes);
        auto run = quorvel::testing::run_program({ QUORVEL_EXECUTOR, "media", "prepare", "--workspace", project.string(), "--id", id },
            environment);
        EXPECT_EQ(last_answer(run.output), FORMAT_REFUSED) << name << ": " << run.output;
        EXPECT_LT(run.peak_rss_bytes, 512ull * 1024 * 1024) << name;
    }
}

TEST_F(MediaPrepare, AGifFrameLargerThanItsScreenIsHeldToTheBounds)
{
    // The decoder allocates each frame by the frame's own size: a 1 x 1 screen passed the bounds and the frame was
    // decoded whole, then answered "ready" at 1 x 1.
    Json const unreadable { { "status", "failed" }, { "message", "This file could not be read." } };
    MediaLimits small;
    small.max_pixels = 100'000;
    struct Case {
        std::string name, bytes;
        bool ready;
    };
    std::vector<Case> const cases {
        { "a 400 x 400 frame on a 1 x 1 screen", quorvel::testing::gif_with_frame(1, 1, 0, 0, 400, 400), false },
        { "a 300 x 300 frame on its own screen", quorvel::testing::gif_with_frame(300, 300, 0, 0, 300, 300), true },
        // Clipped to the screen where it lies: only its own size counts.
        { "a 20 x 20 frame far outside its screen", quorvel::testing::gif_with_frame(300, 300, 20'000, 0, 20, 20), true },
    };
    for (auto const& item : cases) {
        auto id = testing::add_attachment(project, "gif", "image", item.bytes);
        auto answer = prepare_media(project.string(), id, small);
        if (item.ready)
            EXPECT_EQ(answer["meta"]["width"], 300) << item.name << ": " << answer.dump();
        else
            EXPECT_EQ(answer, unreadable) << item.name << ": " << answer.dump();
    }

    // The helper's own run, at the real bounds: 400 megapixels in one frame of a 1 x 1 GIF took 408 MiB and 91 s.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    auto id = testing::add_attachment(project, "gif", "image", quorvel::testing::gif_with_frame(1, 1, 0, 0, 20'000, 20'000));
    auto run = quorvel::testing::run_program({ QUORVEL_EXECUTOR, "media", "prepare", "--workspace", project.string(), "--id", id },
        environment);
    EXPECT_EQ(last_answer(run.output), unreadable) << run.output;
    EXPECT_LT(run.cpu_seconds, 4.0) << "the frame was decoded";
    // Spawned from this process, the run's peak starts at this process's own.
    EXPECT_LT(run.peak_rss_bytes, quorvel::testing::own_peak_rss_bytes() + 256ull * 1024 * 1024);
}

// The frames are bounded by a walk of the blocks, which must be the blocks the loader reads.
TEST_F(MediaPrepare, AGifIsDecodedByTheBlocksItsFramesWereBoundedBy)
{
    namespace gifs = quorvel::testing;
    Json const unreadable { { "status", "failed" }, { "message", "This file could not be read." } };
    MediaLimits small;
    small.max_pixels = 100'000;

    // The loader reads on past a graphic control extension's empty first block and decodes a 400 x 400 frame that a
    // walk ending the extension there took for a comment: it answered "ready" at 1 x 1.
    auto const behind_control = gifs::gif_screen_1x1() + std::string("\x21\xF9\0", 3)
        + gifs::gif_comment_hiding_a_frame(400, 400, gifs::gif_lzw_of_one_colour(400 * 400)) + gifs::gif_last_frame_1x1();

    // An application extension whose terminator is the first byte of the loader's second 64 KiB: a loader fed in
    // writes of 64 KiB waited there, then took that terminator for the extension's name and read on into what is a
    // comment, finding a frame there (here one it refuses, so the answer shows it).
    std::string at_a_write_boundary = gifs::gif_screen_1x1() + "\x21\xFF\x0BXMP DataXMP";
    std::size_t filler = 64 * 1024 - at_a_write_boundary.size();
    while (filler > 256) {
        at_a_write_boundary += '\xFF' + std::string(255, 'x');
        filler -= 256;
    }
    at_a_write_boundary += static_cast<char>(filler - 1) + std::string(filler - 1, 'x');
    ASSERT_EQ(at_a_write_boundary.size(), 64u * 1024);
    at_a_write_boundary += '\0';
    at_a_write_boundary += gifs::gif_comment_hiding_a_frame(400, 400, std::string(1, '\0'), '\x0C') + gifs::gif_last_frame_1x1();

    auto answer = prepare_media(project.string(), testing::add_attachment(project, "gif", "image", behind_control), small);
    EXPECT_EQ(answer, unreadable) << answer.dump();
    answer = prepare_media(project.string(), testing::add_attachment(project, "gif", "image", at_a_write_boundary), small);
    EXPECT_EQ(answer["status"], "ready") << answer.dump();
    EXPECT_EQ(answer["meta"]["width"], 1) << answer.dump();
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
