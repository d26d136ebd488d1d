#include "quorvel/url/whatwg_url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

#ifndef QUORVEL_SOURCE_DIR
#    error "QUORVEL_SOURCE_DIR must name the repository root"
#endif

using quorvel::url::parse;
using quorvel::url::Url;
using namespace std::literals;

namespace {

constexpr std::string_view SOURCE_DIR = QUORVEL_SOURCE_DIR;
constexpr std::string_view CORPUS_PATH = "/tests/fixtures/url/corpus.txt";
constexpr std::string_view ORACLE_PATH = "/tools/url_oracle.mjs";
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<char32_t> read_hex4(std::string_view literal, std::size_t at)
{
    if (at + 4 > literal.size())
        return std::nullopt;
    unsigned value = 0;
    char const* end = literal.data() + at + 4;
    auto [stop, error] = std::from_chars(literal.data() + at, end, value, 16);
    if (error != std::errc {} || stop != end)
        return std::nullopt;
    return static_cast<char32_t>(value);
}

// Decodes one JSON string literal as JavaScript hands it to URL: a lone surrogate becomes U+FFFD.
std::optional<std::string> decode_json_string(std::string_view literal)
{
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        return std::nullopt;
    literal = literal.substr(1, literal.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\') {
            out += literal[i];
            continue;
        }
        if (++i >= literal.size())
            return std::nullopt;
        constexpr std::string_view SIMPLE_FROM = "\"\\/bfnrt";
        constexpr std::string_view SIMPLE_TO = "\"\\/\b\f\n\r\t";
        if (auto simple = SIMPLE_FROM.find(literal[i]); simple != std::string_view::npos) {
            out += SIMPLE_TO[simple];
            continue;
        }
        auto unit = literal[i] == 'u' ? read_hex4(literal, i + 1) : std::nullopt;
        if (!unit)
            return std::nullopt;
        i += 4;
        char32_t code_point = *unit;
        if (*unit >= 0xD800 && *unit <= 0xDBFF && literal.substr(i + 1, 2) == "\\u") {
            auto low = read_hex4(literal, i + 3);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                i += 6;
            }
        }
        append_utf8(out, code_point >= 0xD800 && code_point <= 0xDFFF ? REPLACEMENT_CHARACTER : code_point);
    }
    return out;
}

struct CorpusEntry {
    std::string line; // As written in the corpus, so a report shows invisible characters escaped.
    std::string input;
};

std::vector<CorpusEntry> read_corpus()
{
    std::ifstream file { std::string(SOURCE_DIR) + std::string(CORPUS_PATH) };
    std::vector<CorpusEntry> entries;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        auto input = decode_json_string(line);
        if (!input) {
            ADD_FAILURE() << "corpus line is not a JSON string literal: " << line;
            continue;
        }
        entries.push_back({ line, std::move(*input) });
    }
    return entries;
}

std::string shell_quote(std::string_view text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? "'\\''"s : std::string(1, c);
    return out + "'";
}

std::string repeat(std::string_view text, std::size_t count)
{
    std::string out;
    out.reserve(text.size() * count);
    while (count-- > 0)
        out += text;
    return out;
}

struct CommandResult {
    std::string output;
    int wait_status = -1;
};

CommandResult run_command(std::string const& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        result.output.append(chunk, n);
    result.wait_status = pclose(pipe);
    return result;
}

// Lists every field where our parse of one input disagrees with Node's; empty when they agree.
std::string describe_mismatch(std::optional<Url> const& ours, nlohmann::json const& node)
{
    bool node_ok = node.at("ok").get<bool>();
    if (!ours && node_ok)
        return "we reject, Node accepts " + node.at("href").dump();
    if (ours && !node_ok)
        return "we accept as " + ours->href() + ", Node rejects";
    if (!ours)
        return "";
    auto non_empty_with = [](char prefix, std::optional<std::string> const& part) {
        return part && !part->empty() ? prefix + *part : ""s;
    };
    std::pair<char const*, std::string> const fields[] = {
        { "href", ours->href() },
        { "protocol", ours->scheme + ":" },
        { "username", ours->username },
        { "password", ours->password },
        { "hostname", ours->host.value_or("") },
        { "port", ours->port ? std::to_string(*ours->port) : "" },
        { "pathname", ours->path },
        { "search", non_empty_with('?', ours->query) },
        { "hash", non_empty_with('#', ours->fragment) },
    };
    std::string out;
    for (auto const& [name, value] : fields) {
        auto expected = node.at(name).get<std::string>();
        if (value != expected)
            out += std::string(name) + ": ours " + nlohmann::json(value).dump() + ", Node "
                + nlohmann::json(expected).dump() + "; ";
    }
    return out;
}

TEST(WhatwgUrlDifferential, AgreesWithNodeOnEveryCorpusInput)
{
    auto corpus = read_corpus();
    ASSERT_FALSE(corpus.empty()) << "no inputs read from " << SOURCE_DIR << CORPUS_PATH;

    auto oracle = run_command("node " + shell_quote(std::string(SOURCE_DIR) + std::string(ORACLE_PATH)) + " "
        + shell_quote(std::string(SOURCE_DIR) + std::string(CORPUS_PATH)));
    if (WIFEXITED(oracle.wait_status) && WEXITSTATUS(oracle.wait_status) == 127)
        FAIL() << "`node` was not found on PATH: this test runs tools/url_oracle.mjs with Node 20 or newer";
    ASSERT_TRUE(WIFEXITED(oracle.wait_status) && WEXITSTATUS(oracle.wait_status) == 0)
        << "tools/url_oracle.mjs failed (wait status " << oracle.wait_status << ")";

    std::istringstream lines { oracle.output };
    std::string mismatches;
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        ASSERT_LT(index, corpus.size()) << "the oracle printed more records than the corpus has inputs";
        auto node = nlohmann::json::parse(line);
        auto const& entry = corpus[index];
        ASSERT_EQ(node.at("input").get<std::string>(), entry.input)
            << "oracle and test decoded " << entry.line << " differently";
        if (auto problem = describe_mismatch(parse(entry.input), node); !problem.empty())
            mismatches += "\n  " + entry.line + " -> " + problem;
    }
    EXPECT_EQ(index, corpus.size()) << "the oracle printed fewer records than the corpus has inputs";
    EXPECT_TRUE(mismatches.empty()) << "inputs where we disagree with Node's URL:" << mismatches;
}

// Serializing and parsing again must be a no-op, or stored URLs would drift each time they are loaded.
TEST(WhatwgUrl, ReparsingHrefGivesTheSameUrl)
{
    std::string unstable;
    for (auto const& entry : read_corpus()) {
        auto first = parse(entry.input);
        if (!first)
            continue;
        auto second = parse(first->href());
        if (!second || second->href() != first->href() || second->path != first->path || second->host != first->host)
            unstable += "\n  " + entry.line + " -> " + first->href();
    }
    EXPECT_TRUE(unstable.empty()) << "href does not parse back to itself:" << unstable;
}

struct Expected {
    std::string_view input;
    std::string_view href;
    std::string_view scheme;
    std::string_view username;
    std::string_view password;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    bool opaque_path = false;
};

TEST(WhatwgUrl, SplitsIntoTheFieldsCallersRead)
{
    // Callers read these fields directly, so each row pins what Node's string getters blur: a bare '?' or '#' versus
    // none, an empty host versus no host, a default port.
    Expected const cases[] = {
        { "https://example.com/docs/", "https://example.com/docs/", "https", "", "", "example.com", {}, "/docs/", {},
            {}, false },
        { "https://example.com/docs", "https://example.com/docs", "https", "", "", "example.com", {}, "/docs", {}, {},
            false },
        { "http://h/?", "http://h/?", "http", "", "", "h", {}, "/", "", {}, false },
        { "http://h/#", "http://h/#", "http", "", "", "h", {}, "/", {}, "", false },
        { "http://h/?#", "http://h/?#", "http", "", "", "h", {}, "/", "", "", false },
        { "http://h", "http://h/", "http", "", "", "h", {}, "/", {}, {}, false },
        { "foo://h", "foo://h", "foo", "", "", "h", {}, "", {}, {}, false },
        { "foo:///x", "foo:///x", "foo", "", "", "", {}, "/x", {}, {}, false },
        { "foo:/x", "foo:/x", "foo", "", "", {}, {}, "/x", {}, {}, false },
        { "http://u:p@h/", "http://u:p@h/", "http", "u", "p", "h", {}, "/", {}, {}, false },
        { "http://u:@h/", "http://u@h/", "http", "u", "", "h", {}, "/", {}, {}, false },
        { "http://:p@h/", "http://:p@h/", "http", "", "p", "h", {}, "/", {}, {}, false },
        { "http://a@b:c@h/", "http://a%40b:c@h/", "http", "a%40b", "c", "h", {}, "/", {}, {}, false },
        { "http://[::1]:8080/", "http://[::1]:8080/", "http", "", "", "[::1]", 8080, "/", {}, {}, false },
        { "http://[0:0::1]:80/", "http://[::1]/", "http", "", "", "[::1]", {}, "/", {}, {}, false },
        { "https://h:443/", "https://h/", "https", "", "", "h", {}, "/", {}, {}, false },
        { "https://h:80/", "https://h:80/", "https", "", "", "h", 80, "/", {}, {}, false },
        { "http://h:0/", "http://h:0/", "http", "", "", "h", 0, "/", {}, {}, false },
        { "file:///C|/x", "file:///C:/x", "file", "", "", "", {}, "/C:/x", {}, {}, false },
        { "foo:/.//x", "foo:/.//x", "foo", "", "", {}, {}, "//x", {}, {}, false },
        { "mailto:a@b?s", "mailto:a@b?s", "mailto", "", "", {}, {}, "a@b", "s", {}, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->username, c.username);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
        EXPECT_EQ(url->opaque_path, c.opaque_path);
    }
}

TEST(WhatwgUrl, HrefFollowsEditedFields)
{
    struct Case {
        std::string_view input;
        void (*edit)(Url&);
        std::string_view href;
    };
    Case const cases[] = {
        // Without a host, a path starting with an empty segment must not read back as an authority.
        { "foo:/a", [](Url& u) { u.path = "//b"; }, "foo:/.//b" },
        { "foo://h/a", [](Url& u) { u.path = "//b"; }, "foo://h//b" },
        { "foo:/a", [](Url& u) { u.host = "h"; }, "foo://h/a" },
        { "mailto:a", [](Url& u) { u.path = "//b"; }, "mailto://b" },
        { "http://h/", [](Url& u) { u.port = 8080; }, "http://h:8080/" },
        { "http://h/", [](Url& u) { u.password = "p"; }, "http://:p@h/" },
        { "http://h/?q#f", [](Url& u) { u.query.reset(); }, "http://h/#f" },
        { "http://h/?q#f", [](Url& u) { u.fragment = ""; }, "http://h/?q#" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.href);
        auto url = parse(c.input);
        ASSERT_TRUE(url);
        c.edit(*url);
        EXPECT_EQ(url->href(), c.href);
    }
}

// Node 20's bundled parser gets these wrong, so the corpus leaves them out; the answers here are those of the WHATWG
// reference parser (whatwg-url), which WebKit pages see too.
TEST(WhatwgUrl, ResolvesDotSegmentsWhereNodeDiffers)
{
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    constexpr Case cases[] = {
        { "foo://host/..", "foo://host/" }, // Node: "foo://host", as if ".." could remove the root.
        { "foo:/..", "foo:/" },
        { "foo://host/a/../..", "foo://host/" },
        { "foo://host/..?q", "foo://host/?q" },
        { "http://h/foo/.bar/../baz",
            "http://h/foo/baz" }, // Node leaves the path alone once a segment starts with '.'.
        { "file:///foo/.bar/../baz.js", "file:///foo/baz.js" },
        { "http://h/a/.b/./c", "http://h/a/.b/c" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(WhatwgUrl, DecodesInvalidUtf8AsReplacementCharacters)
{
    struct Case {
        std::string_view input;
        std::optional<std::string> href;
    };
    constexpr std::string_view FFFD = "%EF%BF%BD";
    std::string const one = "http://h/" + std::string(FFFD);
    std::string const two = one + std::string(FFFD);
    std::string const three = two + std::string(FFFD);
    Case const cases[] = {
        { "http://h/\xFF", one },
        { "http://h/\x80", one },
        { "http://h/\xE2\x82", one },                               // A truncated sequence is one error, not two.
        { "http://h/\xC0\xAF", two },                               // Overlong forms are refused byte by byte.
        { "http://h/\xED\xA0\x80", three },                         // An encoded surrogate.
        { "http://h/\xF4\x90\x80\x80", three + std::string(FFFD) }, // Past U+10FFFF.
        { "http://h/\xE2\x82x", one + "x" },                        // The byte that broke the sequence is read again.
        { "http://h/?\xFF#\xFF", "http://h/?%EF%BF%BD#%EF%BF%BD" },
        { "foo:\xFF", "foo:%EF%BF%BD" },
        { "foo://\xFF/", "foo://%EF%BF%BD/" },
        { "http://u\xFF@h/", "http://u%EF%BF%BD@h/" },
        { "http://\xFF/", {} }, // U+FFFD is not allowed in a domain.
        { "http://%FF/", {} },
        { "http://\xC3\xA9\xFF.com/", {} },
        { "\xFFhttp://h/", {} },
        { "ht\xFFtp://h/", {} },
        { "http://h:8\xFF/", {} },
        { "http://[::\xFF]/", {} },
        { "http://h/a\0b"sv, "http://h/a%00b" },
        { "\0http://h/\0"sv, "http://h/" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(
            nlohmann::json(std::string(c.input)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        auto url = parse(c.input);
        ASSERT_EQ(url.has_value(), c.href.has_value());
        if (url) {
            EXPECT_EQ(url->href(), *c.href);
        }
    }
}

// Every byte value in every component must give either a failure or a URL whose href parses back to itself.
TEST(WhatwgUrl, AnyByteInAnyComponentGivesAStableResult)
{
    constexpr std::string_view TEMPLATES[] = {
        "@ttp://h/",
        "h@tp://h/",
        "http:@//h/",
        "http://@h/",
        "http://h@/",
        "http://u@@h/",
        "http://h:@/",
        "http://[::@]/",
        "http://h/@",
        "http://h/?@",
        "http://h/#@",
        "foo:@",
        "foo://@/",
        "file:///@:/",
        "file://@/",
    };
    std::string unstable;
    for (auto const template_text : TEMPLATES) {
        auto at = template_text.find('@');
        for (int byte = 0; byte < 256; ++byte) {
            std::string input(template_text);
            input[at] = static_cast<char>(byte);
            auto url = parse(input);
            if (!url)
                continue;
            auto again = parse(url->href());
            if (!again || again->href() != url->href())
                unstable += "\n  " + std::string(template_text) + " with byte " + std::to_string(byte) + " -> "
                    + url->href();
        }
    }
    EXPECT_TRUE(unstable.empty()) << unstable;
}

TEST(WhatwgUrl, HandlesOneMebibyteInputs)
{
    constexpr std::size_t MEBIBYTE = 1 << 20;
    struct Case {
        std::string name;
        std::string input;
        std::optional<std::size_t> href_size;
    };
    Case const cases[] = {
        { "long path", "http://h/" + std::string(MEBIBYTE, 'a'), 9 + MEBIBYTE },
        { "path of spaces", "http://h/" + std::string(MEBIBYTE, ' ') + "x", 9 + 3 * MEBIBYTE + 1 },
        { "dot-dot segments", "http://h/" + repeat("../", MEBIBYTE / 3), 9 },
        { "long host", "http://" + std::string(MEBIBYTE, 'a') + "/", 8 + MEBIBYTE },
        { "long non-ASCII host", "http://" + repeat("\xC3\xA9", MEBIBYTE / 2), 524302 }, // As long as Node's.
        { "many at signs", "http://" + std::string(MEBIBYTE, '@') + "h/", 7 + 3 * (MEBIBYTE - 1) + 3 },
        { "long IPv6", "http://[" + std::string(MEBIBYTE, ':') + "]/", {} },
        { "long port", "http://h:" + std::string(MEBIBYTE, '0') + "/", 11 },
        { "long scheme", std::string(MEBIBYTE, 'a') + ":x", MEBIBYTE + 2 },
        { "control characters", std::string(MEBIBYTE, '\t') + "http://h/" + std::string(MEBIBYTE, '\n'), 9 },
        { "invalid UTF-8", "http://h/" + std::string(MEBIBYTE, '\xFF'), 9 + 9 * MEBIBYTE },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = parse(c.input);
        ASSERT_EQ(url.has_value(), c.href_size.has_value());
        if (url) {
            EXPECT_EQ(url->href().size(), *c.href_size);
        }
    }
}

}
