#include "quorvel/url/whatwg_url.hpp"

#include "quorvel/url/whatwg_host.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <new>
#include <vector>

namespace quorvel::url {

namespace {

    using detail::HostKind;

    constexpr char32_t END_OF_INPUT = 0xFFFFFFFF;

    // Percent-encode sets. Every set holds the C0 controls and everything above U+007E.

    bool in_c0_control_set(char32_t c) { return c < 0x20 || c > 0x7E; }

    bool in_fragment_set(char32_t c)
    {
        return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    }

    bool in_query_set(char32_t c)
    {
        return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    }

    bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }

    bool in_path_set(char32_t c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }

    bool in_userinfo_set(char32_t c)
    {
        return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^')
            || c == '|';
    }

    void append_percent_encoded(std::string& out, char32_t c, bool (*in_set)(char32_t))
    {
        if (!in_set(c)) {
            out += static_cast<char>(c);
            return;
        }
        std::string bytes;
        detail::append_utf8(bytes, c);
        for (unsigned char byte : bytes)
            detail::append_percent_encoded_byte(out, byte);
    }

    bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    char to_ascii_lower(char32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

    template<typename Text>
    bool is_windows_drive_letter(Text const& text)
    {
        return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
    }

    bool is_single_dot_segment(std::string_view segment)
    {
        return segment == "." || segment == "%2e" || segment == "%2E";
    }

    bool is_double_dot_segment(std::string_view segment)
    {
        constexpr std::array<std::string_view, 9> FORMS
            = { "..", ".%2e", ".%2E", "%2e.", "%2E.", "%2e%2e", "%2E%2E", "%2e%2E", "%2E%2e" };
        return std::ranges::find(FORMS, segment) != FORMS.end();
    }

    // Drops leading and trailing C0 controls and spaces, and every tab and newline, before parsing.
    std::u32string preprocess(std::string_view bytes)
    {
        std::u32string decoded = detail::decode_utf8(bytes);
        auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
        auto first = std::ranges::find_if_not(decoded, is_c0_or_space);
        auto last = std::find_if_not(decoded.rbegin(), std::make_reverse_iterator(first), is_c0_or_space).base();
        std::u32string out;
        out.reserve(static_cast<std::size_t>(last - first));
        std::copy_if(
            first, last, std::back_inserter(out), [](char32_t c) { return c != '\t' && c != '\n' && c != '\r'; });
        return out;
    }

    enum class State {
        SchemeStart,
        Scheme,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        PathOrAuthority,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // One pass of the URL state machine over the preprocessed code points. Each state reads the code point at
    // m_pointer and may step the pointer back to have the next state read it again.
    class Parser {
    public:
        explicit Parser(std::u32string_view input)
            : m_input(input)
        {
        }

        std::optional<Url> run();

    private:
        bool step(char32_t c);
        bool scheme_start(char32_t c);
        bool scheme(char32_t c);
        void special_authority_slashes(char32_t c);
        void special_authority_ignore_slashes(char32_t c);
        void path_or_authority(char32_t c);
        bool authority(char32_t c);
        bool host(char32_t c);
        bool port(char32_t c);
        void file(char32_t c);
        void file_slash(char32_t c);
        bool file_host(char32_t c);
        void path_start(char32_t c);
        void path(char32_t c);
        void opaque_path(char32_t c);
        void query(char32_t c);
        void fragment(char32_t c);

        bool ends_authority(char32_t c) const
        {
            return c == END_OF_INPUT || c == '/' || c == '?' || c == '#' || (m_is_special && c == '\\');
        }
        bool remaining_starts_with(char32_t c) const
        {
            auto next = static_cast<std::size_t>(m_pointer + 1);
            return next < m_input.size() && m_input[next] == c;
        }
        void shorten_path();
        void start_query(char32_t c);

        std::u32string_view m_input;
        std::ptrdiff_t m_pointer = 0;
        State m_state = State::SchemeStart;
        Url m_url;
        bool m_is_special = false;
        std::vector<std::string> m_segments;
        std::u32string m_buffer;   // Raw code points of the scheme-relative part being read.
        std::string m_path_buffer; // The path segment being read, already percent-encoded.
        bool m_at_sign_seen = false;
        bool m_inside_brackets = false;
        bool m_password_token_seen = false;
    };

    std::optional<Url> Parser::run()
    {
        for (;; ++m_pointer) {
            auto index = static_cast<std::size_t>(m_pointer);
            char32_t c = index < m_input.size() ? m_input[index] : END_OF_INPUT;
            if (!step(c))
                return std::nullopt;
            if (static_cast<std::size_t>(m_pointer) >= m_input.size())
                break;
        }
        if (!m_url.opaque_path) {
            for (auto const& segment : m_segments) {
                m_url.path += '/';
                m_url.path += segment;
            }
        }
        return std::move(m_url);
    }

    bool Parser::step(char32_t c)
    {
        switch (m_state) {
        case State::SchemeStart:
            return scheme_start(c);
        case State::Scheme:
            return scheme(c);
        case State::SpecialAuthoritySlashes:
            special_authority_slashes(c);
            return true;
        case State::SpecialAuthorityIgnoreSlashes:
            special_authority_ignore_slashes(c);
            return true;
        case State::PathOrAuthority:
            path_or_authority(c);
            return true;
        case State::Authority:
            return authority(c);
        case State::Host:
            return host(c);
        case State::Port:
            return port(c);
        case State::File:
            file(c);
            return true;
        case State::FileSlash:
            file_slash(c);
            return true;
        case State::FileHost:
            return file_host(c);
        case State::PathStart:
            path_start(c);
            return true;
        case State::Path:
            path(c);
            return true;
        case State::OpaquePath:
            opaque_path(c);
            return true;
        case State::Query:
            query(c);
            return true;
        case State::Fragment:
            fragment(c);
            return true;
        }
        return false;
    }

    bool Parser::scheme_start(char32_t c)
    {
        // Without a base URL, input that does not open with a scheme cannot be resolved.
        if (!is_ascii_alpha(c))
            return false;
        m_url.scheme += to_ascii_lower(c);
        m_state = State::Scheme;
        return true;
    }

    bool Parser::scheme(char32_t c)
    {
        if (is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            m_url.scheme += to_ascii_lower(c);
            return true;
        }
        if (c != ':')
            return false;
        m_is_special = m_url.is_special();
        if (m_url.scheme == "file") {
            m_state = State::File;
        } else if (m_is_special) {
            m_state = State::SpecialAuthoritySlashes;
        } else if (remaining_starts_with('/')) {
            m_state = State::PathOrAuthority;
            ++m_pointer;
        } else {
            m_url.opaque_path = true;
            m_state = State::OpaquePath;
        }
        return true;
    }

    void Parser::special_authority_slashes(char32_t c)
    {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/'))
            ++m_pointer;
        else
            --m_pointer;
    }

    void Parser::special_authority_ignore_slashes(char32_t c)
    {
        if (c != '/' && c != '\\') {
            m_state = State::Authority;
            --m_pointer;
        }
    }

    void Parser::path_or_authority(char32_t c)
    {
        if (c == '/') {
            m_state = State::Authority;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
    }

    bool Parser::authority(char32_t c)
    {
        if (c == '@') {
            if (m_at_sign_seen)
                m_buffer.insert(0, U"%40");
            m_at_sign_seen = true;
            for (char32_t code_point : m_buffer) {
                if (code_point == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                append_percent_encoded(
                    m_password_token_seen ? m_url.password : m_url.username, code_point, in_userinfo_set);
            }
            m_buffer.clear();
        } else if (ends_authority(c)) {
            if (m_at_sign_seen && m_buffer.empty())
                return false; // Credentials with no host after them.
            // Rewind so that the host state reads what followed the last '@'.
            m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = State::Host;
        } else {
            m_buffer += c;
        }
        return true;
    }

    bool Parser::host(char32_t c)
    {
        bool is_port_colon = c == ':' && !m_inside_brackets;
        if (!is_port_colon && !ends_authority(c)) {
            if (c == '[')
                m_inside_brackets = true;
            else if (c == ']')
                m_inside_brackets = false;
            m_buffer += c;
            return true;
        }
        if (m_buffer.empty() && (is_port_colon || m_is_special))
            return false;
        auto parsed = detail::parse_host(m_buffer, m_is_special ? HostKind::Special : HostKind::Opaque);
        if (!parsed)
            return false;
        m_url.host = std::move(*parsed);
        m_buffer.clear();
        if (is_port_colon) {
            m_state = State::Port;
        } else {
            m_state = State::PathStart;
            --m_pointer;
        }
        return true;
    }

    bool Parser::port(char32_t c)
    {
        if (c >= '0' && c <= '9') {
            m_buffer += c;
            return true;
        }
        if (!ends_authority(c))
            return false;
        if (!m_buffer.empty()) {
            std::uint32_t value = 0;
            for (char32_t digit : m_buffer) {
                value = value * 10 + (digit - '0');
                if (value > 65535)
                    return false;
            }
            if (default_port(m_url.scheme) != value)
                m_url.port = static_cast<std::uint16_t>(value);
            m_buffer.clear();
        }
        m_state = State::PathStart;
        --m_pointer;
        return true;
    }

    void Parser::file(char32_t c)
    {
        m_url.host = "";
        if (c == '/' || c == '\\') {
            m_state = State::FileSlash;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
    }

    void Parser::file_slash(char32_t c)
    {
        if (c == '/' || c == '\\') {
            m_state = State::FileHost;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
    }

    bool Parser::file_host(char32_t c)
    {
        if (c != END_OF_INPUT && c != '/' && c != '\\' && c != '?' && c != '#') {
            m_buffer += c;
            return true;
        }
        --m_pointer;
        if (is_windows_drive_letter(m_buffer)) {
            // "file://C:/x" names a drive, not a host: the letter becomes the first path segment.
            m_path_buffer.assign(m_buffer.begin(), m_buffer.end());
            m_buffer.clear();
            m_state = State::Path;
            return true;
        }
        if (!m_buffer.empty()) {
            auto parsed = detail::parse_host(m_buffer, HostKind::Special);
            if (!parsed)
                return false;
            m_url.host = *parsed == "localhost" ? "" : std::move(*parsed);
            m_buffer.clear();
        }
        m_state = State::PathStart;
        return true;
    }

    void Parser::path_start(char32_t c)
    {
        if (m_is_special) {
            m_state = State::Path;
            if (c != '/' && c != '\\')
                --m_pointer;
        } else if (c == '?' || c == '#') {
            start_query(c);
        } else if (c != END_OF_INPUT) {
            m_state = State::Path;
            if (c != '/')
                --m_pointer;
        }
    }

    void Parser::shorten_path()
    {
        bool keeps_drive = m_url.scheme == "file" && m_segments.size() == 1 && m_segments[0].size() == 2
            && is_ascii_alpha(static_cast<unsigned char>(m_segments[0][0])) && m_segments[0][1] == ':';
        if (!keeps_drive && !m_segments.empty())
            m_segments.pop_back();
    }

    void Parser::path(char32_t c)
    {
        bool is_separator = c == '/' || (m_is_special && c == '\\');
        if (!is_separator && c != END_OF_INPUT && c != '?' && c != '#') {
            append_percent_encoded(m_path_buffer, c, in_path_set);
            return;
        }
        if (is_double_dot_segment(m_path_buffer)) {
            shorten_path();
            if (!is_separator)
                m_segments.emplace_back();
        } else if (is_single_dot_segment(m_path_buffer)) {
            if (!is_separator)
                m_segments.emplace_back();
        } else {
            if (m_url.scheme == "file" && m_segments.empty() && is_windows_drive_letter(m_path_buffer))
                m_path_buffer[1] = ':';
            m_segments.push_back(std::move(m_path_buffer));
        }
        m_path_buffer.clear();
        start_query(c);
    }

    void Parser::opaque_path(char32_t c)
    {
        if (c == '?' || c == '#')
            start_query(c);
        else if (c != END_OF_INPUT)
            append_percent_encoded(m_url.path, c, in_c0_control_set);
    }

    // Enters the query or fragment state when `c` opens one; any other code point is left alone.
    void Parser::start_query(char32_t c)
    {
        if (c == '?') {
            m_url.query = "";
            m_state = State::Query;
        } else if (c == '#') {
            m_url.fragment = "";
            m_state = State::Fragment;
        }
    }

    void Parser::query(char32_t c)
    {
        if (c == '#')
            start_query(c);
        else if (c != END_OF_INPUT)
            append_percent_encoded(*m_url.query, c, m_is_special ? in_special_query_set : in_query_set);
    }

    void Parser::fragment(char32_t c)
    {
        if (c != END_OF_INPUT)
            append_percent_encoded(*m_url.fragment, c, in_fragment_set);
    }

}

bool Url::is_special() const
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::string Url::href() const
{
    std::string out = scheme + ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ':' + password;
            out += '@';
        }
        out += *host;
        if (port)
            out += ':' + std::to_string(*port);
    } else if (!opaque_path && path.starts_with("//")) {
        // Without "/." the first empty segment would read back as an empty host.
        out += "/.";
    }
    out += path;
    if (query)
        out += '?' + *query;
    if (fragment)
        out += '#' + *fragment;
    return out;
}

std::optional<Url> parse(std::string_view input)
{
    // Allocation is the only thing that can throw here, and callers were promised no exceptions.
    try {
        std::u32string code_points = preprocess(input);
        return Parser(code_points).run();
    } catch (std::bad_alloc const&) {
        return std::nullopt;
    }
}

}
