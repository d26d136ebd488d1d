// Turning files into attachments: refusals, names, copies shared by content, copy against reference.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/attachments/import.hpp"
#include "support/test_app.hpp"
#include "unit/attachments/attachment_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::digest_of;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

constexpr char const* SESSION = "{11111111-2222-4333-8444-555555555555}";
constexpr char const* TYPE_REFUSED
    = "This type of file can't be attached. Images, video, audio, documents, 3D and DCC project files are supported.";

class AttachmentImportFiles : public ::testing::Test {
protected:
    fs::path root() const { return project.path() / ".vfx" / "attachments"; }
    fs::path file(std::string const& name, std::string const& bytes = "data")
    {
        auto path = sources.path() / name;
        write_bytes(path, bytes);
        return path;
    }
    std::vector<fs::path> stored_files() const
    {
        std::vector<fs::path> files;
        std::error_code error;
        for (auto const& item : fs::directory_iterator(root() / "store", error))
            files.push_back(item.path());
        return files;
    }
    TempDir project;
    TempDir sources;
};

TEST_F(AttachmentImportFiles, EachFileIsAttachedOrRefusedInOrder)
{
    fs::create_directories(sources.path() / "folder");
    std::string const long_name = std::string(197, 'n') + ".png"; // the cut at 200 characters drops "g"
    std::vector<fs::path> const paths {
        file("Photo.JPG", "jpeg bytes"),
        sources.path() / "folder",
        sources.path() / "folder/",
        sources.path() / "absent.png",
        file("notes", "text"),
        file(".png", "dot only"),
        file("tool.exe", "binary"),
        file("empty.png", ""),
        file("tab\tbed.obj", "v 0 0 0"),
        file(long_name, "long"),
    };
    auto result = import_attachment_files(root(), SESSION, paths);

    ASSERT_EQ(result.attachments.size(), 2u);
    auto const& photo = result.attachments[0];
    EXPECT_EQ(photo.name, "Photo.JPG");
    EXPECT_EQ(photo.extension, "jpg");
    EXPECT_EQ(photo.kind, "image");
    EXPECT_EQ(photo.media_type, "image/jpeg");
    EXPECT_EQ(photo.session_id, SESSION); // passed on as given, not rewritten
    EXPECT_EQ(photo.sha256, digest_of("jpeg bytes"));
    EXPECT_EQ(photo.bytes, 10.0);
    EXPECT_TRUE(photo.copied);
    EXPECT_EQ(photo.state, AttachmentState::Ready);
    EXPECT_EQ(result.attachments[1].name, "tabbed.obj");
    EXPECT_EQ(result.attachments[1].kind, "model");

    EXPECT_EQ(result.failures, (std::vector<std::string> {
        "folder: Only files can be attached.",
        "folder: Only files can be attached.",
        "absent.png: Only files can be attached.",
        std::string("notes: ") + TYPE_REFUSED,
        std::string(".png: ") + TYPE_REFUSED,
        std::string("tool.exe: ") + TYPE_REFUSED,
        "empty.png: This file is empty.",
        std::string(197, 'n') + ".pn: " + TYPE_REFUSED,
    }));

    // What was returned is what a later reading of the store gives.
    auto entries = list_attachment_entries(root());
    ASSERT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(attachment_view(root(), entries[i]), result.attachments[i]);
    EXPECT_EQ(read_bytes(stored_copy_path(root(), photo.sha256, "jpg")), "jpeg bytes");
}

TEST_F(AttachmentImportFiles, PartialCopiesLeftByACrashAreRemovedWhenTheStoreIsFirstOpened)
{
    auto const hash = digest_of("pixels");
    auto const store = root() / "store";
    auto const victim = file("outside.png", "not ours to remove");
    struct Case {
        std::string name;
        bool removed;
    };
    std::vector<Case> const cases {
        { hash + ".png.0f8fad5b.part", true },
        { hash + ".blend.a1b2c3d4.part", true },
        { hash + ".png", false },                 // a stored copy
        { hash + ".png.0F8FAD5B.part", false },   // not the store's naming
        { hash + ".png.0f8fad5.part", false },
        { hash + "..0f8fad5b.part", false },      // no extension
        { "notes.png.0f8fad5b.part", false },
        { hash + ".png.0f8fad5b.part.keep", false },
    };
    for (auto const& c : cases)
        write_bytes(store / c.name, "partial");
    // A link with a partial copy's name goes; what it points to stays.
    fs::create_symlink(victim, store / (hash + ".jpg.deadbeef.part"));

    EXPECT_EQ(remove_stale_partial_copies(root()), 3u);
    for (auto const& c : cases)
        EXPECT_EQ(fs::exists(store / c.name), !c.removed) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(store / (hash + ".jpg.deadbeef.part"))));
    EXPECT_EQ(read_bytes(victim), "not ours to remove");

    // Once per store and process: later partial copies may be imports running now.
    write_bytes(store / (hash + ".png.11111111.part"), "partial");
    EXPECT_EQ(remove_stale_partial_copies(root()), 0u);
    EXPECT_TRUE(fs::exists(store / (hash + ".png.11111111.part")));

    // A store without its folder yet has nothing to remove.
    EXPECT_EQ(remove_stale_partial_copies(project.path() / "elsewhere"), 0u);
}

TEST_F(AttachmentImportFiles, AtMostTwentyFilesPerCall)
{
    std::vector<fs::path> paths;
    for (int i = 0; i < 25; ++i)
        paths.push_back(i % 2 ? file("f" + std::to_string(i) + ".txt", "x" + std::to_string(i)) : sources.path() / "none");
    auto result = import_attachment_files(root(), SESSION, paths);
    EXPECT_EQ(result.attachments.size(), 10u);
    ASSERT_EQ(result.failures.size(), 11u);
    EXPECT_EQ(result.failures.front(), "none: Only files can be attached.");
    EXPECT_EQ(result.failures.back(), "Only 20 files can be attached at once.");
    EXPECT_EQ(list_attachment_entries(root()).size(), 10u);

    auto nothing = import_attachment_files(root(), SESSION, {});
    EXPECT_TRUE(nothing.attachments.empty());
    EXPECT_TRUE(nothing.failures.empty());
}

TEST_F(AttachmentImportFiles, SameContentIsStoredOnce)
{
    auto a = file("a.png", "pixels");
    auto b = file("b.png", "pixels");
    auto c = file("c.jpg", "pixels");
    auto result = import_attachment_files(root(), SESSION, { a, a, b, c });
    ASSERT_EQ(result.attachments.size(), 4u);
    EXPECT_NE(result.attachments[0].id, result.attachments[1].id);
    EXPECT_EQ(result.attachments[0].sha256, result.attachments[3].sha256);
    // One copy per content and extension, no temporary files left.
    auto stored = stored_files();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<fs::path> { stored_copy_path(root(), digest_of("pixels"), "jpg"),
                          stored_copy_path(root(), digest_of("pixels"), "png") }));
}

TEST_F(AttachmentImportFiles, ContentAlreadyStoredIsNotCopiedAgain)
{
    auto first = import_attachment_files(root(), SESSION, { file("a.png", "pixels") });
    ASSERT_EQ(first.attachments.size(), 1u);
    // Any file made or removed in the store folder would move its modification time off this old one.
    auto const store = root() / "store";
    timespec const long_ago[2] = { { 1'000'000'000, 0 }, { 1'000'000'000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, store.c_str(), long_ago, 0), 0);
    auto const stored = stored_copy_path(root(), digest_of("pixels"), "png");
    struct stat info { };
    ASSERT_EQ(::stat(stored.c_str(), &info), 0);
    auto const stored_inode = info.st_ino;

    auto again = import_attachment_files(root(), SESSION, { file("b.png", "pixels") });
    ASSERT_EQ(again.attachments.size(), 1u) << (again.failures.empty() ? "" : again.failures[0]);
    EXPECT_EQ(again.attachments[0].sha256, digest_of("pixels"));
    EXPECT_EQ(again.attachments[0].bytes, 6.0);
    EXPECT_EQ(again.attachments[0].state, AttachmentState::Ready);
    ASSERT_EQ(::stat(store.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000) << "a temporary copy was written";
    ASSERT_EQ(::stat(stored.c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, stored_inode);

    // New content of the same size and extension is hashed first, then copied in whole.
    auto other = import_attachment_files(root(), SESSION, { file("c.png", "PIXELS") });
    ASSERT_EQ(other.attachments.size(), 1u) << (other.failures.empty() ? "" : other.failures[0]);
    EXPECT_EQ(other.attachments[0].sha256, digest_of("PIXELS"));
    EXPECT_EQ(read_bytes(stored_copy_path(root(), digest_of("PIXELS"), "png")), "PIXELS");
    EXPECT_EQ(stored_files().size(), 2u);
}

TEST_F(AttachmentImportFiles, TheEntrysSizeIsWhatWasCopiedNotWhatTheMetadataSaid)
{
    // A kernel attribute file claims 4,096 bytes and gives a few: a file that shrank between its measure and its copy.
    fs::path const attribute = "/sys/kernel/profiling";
    std::error_code error;
    if (fs::file_size(attribute, error) != 4096 || error)
        GTEST_SKIP() << "no kernel attribute file to read";
    std::string const content = read_bytes(attribute);
    ASSERT_LT(content.size(), 4096u);
    auto const link = sources.path() / "profiling.txt";
    fs::create_symlink(attribute, link);
    auto result = import_attachment_files(root(), SESSION, { link });
    ASSERT_EQ(result.attachments.size(), 1u) << (result.failures.empty() ? "" : result.failures[0]);
    auto const& entry = result.attachments[0];
    EXPECT_EQ(entry.bytes, static_cast<double>(content.size()));
    EXPECT_EQ(entry.sha256, digest_of(content));
    EXPECT_EQ(static_cast<double>(fs::file_size(stored_copy_path(root(), entry.sha256, "txt"))), entry.bytes);
}

TEST_F(AttachmentImportFiles, LargeFilesAreReferencedWhereTheyLie)
{
    ImportLimits const limits { .max_copied_bytes = 8 };
    auto at_limit = file("at.png", "12345678");
    auto over = file("over.png", "123456789");
    testing::set_mtime(over, 1'600'000'123);
    fs::create_directory_symlink(sources.path(), project.path() / "via-link");
    auto old = file("old.png", "123456789ab");
    testing::set_mtime(old, -5);

    auto result = import_attachment_files(
        root(), SESSION, { at_limit, project.path() / "via-link" / "over.png", old }, limits);
    ASSERT_EQ(result.attachments.size(), 3u) << result.failures.front();
    EXPECT_TRUE(result.attachments[0].copied);
    EXPECT_FALSE(result.attachments[1].copied);
    EXPECT_EQ(result.attachments[1].state, AttachmentState::Ready);
    EXPECT_EQ(stored_files(), std::vector<fs::path> { stored_copy_path(root(), digest_of("12345678"), "png") });

    auto reference = load_attachment_entry(root(), result.attachments[1].id);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(reference->mode, "reference");
    EXPECT_EQ(reference->source_path, fs::canonical(over).string()); // links resolved
    EXPECT_EQ(reference->modified, 1'600'000'123.0);
    auto before_1970 = load_attachment_entry(root(), result.attachments[2].id);
    ASSERT_TRUE(before_1970.has_value());
    EXPECT_FALSE(before_1970->modified.has_value());
    EXPECT_EQ(attachment_view(root(), *before_1970).state, AttachmentState::Ready);
    auto copied = load_attachment_entry(root(), result.attachments[0].id);
    ASSERT_TRUE(copied.has_value());
    EXPECT_FALSE(copied->source_path.has_value());
    EXPECT_FALSE(copied->modified.has_value());
}

TEST_F(AttachmentImportFiles, TheRealLimitReferencesOneByteOver)
{
    // Sparse: no disk space is used for the zeros.
    auto over = sources.path() / "huge.mov";
    write_bytes(over, "");
    ASSERT_EQ(::truncate(over.c_str(), static_cast<off_t>(MAX_COPIED_BYTES + 1)), 0);
    auto result = import_attachment_files(root(), SESSION, { over });
    ASSERT_EQ(result.attachments.size(), 1u);
    EXPECT_FALSE(result.attachments[0].copied);
    EXPECT_EQ(result.attachments[0].bytes, 536'870'913.0);
    EXPECT_TRUE(stored_files().empty());
}

TEST_F(AttachmentImportFiles, PlantedLinksInTheStoreAreNeverWrittenThrough)
{
    TempDir outside;
    auto victim = outside.path() / "victim.txt";
    write_bytes(victim, "keep me");
    auto source = file("pic.png", "new content");
    auto digest = digest_of("new content");
    ASSERT_TRUE(ensure_attachment_dirs(root()).has_value());
    // A link where the stored copy goes: not taken as stored content, replaced by a real copy.
    fs::create_symlink(victim, stored_copy_path(root(), digest, "png"));

    auto result = import_attachment_files(root(), SESSION, { source });
    ASSERT_EQ(result.attachments.size(), 1u) << result.failures.front();
    EXPECT_EQ(read_bytes(victim), "keep me");
    EXPECT_TRUE(files::is_plain_regular_file(stored_copy_path(root(), digest, "png")));
    EXPECT_EQ(read_bytes(stored_copy_path(root(), digest, "png")), "new content");
}

TEST_F(AttachmentImportFiles, AFailedCopyLeavesNoPartialFile)
{
    // Writes past 16 KiB fail (EFBIG, the signal held off) while the copy runs, and only then.
    auto big = file("big.png", std::string(64 * 1024, 'x'));
    auto small = file("small.png", "fits");
    struct sigaction ignore { };
    struct sigaction previous { };
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    auto const saved = limit;
    limit.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto result = import_attachment_files(root(), SESSION, { big, small });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(result.failures, std::vector<std::string> { "big.png: The file could not be copied." });
    ASSERT_EQ(result.attachments.size(), 1u);
    // Only the small file's stored copy: the failed copy's partial file is gone, since no later import would ever
    // write to its name again.
    EXPECT_EQ(stored_files(), std::vector<fs::path> { stored_copy_path(root(), digest_of("fits"), "png") });
}

TEST_F(AttachmentImportFiles, StoreFoldersThatCannotBeMadeRefuseEachFile)
{
    write_bytes(project.path() / ".vfx", "a file where the folder goes");
    auto result = import_attachment_files(root(), SESSION, { file("a.png"), file("b.png") });
    EXPECT_TRUE(result.attachments.empty());
    EXPECT_EQ(result.failures, (std::vector<std::string> {
        "a.png: Can't create the attachments folder in this project.",
        "b.png: Can't create the attachments folder in this project.",
    }));
}

}
}
