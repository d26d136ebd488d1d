// What a chat link's text may name, before anything on disk is looked at.

#include <gtest/gtest.h>

#include <string>

#include "platform/icu_characters.hpp"
#include "quorvel/artifacts/target.hpp"

namespace quorvel::artifacts {
namespace {

struct TargetCase {
    std::string target;
    // The parsed path, or the validation message.
    std::string expected;
    bool parses;
};

TEST(ArtifactTarget, ParsesLocalPathsAndFileLinksOnly)
{
    std::string const longest = "/" + std::string(MAX_TARGET_BYTES - 1, 'a');
    TargetCase const cases[] = {
        // Blanks of every kind around the text are dropped first, also around a URL.
        { " \t\n/tmp/shot/render.png\r\n ", "/tmp/shot/render.png", true },
        { "\u00a0\u3000file:///tmp/shot/render.png\u2003", "/tmp/shot/render.png", true },
        // The scheme in any letter case; "localhost" names this computer.
        { "FILE://localhost/tmp/a.png", "/tmp/a.png", true },
        { "File://LOCALHOST/tmp/a.png", "/tmp/a.png", true },
        // Percent-escapes are decoded; query and fragment are no part of the path.
        { "file:///tmp/a%20b.png", "/tmp/a b.png", true },
        { "file:///tmp/caf%C3%A9.png", "/tmp/caf\u00e9.png", true },
        { "file:///tmp/a.png?x=1#top", "/tmp/a.png", true },
        // Dot segments are resolved by the URL parser, encoded or not; the project-folder test comes later.
        { "file:///tmp/shot/../../etc/passwd", "/etc/passwd", true },
        { "file:///tmp/%2e%2E/etc/passwd", "/etc/passwd", true },
        // Paths are taken as written: resolving them is the gate's work.
        { "/tmp/shot/../render.png", "/tmp/shot/../render.png", true },
        { "/tmp/Caf\u00e9/x.png", "/tmp/Caf\u00e9/x.png", true },
        { longest, longest, true },
        { "  " + longest + "  ", longest, true },
        // Escapes that decode to no usable path.
        { "file:///tmp/a%00.png", MALFORMED_FILE_LINK, false },
        { "file:///tmp/%FF.png", MALFORMED_FILE_LINK, false },
        { "file://exa mple/a.png", MALFORMED_FILE_LINK, false },
        // Other computers, however written.
        { "file://server/share/a.png", NETWORK_SHARE, false },
        { "file://127.0.0.1/a.png", NETWORK_SHARE, false },
        { "file://[::1]/a.png", NETWORK_SHARE, false },
        { "//server/share/a.png", NETWORK_SHARE, false },
        { "\\\\server\\share\\a.png", NETWORK_SHARE, false },
        { "///etc/passwd", NETWORK_SHARE, false },
        // Relative or foreign forms.
        { "shot/a.png", NOT_ABSOLUTE, false },
        { "./a.png", NOT_ABSOLUTE, false },
        { "~/a.png", NOT_ABSOLUTE, false },
        { "C:\\Projects\\a.png", NOT_ABSOLUTE, false },
        { "c:/projects/a.png", NOT_ABSOLUTE, false },
        { "\\/server/share/x.png", NOT_ABSOLUTE, false },
        { "file:/tmp/a.png", NOT_ABSOLUTE, false },
        { "https://example.com/a.png", NOT_ABSOLUTE, false },
        // The seventh byte falls inside "é": the text is no URL, so it is a relative path.
        { "file:/\u00e9/x.png", NOT_ABSOLUTE, false },
        // Nothing, too much, or bytes no path may hold.
        { "", NOT_A_LOCAL_FILE, false },
        { " \t\u2028 ", NOT_A_LOCAL_FILE, false },
        { longest + "a", NOT_A_LOCAL_FILE, false },
        { std::string("/tmp/a\0b.png", 12), NOT_A_LOCAL_FILE, false },
        { "/tmp/\xff.png", NOT_A_LOCAL_FILE, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target.size() > 80 ? c.target.substr(0, 20) + "... (" + std::to_string(c.target.size()) + " bytes)" : c.target);
        auto parsed = parse_artifact_target(c.target);
        ASSERT_EQ(parsed.has_value(), c.parses) << (parsed ? parsed->string() : parsed.error().message);
        if (c.parses) {
            EXPECT_EQ(parsed->string(), c.expected);
        } else {
            EXPECT_EQ(parsed.error().kind, ErrorKind::Validation);
            EXPECT_EQ(parsed.error().message, c.expected);
        }
    }
}

TEST(ArtifactTarget, ExtensionIsTheLoweredTextAfterTheFinalComponentsLastDot)
{
    struct Case {
        char const* path;
        char const* component;
        char const* extension;
    };
    Case const cases[] = {
        { "/p/scene.BLEND", "scene.BLEND", "blend" },
        { "/p/archive.tar.GZ", "archive.tar.GZ", "gz" },
        { "/p/plate.\u00c9XR", "plate.\u00c9XR", "\u00e9xr" }, // Lowered by Unicode rules, not only ASCII.
        { "/p/.blend", ".blend", "" },                          // A leading dot starts a hidden name.
        { "/p/name.", "name.", "" },
        { "/p/README", "README", "" },
        { "/p/dir.d/file", "file", "" },                        // Dots in folders do not count.
        { "/p/render.png/", "render.png", "png" },              // A trailing separator names the same thing.
        { "/p/render.png/.", "render.png", "png" },
        { "/p//render.png", "render.png", "png" },
        { "/p/..", "", "" },
        { "/", "", "" },
        { "/p/x.\xff", "x.\xff", "" },                          // Not UTF-8: no extension.
    };
    auto const& characters = platform::unicode_characters();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(final_component(c.path), c.component);
        EXPECT_EQ(artifact_extension(c.path, characters), c.extension);
    }
}

TEST(ArtifactTarget, PreviewFormatsAreArtifactsAndOnlyKnownKindsPass)
{
    for (auto extension : { "glb", "png", "jpg", "jpeg", "webp" }) {
        EXPECT_TRUE(is_preview_extension(extension)) << extension;
        EXPECT_TRUE(is_artifact_extension(extension)) << extension;
    }
    for (auto extension : { "exr", "gltf", "blend", "mp4" }) {
        EXPECT_TRUE(is_artifact_extension(extension)) << extension;
        EXPECT_FALSE(is_preview_extension(extension)) << extension;
    }
    // Programs, launchers and documents outside the table; the table holds lowered names only.
    for (auto extension : { "sh", "desktop", "exe", "pdf", "py", "", "PNG", "png " })
        EXPECT_FALSE(is_artifact_extension(extension)) << extension;
}

}
}
