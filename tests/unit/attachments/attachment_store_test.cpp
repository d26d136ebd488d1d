// The attachment store's files: ids, kinds, the entry file's text, loading, listing, the view and removal.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/attachments/ids.hpp"
#include "quorvel/attachments/kinds.hpp"
#include "support/test_app.hpp"
#include "unit/attachments/attachment_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::digest_of;
using testing::stored_entry;
using testing::TempDir;
using testing::write_bytes;

constexpr char const* ID_A = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char const* ID_B = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char const* ID_C = "c56a4180-65aa-42ec-a945-5fd21dec0538";

TEST(AttachmentIds, SessionAndAttachmentIdForms)
{
    struct Case {
        std::string text;
        bool session;    // passes ensure_session_id
        bool attachment; // may name an entry file
    };
    Case const cases[] = {
        { "0f8fad5b-d9cb-469f-a165-70867728950e", true, true },
        { "0F8FAD5B-D9CB-469F-A165-70867728950E", true, false }, // upper case names the same UUID
        { "0f8fad5bd9cb469fa16570867728950e", true, false },     // no hyphens
        { "{0f8fad5b-d9cb-469f-a165-70867728950e}", true, false },
        { "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true, false },
        { "00000000-0000-0000-0000-000000000000", true, true }, // any version
        { "0f8fad5b-d9cb-469f-a165-70867728950", false, false },
        { "0f8fad5b-d9cb-469f-a165-70867728950g", false, false },
        { "0f8fad5bd-9cb-469f-a165-70867728950e", false, false }, // hyphen out of place
        { "{0f8fad5b-d9cb-469f-a165-70867728950e", false, false },
        { "../../../../etc/passwd", false, false },
        { "0f8fad5b-d9cb-469f-a165-70867728950e/../x", false, false },
        { "/0f8fad5b-d9cb-469f-a165-70867728950e", false, false },
        { std::string("0f8fad5b-d9cb-469f-a165-70867728950e\0", 37), false, false },
        { std::string("0f8fad5b-d9cb-469f-a165-7086772\0950e", 36), false, false },
        { "", false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ensure_session_id(c.text).has_value(), c.session);
        EXPECT_EQ(is_attachment_id(c.text), c.attachment);
    }
    EXPECT_EQ(ensure_session_id("nope").error(), QuorvelError(ErrorKind::Validation, "Unknown session."));
    EXPECT_EQ(canonical_uuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), ID_A);
}

TEST(AttachmentKinds, KindsAndMediaTypes)
{
    struct Case {
        std::string_view extension;
        std::optional<std::string_view> kind;
        std::string_view media_type;
    };
    Case const cases[] = {
        { "png", "image", "image/png" },
        { "jpeg", "image", "image/jpeg" },
        { "hdr", "image", "image/vnd.radiance" },
        { "m4v", "video", "video/mp4" },
        { "m4a", "audio", "audio/aac" },
        { "yml", "document", "application/yaml" },
        { "usdz", "model", "model/vnd.usd" },
        { "fbx", "model", "application/octet-stream" },
        { "umap", "native", "application/octet-stream" },
        { "PNG", std::nullopt, "application/octet-stream" }, // callers lower the case first
        { "exe", std::nullopt, "application/octet-stream" },
        { "", std::nullopt, "application/octet-stream" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(attachment_kind(c.extension), c.kind);
        EXPECT_EQ(attachment_media_type(c.extension), c.media_type);
    }
}

TEST(AttachmentEntryFile, WritesTheExactText)
{
    Entry copy { .id = ID_A, .name = "a\"b\\c\x01.png", .extension = "png", .kind = "image", .bytes = 12,
        .sha256 = std::string(64, 'a'), .mode = "copy", .session_id = "s", .created_ms = 1734000000123.0 };
    EXPECT_EQ(encode_entry(copy),
        "{\n"
        "  \"id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
        "  \"name\": \"a\\\"b\\\\c\\u0001.png\",\n"
        "  \"extension\": \"png\",\n"
        "  \"kind\": \"image\",\n"
        "  \"bytes\": 12,\n"
        "  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
        "  \"mode\": \"copy\",\n"
        "  \"session_id\": \"s\",\n"
        "  \"created_ms\": 1734000000123.0\n"
        "}");

    Entry reference = copy;
    reference.name = "été/ü.png";
    reference.mode = "reference";
    reference.source_path = "/data/big.png";
    reference.modified = 12.0;
    reference.created_ms = 0.5;
    auto text = encode_entry(reference);
    EXPECT_NE(text.find("\"name\": \"été/ü.png\""), std::string::npos); // no escapes beyond the usual ones
    EXPECT_NE(text.find("  \"source_path\": \"/data/big.png\",\n  \"modified\": 12.0,\n  \"created_ms\": 0.5\n}"),
        std::string::npos);

    for (auto const& entry : { copy, reference }) {
        auto back = parse_entry(encode_entry(entry));
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, entry);
    }
}

TEST(AttachmentEntryFile, ReadsStrictly)
{
    auto with = [](std::string const& members) {
        return "{\"id\":\"" + std::string(ID_A) + "\",\"name\":\"n.png\",\"extension\":\"png\",\"kind\":\"image\","
            + "\"sha256\":\"" + std::string(64, 'b') + "\",\"mode\":\"copy\",\"session_id\":\"s\"" + members + "}";
    };
    struct Case {
        std::string name;
        std::string text;
        bool loads;
    };
    std::vector<Case> const cases {
        { "complete", with(",\"bytes\":5,\"created_ms\":7"), true },
        { "extra key of any shape", with(",\"bytes\":5,\"extra\":{\"deep\":[1,{\"x\":null}]}"), true },
        { "null optionals", with(",\"bytes\":5,\"source_path\":null,\"modified\":null"), true },
        { "exponent times", with(",\"bytes\":5,\"created_ms\":1.5e3,\"modified\":-2"), true },
        { "largest bytes", with(",\"bytes\":18446744073709551615"), true },
        { "trailing white space", with(",\"bytes\":5") + " \n\t", true },
        { "bytes with fraction", with(",\"bytes\":5.0"), false },
        { "negative bytes", with(",\"bytes\":-5"), false },
        { "bytes past 64 bits", with(",\"bytes\":18446744073709551616"), false },
        { "bytes as text", with(",\"bytes\":\"5\""), false },
        { "no bytes", with(""), false },
        { "key twice", with(",\"bytes\":5,\"bytes\":5"), false },
        { "unknown key twice", with(",\"bytes\":5,\"x\":1,\"x\":1"), false },
        { "null created_ms", with(",\"bytes\":5,\"created_ms\":null"), false },
        { "number as name", "{\"id\":\"" + std::string(ID_A) + "\",\"name\":5}", false },
        { "key in other case", with(",\"Bytes\":5"), false },
        { "text after the object", with(",\"bytes\":5") + "x", false },
        { "second document", with(",\"bytes\":5") + "{}", false },
        { "array", "[]", false },
        { "empty", "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_entry(c.text).has_value(), c.loads);
    }
    auto minimal = parse_entry(with(",\"bytes\":5"));
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->created_ms, 0.0);
    EXPECT_FALSE(minimal->source_path.has_value());
}

class AttachmentStoreFiles : public ::testing::Test {
protected:
    fs::path root() const { return folder.path() / ".vfx" / "attachments"; }
    fs::path entry_path(std::string const& id) const { return root() / "entries" / (id + ".json"); }
    Entry good(std::string const& id = ID_A) const
    {
        return Entry { .id = id, .name = "n.png", .extension = "png", .kind = "image", .bytes = 3,
            .sha256 = std::string(64, 'c'), .mode = "copy", .session_id = "s", .created_ms = 5.0 };
    }
    TempDir folder;
};

TEST_F(AttachmentStoreFiles, LoadingTellsGoneFromDamaged)
{
    ASSERT_TRUE(ensure_attachment_dirs(root()).has_value());
    fs::path const outside = folder.path() / "outside.json";
    write_bytes(outside, encode_entry(good()));
    using Setup = std::function<void()>;
    auto entry_text = [&](Entry const& entry) { return [&, entry] { write_bytes(entry_path(ID_A), encode_entry(entry)); }; };
    auto changed = [&](auto change) {
        Entry entry = good();
        change(entry);
        return entry_text(entry);
    };
    QuorvelError const gone { ErrorKind::NotFound, "This attachment is gone." };
    QuorvelError const damaged { ErrorKind::Storage, "This attachment is damaged." };
    struct Case {
        std::string name;
        Setup setup;
        std::optional<QuorvelError> error;
    };
    std::vector<Case> const cases {
        { "valid", entry_text(good()), std::nullopt },
        { "absent", [] {}, gone },
        { "a folder of that name", [&] { fs::create_directories(entry_path(ID_A)); }, gone },
        { "a link to an entry elsewhere", [&] { fs::create_symlink(outside, entry_path(ID_A)); }, gone },
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(entry_path(ID_A).c_str(), 0600), 0); }, gone },
        { "not JSON", [&] { write_bytes(entry_path(ID_A), "{"); }, damaged },
        { "names another attachment", changed([](Entry& e) { e.id = ID_B; }), damaged },
        { "upper-case digest", changed([](Entry& e) { e.sha256 = std::string(63, 'c') + "C"; }), damaged },
        { "63-character digest", changed([](Entry& e) { e.sha256 = std::string(63, 'c'); }), damaged },
        { "extension without a kind", changed([](Entry& e) { e.extension = "exe"; }), damaged },
        { "digest with a path in it", changed([](Entry& e) { e.sha256 = "../../" + std::string(58, 'c'); }), damaged },
        { "unknown mode loads as is", changed([](Entry& e) { e.mode = "moved"; }), std::nullopt },
        { "too large to read", [&] { write_bytes(entry_path(ID_A), std::string(MAX_ENTRY_FILE_SIZE + 1, ' ')); }, gone },
        { "at the size limit, read and parsed", [&] { write_bytes(entry_path(ID_A), std::string(MAX_ENTRY_FILE_SIZE, ' ')); }, damaged },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(entry_path(ID_A));
        c.setup();
        auto loaded = load_attachment_entry(root(), ID_A);
        if (c.error)
            EXPECT_EQ(loaded.error(), *c.error);
        else
            EXPECT_TRUE(loaded.has_value());
    }
    for (auto const* id : { "0F8FAD5B-D9CB-469F-A165-70867728950E", "../entries/x", "" })
        EXPECT_EQ(load_attachment_entry(root(), id).error(), QuorvelError(ErrorKind::Validation, "Unknown attachment."));
}

TEST_F(AttachmentStoreFiles, WriteListRoundTripSkipsWhatIsNotAnEntry)
{
    EXPECT_TRUE(list_attachment_entries(root()).empty()); // no "entries" folder yet
    EXPECT_EQ(load_attachment_entry(root(), ID_A).error().message, "This attachment is gone.");
    ASSERT_TRUE(ensure_attachment_dirs(root()).has_value());
    for (auto const* name : { "entries", "store", "derived" })
        EXPECT_TRUE(fs::is_directory(root() / name)) << name;

    Entry late = good(ID_A);
    late.created_ms = 3000;
    Entry early = good(ID_B);
    early.created_ms = -0.0; // totalOrder puts -0 before +0
    Entry zero = good(ID_C);
    zero.created_ms = 0.0;
    zero.source_path = "/x.png";
    zero.modified = 1.0;
    zero.mode = "reference";
    for (auto const& entry : { late, zero, early })
        ASSERT_TRUE(write_attachment_entry(root(), entry).has_value());

    auto text = testing::read_bytes(entry_path(ID_A));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10); // nine keys, braces on their own lines
    EXPECT_TRUE(text.ends_with("}"));
    EXPECT_FALSE(fs::exists(root() / "entries" / (std::string(ID_A) + ".json.tmp")));

    // Leftovers and strangers in the folder.
    write_bytes(root() / "entries" / (std::string(ID_C) + ".json.tmp"), encode_entry(good(ID_C)));
    write_bytes(root() / "entries" / "9b2c1a6e-0d3f-4a5b-8c7d-6e5f4a3b2c1d.JSON", encode_entry(good()));
    write_bytes(root() / "entries" / "notes.json", "{}");
    write_bytes(root() / "entries" / "c56a4180-65aa-42ec-a945-5fd21dec0539.json", "{broken");

    auto listed = list_attachment_entries(root());
    std::vector<std::string> ids;
    for (auto const& entry : listed)
        ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string> { ID_B, ID_C, ID_A }));
    EXPECT_EQ(listed[1], zero);
}

TEST_F(AttachmentStoreFiles, EqualTimesKeepTheFolderOrder)
{
    ASSERT_TRUE(ensure_attachment_dirs(root()).has_value());
    std::vector<std::string> written;
    for (auto const* id : { ID_A, ID_B, ID_C }) {
        ASSERT_TRUE(write_attachment_entry(root(), good(id)).has_value());
    }
    std::vector<std::string> folder_order;
    for (auto const& item : fs::directory_iterator(root() / "entries"))
        folder_order.push_back(item.path().stem().string());
    std::vector<std::string> listed;
    for (auto const& entry : list_attachment_entries(root()))
        listed.push_back(entry.id);
    EXPECT_EQ(listed, folder_order);
}

TEST_F(AttachmentStoreFiles, StateIsWorkedOutFromTheFiles)
{
    ASSERT_TRUE(ensure_attachment_dirs(root()).has_value());
    fs::path const original = folder.path() / "big.png";
    write_bytes(original, "12345");
    testing::set_mtime(original, 1'700'000'000);
    Entry const copy = stored_entry(root(), ID_A, "abc");
    Entry reference { .id = ID_B, .name = "big.png", .extension = "png", .kind = "image", .bytes = 5,
        .sha256 = digest_of("12345"), .mode = "reference", .session_id = "s", .source_path = original.string(),
        .modified = 1'700'000'000.0, .created_ms = 1.0 };

    using Change = std::function<void(Entry&)>;
    struct Case {
        std::string name;
        Entry entry;
        Change files;
        AttachmentState state;
        bool copied;
    };
    auto keep = [](Entry&) {};
    std::vector<Case> const cases {
        { "stored copy present", copy, keep, AttachmentState::Ready, true },
        { "stored copy deleted", copy, [&](Entry& e) { fs::remove(stored_copy_path(root(), e.sha256, e.extension)); },
            AttachmentState::Missing, true },
        { "stored copy replaced by a link", copy,
            [&](Entry& e) {
                fs::remove(stored_copy_path(root(), e.sha256, e.extension));
                fs::create_symlink(original, stored_copy_path(root(), e.sha256, e.extension));
            },
            AttachmentState::Missing, true },
        { "unknown mode counts as a copy", copy, [](Entry& e) { e.mode = "moved"; }, AttachmentState::Ready, false },
        { "reference unchanged", reference, keep, AttachmentState::Ready, false },
        { "reference touched", reference, [&](Entry&) { testing::set_mtime(original, 1'700'000'500); },
            AttachmentState::Changed, false },
        { "reference without a recorded time", reference, [](Entry& e) { e.modified.reset(); },
            AttachmentState::Changed, false },
        { "reference of another size", reference, [&](Entry& e) { e.bytes = 6; }, AttachmentState::Changed, false },
        { "reference without a path", reference, [](Entry& e) { e.source_path.reset(); }, AttachmentState::Missing, false },
        { "reference now a folder", reference,
            [&](Entry& e) {
                e.source_path = (folder.path() / "dir.png").string();
                fs::create_directories(*e.source_path);
            },
            AttachmentState::Missing, false },
        { "reference before 1970 on both sides", reference,
            [&](Entry& e) {
                testing::set_mtime(original, -100);
                e.modified.reset();
            },
            AttachmentState::Ready, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Entry entry = c.entry;
        c.files(entry);
        auto view = attachment_view(root(), entry);
        EXPECT_EQ(view.state, c.state);
        EXPECT_EQ(view.copied, c.copied);
        EXPECT_EQ(view.bytes, static_cast<double>(entry.bytes));
        EXPECT_EQ(view.media_type, "image/png");
        // Put the files back for the next row.
        fs::remove(stored_copy_path(root(), copy.sha256, "png"));
        write_bytes(stored_copy_path(root(), copy.sha256, "png"), "abc");
        testing::set_mtime(original, 1'700'000'000);
    }

    // Touched, then set back to the recorded second: ready again.
    testing::set_mtime(original, 1'700'000'900);
    EXPECT_EQ(attachment_view(root(), reference).state, AttachmentState::Changed);
    testing::set_mtime(original, 1'700'000'000);
    EXPECT_EQ(attachment_view(root(), reference).state, AttachmentState::Ready);

    EXPECT_FALSE(attachment_view(root(), copy).has_thumbnail);
    fs::create_directories(thumbnail_path(root(), copy.sha256)); // a folder is no thumbnail
    EXPECT_FALSE(attachment_view(root(), copy).has_thumbnail);
    fs::remove(thumbnail_path(root(), copy.sha256));
    write_bytes(thumbnail_path(root(), copy.sha256), "jpeg");
    EXPECT_TRUE(attachment_view(root(), copy).has_thumbnail);
}

TEST_F(AttachmentStoreFiles, RemovalKeepsSharedContentUntilTheLastEntry)
{
    std::string const bytes = "same content";
    auto first = stored_entry(root(), ID_A, bytes, "jpg");
    auto second = stored_entry(root(), ID_B, bytes, "jpg");
    auto other_extension = stored_entry(root(), ID_C, bytes, "jpeg");
    write_bytes(thumbnail_path(root(), first.sha256), "thumb");
    auto copy_jpg = stored_copy_path(root(), first.sha256, "jpg");
    auto copy_jpeg = stored_copy_path(root(), first.sha256, "jpeg");

    ASSERT_TRUE(remove_attachment(root(), first).has_value());
    EXPECT_FALSE(fs::exists(entry_file_path(root(), ID_A)));
    EXPECT_TRUE(fs::exists(copy_jpg));
    ASSERT_TRUE(remove_attachment(root(), second).has_value());
    // The "jpeg" entry still uses the content: neither copy nor the derived folder goes.
    EXPECT_TRUE(fs::exists(copy_jpg));
    EXPECT_TRUE(fs::exists(thumbnail_path(root(), first.sha256)));
    ASSERT_TRUE(remove_attachment(root(), other_extension).has_value());
    EXPECT_FALSE(fs::exists(copy_jpeg));
    EXPECT_FALSE(fs::exists(derived_dir(root(), first.sha256)));

    // A second removal of the same entry cannot delete its file again.
    EXPECT_EQ(remove_attachment(root(), first).error(),
        QuorvelError(ErrorKind::Storage, "The attachment could not be removed."));

    // A reference: its derived folder goes, the referenced file never does.
    fs::path const original = folder.path() / "huge.png";
    write_bytes(original, "huge");
    Entry reference { .id = ID_A, .name = "huge.png", .extension = "png", .kind = "image", .bytes = 4,
        .sha256 = digest_of("huge"), .mode = "reference", .session_id = "s", .source_path = original.string() };
    ASSERT_TRUE(write_attachment_entry(root(), reference).has_value());
    write_bytes(thumbnail_path(root(), reference.sha256), "thumb");
    ASSERT_TRUE(remove_attachment(root(), reference).has_value());
    EXPECT_FALSE(fs::exists(derived_dir(root(), reference.sha256)));
    EXPECT_EQ(testing::read_bytes(original), "huge");
}

TEST_F(AttachmentStoreFiles, FoldersThatLeadOutOfTheProjectAreRefused)
{
    TempDir elsewhere;
    EXPECT_TRUE(is_contained_store(folder.path())); // nothing made yet
    fs::create_directories(folder.path() / ".vfx");
    fs::create_directory_symlink(elsewhere.path(), root());
    EXPECT_FALSE(is_contained_store(folder.path()));
    fs::remove(root());

    fs::create_directories(root());
    fs::create_directory_symlink(elsewhere.path(), root() / "store");
    EXPECT_FALSE(is_contained_store(folder.path()));
    EXPECT_EQ(ensure_attachment_dirs(root()).error(),
        QuorvelError(ErrorKind::Storage, "Can't create the attachments folder in this project."));
}

}
}
