#include "quorvel/workspaces/store.hpp"

#include "quorvel/files/file_io.hpp"
#include "quorvel/text/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Reading: a document tree that keeps repeated keys.

// Freeing the tree recurses, so a hostile file must not nest without bound.
constexpr std::size_t MAX_DEPTH = 128;

struct Node {
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };
    Kind kind { Kind::Null };
    bool boolean {};
    double number {};
    std::string text;
    std::vector<Node> items;
    // In document order with repeats kept: records refuse a repeated key, maps let the later one win,
    // and both need every entry to be valid.
    std::vector<std::pair<std::string, Node>> members;
};

class TreeBuilder {
public:
    bool null() { return put(Node {}); }
    bool boolean(bool value)
    {
        Node node = of_kind(Node::Kind::Boolean);
        node.boolean = value;
        return put(std::move(node));
    }
    bool number_integer(nlohmann::json::number_integer_t value) { return put_number(static_cast<double>(value)); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return put_number(static_cast<double>(value)); }
    bool number_float(nlohmann::json::number_float_t value, std::string const&) { return put_number(value); }
    bool string(std::string& value)
    {
        Node node = of_kind(Node::Kind::String);
        node.text = std::move(value);
        return put(std::move(node));
    }
    bool binary(nlohmann::json::binary_t&) { return false; } // JSON text has no binary values.

    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    bool key(std::string& key)
    {
        m_stack.back()->members.emplace_back(std::move(key), Node {});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error)
    {
        if (m_error.empty())
            m_error = error.what();
        return false;
    }

    Node take() { return std::move(m_root); }
    std::string const& error() const { return m_error; }

private:
    static Node of_kind(Node::Kind kind)
    {
        Node node;
        node.kind = kind;
        return node;
    }
    // Only the innermost open container grows, so the pointers on the stack stay valid.
    Node* place(Node node)
    {
        if (m_stack.empty()) {
            m_root = std::move(node);
            return &m_root;
        }
        Node& parent = *m_stack.back();
        if (parent.kind == Node::Kind::Array) {
            parent.items.push_back(std::move(node));
            return &parent.items.back();
        }
        parent.members.back().second = std::move(node);
        return &parent.members.back().second;
    }
    bool put(Node node)
    {
        place(std::move(node));
        return true;
    }
    bool put_number(double value)
    {
        Node node = of_kind(Node::Kind::Number);
        node.number = value;
        return put(std::move(node));
    }
    bool open(Node::Kind kind)
    {
        if (m_stack.size() >= MAX_DEPTH) {
            m_error = fmt::format("nesting deeper than {} levels", MAX_DEPTH);
            return false;
        }
        m_stack.push_back(place(of_kind(kind)));
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    Node m_root;
    std::vector<Node*> m_stack;
    std::string m_error;
};

// Drops the library's "[json.exception.parse_error.101] " prefix: the rest says what and where.
std::string plain_reason(std::string reason)
{
    if (reason.starts_with("[json.exception.")) {
        if (auto end = reason.find("] "); end != std::string::npos)
            reason.erase(0, end + 2);
    }
    return reason;
}

std::expected<Node, std::string> parse_tree(std::string_view text)
{
    // The JSON library skips a byte-order mark without a word; this file never has one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("the text starts with a byte-order mark");
    TreeBuilder builder;
    try {
        bool const ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
            nlohmann::json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
        if (!ok)
            return std::unexpected(plain_reason(builder.error().empty() ? "invalid JSON" : builder.error()));
        return builder.take();
    } catch (std::exception const& error) {
        return std::unexpected(plain_reason(error.what()));
    }
}

// Reading: records out of the tree.

// What is wrong, and where, as a path like ".workspaces[2].user_id".
struct Fault {
    std::string where;
    std::string what;
};
// Empty when the value was read.
using Checked = std::optional<Fault>;

Checked fault(std::string what) { return Fault { {}, std::move(what) }; }

Checked inside(std::string_view step, Checked checked)
{
    if (checked)
        checked->where.insert(0, step);
    return checked;
}

std::string describe(Fault const& fault)
{
    if (fault.where.empty())
        return fault.what;
    std::string_view where = fault.where;
    if (where.starts_with('.'))
        where.remove_prefix(1);
    return fmt::format("{}: {}", where, fault.what);
}

std::string_view type_name(Node const& node)
{
    switch (node.kind) {
    case Node::Kind::Null:
        return "null";
    case Node::Kind::Boolean:
        return "a boolean";
    case Node::Kind::Number:
        return "a number";
    case Node::Kind::String:
        return "a string";
    case Node::Kind::Array:
        return "an array";
    case Node::Kind::Object:
        return "an object";
    }
    return "a value";
}

Checked wrong_type(Node const& node, std::string_view expected)
{
    return fault(fmt::format("invalid type: {}, expected {}", type_name(node), expected));
}

Checked read(Node const& node, std::string& out)
{
    if (node.kind != Node::Kind::String)
        return wrong_type(node, "a string");
    out = node.text;
    return {};
}

Checked read(Node const& node, std::optional<std::string>& out)
{
    if (node.kind == Node::Kind::Null) {
        out.reset();
        return {};
    }
    std::string text;
    if (auto problem = read(node, text))
        return problem;
    out = std::move(text);
    return {};
}

Checked read(Node const& node, bool& out)
{
    if (node.kind != Node::Kind::Boolean)
        return wrong_type(node, "a boolean");
    out = node.boolean;
    return {};
}

// Integers and numbers with a fraction alike.
Checked read(Node const& node, double& out)
{
    if (node.kind != Node::Kind::Number)
        return wrong_type(node, "a number");
    out = node.number;
    return {};
}

// A variant is its word, or an object whose one key is the word and whose value is null.
template<typename Enum>
Checked read_variant(Node const& node, Enum& out, std::initializer_list<Enum> variants)
{
    std::string const* word = nullptr;
    if (node.kind == Node::Kind::String) {
        word = &node.text;
    } else if (node.kind == Node::Kind::Object) {
        if (node.members.size() != 1)
            return fault(fmt::format("a variant object needs exactly one key, found {}", node.members.size()));
        auto const& [key, value] = node.members.front();
        if (value.kind != Node::Kind::Null)
            return inside(fmt::format(".{}", key), wrong_type(value, "null"));
        word = &key;
    } else {
        return wrong_type(node, "a variant word");
    }
    std::string expected;
    for (Enum variant : variants) {
        if (to_word(variant) == *word) {
            out = variant;
            return {};
        }
        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", to_word(variant));
    }
    return fault(fmt::format("unknown variant `{}`, expected one of {}", *word, expected));
}

Checked read(Node const& node, ApprovalPolicy& out)
{
    return read_variant(node, out, { ApprovalPolicy::Ask, ApprovalPolicy::Allow });
}

Checked read(Node const& node, AssetLibraries& out)
{
    return read_variant(node, out, { AssetLibraries::Ask, AssetLibraries::Always, AssetLibraries::Never });
}

template<typename Record>
struct Field {
    std::string_view name;
    bool required;
    Checked (*read)(Node const&, Record&);
};

// A record is an object (keys in any order, unknown ones skipped, none twice) or an array of its values
// in field order, of which trailing ones that have a default may be left off. Fields left out keep the
// defaults `out` came with.
template<typename Record>
Checked read_record(Node const& node, std::string_view expected, std::span<Field<Record> const> fields, Record& out)
{
    if (node.kind == Node::Kind::Array) {
        if (node.items.size() > fields.size())
            return fault(fmt::format("{} values, but {} has {} fields", node.items.size(), expected, fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < node.items.size()) {
                if (auto problem = inside(fmt::format(".{}", fields[i].name), fields[i].read(node.items[i], out)))
                    return problem;
            } else if (fields[i].required) {
                return fault(fmt::format("missing value for field `{}`", fields[i].name));
            }
        }
        return {};
    }
    if (node.kind != Node::Kind::Object)
        return wrong_type(node, expected);
    std::vector<bool> seen(fields.size());
    for (auto const& [key, value] : node.members) {
        auto field = std::ranges::find(fields, key, &Field<Record>::name);
        if (field == fields.end())
            continue; // Written by a newer version, perhaps; it is dropped at the next save.
        auto const index = static_cast<std::size_t>(field - fields.begin());
        if (seen[index])
            return fault(fmt::format("duplicate field `{}`", key));
        seen[index] = true;
        if (auto problem = inside(fmt::format(".{}", key), field->read(value, out)))
            return problem;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].required)
            return fault(fmt::format("missing field `{}`", fields[i].name));
    }
    return {};
}

constexpr Field<Workspace> WORKSPACE_FIELDS[] = {
    { "id", true, [](Node const& node, Workspace& out) { return read(node, out.id); } },
    { "path", true, [](Node const& node, Workspace& out) { return read(node, out.path); } },
    { "name", true, [](Node const& node, Workspace& out) { return read(node, out.name); } },
    { "user_id", true, [](Node const& node, Workspace& out) { return read(node, out.user_id); } },
    { "last_used_at", true, [](Node const& node, Workspace& out) { return read(node, out.last_used_at); } },
    { "approval_policy", true, [](Node const& node, Workspace& out) { return read(node, out.approval_policy); } },
    { "scripts", false, [](Node const& node, Workspace& out) { return read(node, out.scripts); } },
    { "assets", false, [](Node const& node, Workspace& out) { return read(node, out.assets); } },
    { "available", false, [](Node const& node, Workspace& out) { return read(node, out.available); } },
};

constexpr Field<AccountSetup> ACCOUNT_SETUP_FIELDS[] = {
    { "setup_seen", false, [](Node const& node, AccountSetup& out) { return read(node, out.setup_seen); } },
    { "notice_seen", false, [](Node const& node, AccountSetup& out) { return read(node, out.notice_seen); } },
    { "approval_policy", false, [](Node const& node, AccountSetup& out) { return read(node, out.approval_policy); } },
};

Checked read(Node const& node, Workspace& out)
{
    return read_record<Workspace>(node, "a workspace", WORKSPACE_FIELDS, out);
}

Checked read(Node const& node, AccountSetup& out)
{
    return read_record<AccountSetup>(node, "an account setup", ACCOUNT_SETUP_FIELDS, out);
}

Checked read(Node const& node, std::vector<Workspace>& out)
{
    if (node.kind != Node::Kind::Array)
        return wrong_type(node, "an array of workspaces");
    out.clear();
    out.reserve(node.items.size());
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        Workspace record {};
        if (auto problem = inside(fmt::format("[{}]", i), read(node.items[i], record)))
            return problem;
        out.push_back(std::move(record));
    }
    return {};
}

// A repeated key is no error here: the later entry wins, but every entry must be valid.
template<typename Value>
Checked read(Node const& node, std::map<std::string, Value>& out)
{
    if (node.kind != Node::Kind::Object)
        return wrong_type(node, "an object");
    out.clear();
    for (auto const& [key, member] : node.members) {
        Value value {};
        if (auto problem = inside(fmt::format("[\"{}\"]", key), read(member, value)))
            return problem;
        out.insert_or_assign(key, std::move(value));
    }
    return {};
}

// Repeated ids count once.
Checked read(Node const& node, std::set<std::string>& out)
{
    if (node.kind != Node::Kind::Array)
        return wrong_type(node, "an array of strings");
    out.clear();
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        std::string id;
        if (auto problem = inside(fmt::format("[{}]", i), read(node.items[i], id)))
            return problem;
        out.insert(std::move(id));
    }
    return {};
}

constexpr Field<WorkspaceStore> STORE_FIELDS[] = {
    { "workspaces", true, [](Node const& node, WorkspaceStore& out) { return read(node, out.workspaces); } },
    { "active_id", false, [](Node const& node, WorkspaceStore& out) { return read(node, out.active_id); } },
    { "application_paths", true,
        [](Node const& node, WorkspaceStore& out) { return read(node, out.application_paths); } },
    { "applications_off", false,
        [](Node const& node, WorkspaceStore& out) { return read(node, out.applications_off); } },
    { "projects_root", false, [](Node const& node, WorkspaceStore& out) { return read(node, out.projects_root); } },
    { "accounts", false, [](Node const& node, WorkspaceStore& out) { return read(node, out.accounts); } },
};

Checked read(Node const& node, WorkspaceStore& out)
{
    return read_record<WorkspaceStore>(node, "a workspace store", STORE_FIELDS, out);
}

// Writing.

// Shortest text that reads back as the same double, laid out as the store has always been written:
// plain decimals with ".0" on whole numbers up to 16 digits, exponent form beyond that range.
std::string format_number(double value)
{
    if (!std::isfinite(value))
        return "null";
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    std::array<char, 32> buffer {};
    auto const result
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

    std::string out;
    if (scientific.starts_with('-')) {
        out += '-';
        scientific.remove_prefix(1);
    }
    auto const e = scientific.find('e');
    std::string digits { scientific[0] };
    if (e > 1)
        digits += scientific.substr(2, e - 2);
    std::string_view exponent_text = scientific.substr(e + 1);
    if (exponent_text.starts_with('+'))
        exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // value = 0.<digits> * 10^point
    int const length = static_cast<int>(digits.size());
    int const point = exponent + 1;
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}", point - 1);
    }
    return out;
}

// Two blanks per level, every member and element on its own line, empty containers as {} and [].
class PrettyWriter {
public:
    void begin(char open)
    {
        m_out += open;
        m_has_items.push_back(false);
    }
    void end(char close)
    {
        bool const had_items = m_has_items.back();
        m_has_items.pop_back();
        if (had_items)
            new_line();
        m_out += close;
    }
    PrettyWriter& key(std::string_view name)
    {
        next_item();
        string(name);
        m_out += ": ";
        return *this;
    }
    void element() { next_item(); }

    void string(std::string_view text)
    {
        // Invalid UTF-8 (a path read from disk, say) becomes U+FFFD, so encoding can never fail.
        m_out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    void optional_string(std::optional<std::string> const& text)
    {
        if (text)
            string(*text);
        else
            m_out += "null";
    }
    void boolean(bool value) { m_out += value ? "true" : "false"; }
    void number(double value) { m_out += format_number(value); }

    std::string take() { return std::move(m_out); }

private:
    void next_item()
    {
        if (m_has_items.back())
            m_out += ',';
        m_has_items.back() = true;
        new_line();
    }
    void new_line()
    {
        m_out += '\n';
        m_out.append(2 * m_has_items.size(), ' ');
    }

    std::string m_out;
    std::vector<bool> m_has_items;
};

void write(PrettyWriter& out, Workspace const& workspace)
{
    out.begin('{');
    out.key("id").string(workspace.id);
    out.key("path").string(workspace.path);
    out.key("name").string(workspace.name);
    out.key("user_id").string(workspace.user_id);
    out.key("last_used_at").number(workspace.last_used_at);
    out.key("approval_policy").string(to_word(workspace.approval_policy));
    out.key("scripts").boolean(workspace.scripts);
    out.key("assets").string(to_word(workspace.assets));
    out.key("available").boolean(workspace.available);
    out.end('}');
}

void write(PrettyWriter& out, AccountSetup const& setup)
{
    out.begin('{');
    out.key("setup_seen").boolean(setup.setup_seen);
    out.key("notice_seen").boolean(setup.notice_seen);
    out.key("approval_policy").string(to_word(setup.approval_policy));
    out.end('}');
}

// Files.

class UniqueFd {
public:
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool is_open() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // For writers: close() is where some file systems report a failed write.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

std::string os_reason(int error) { return std::generic_category().message(error); }

// Far above any real store; keeps a stray huge file from being read into memory whole.
constexpr std::size_t MAX_FILE_SIZE = 64 * 1024 * 1024;

// The file's text; nullopt when there is no file; why it cannot be used when it exists.
std::expected<std::optional<std::string>, std::string> read_text_file(std::filesystem::path const& path)
{
    // Non-blocking, so that a FIFO in the file's place cannot hang the start.
    UniqueFd fd { ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK) };
    if (!fd.is_open()) {
        if (errno == ENOENT)
            return std::nullopt;
        return std::unexpected(os_reason(errno));
    }
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(os_reason(errno));
    if (S_ISDIR(status.st_mode))
        return std::unexpected("it is a folder");
    if (!S_ISREG(status.st_mode))
        return std::unexpected("it is not a regular file");

    std::string text;
    std::array<char, 65536> buffer {};
    while (true) {
        auto const count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(os_reason(errno));
        }
        if (count == 0)
            break;
        if (text.size() + static_cast<std::size_t>(count) > MAX_FILE_SIZE)
            return std::unexpected(fmt::format("it is larger than {} MiB", MAX_FILE_SIZE / (1024 * 1024)));
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    if (!text::is_valid_utf8(text))
        return std::unexpected("it is not valid UTF-8");
    return text;
}

}

std::expected<WorkspaceStore, std::string> parse_workspace_store(std::string_view text)
{
    auto tree = parse_tree(text);
    if (!tree)
        return std::unexpected(std::move(tree.error()));
    WorkspaceStore store;
    if (auto problem = read(*tree, store))
        return std::unexpected(describe(*problem));
    return store;
}

std::string encode_workspace_store(WorkspaceStore const& store)
{
    PrettyWriter out;
    out.begin('{');
    out.key("workspaces");
    out.begin('[');
    for (auto const& workspace : store.workspaces) {
        out.element();
        write(out, workspace);
    }
    out.end(']');
    out.key("active_id").optional_string(store.active_id);
    out.key("application_paths");
    out.begin('{');
    for (auto const& [application, executable] : store.application_paths) {
        out.key(application).string(executable);
    }
    out.end('}');
    out.key("applications_off");
    out.begin('[');
    for (auto const& application : store.applications_off) {
        out.element();
        out.string(application);
    }
    out.end(']');
    out.key("projects_root").optional_string(store.projects_root);
    out.key("accounts");
    out.begin('{');
    for (auto const& [account, setup] : store.accounts) {
        out.key(account);
        write(out, setup);
    }
    out.end('}');
    out.end('}');
    return out.take();
}

LoadedWorkspaceStore load_workspace_store(std::filesystem::path const& path, std::int64_t now)
{
    LoadedWorkspaceStore loaded;
    auto text = read_text_file(path);
    if (text && !*text)
        return loaded;

    std::expected<WorkspaceStore, std::string> parsed = std::unexpected(std::string {});
    if (text)
        parsed = parse_workspace_store(**text);
    else
        parsed = std::unexpected(std::move(text.error()));
    if (!parsed) {
        std::string problem = std::move(parsed.error());
        // Out of the way of the next save, which would otherwise destroy the only copy.
        if (auto aside = files::set_aside_unreadable(path, now))
            loaded.set_aside = std::move(*aside);
        else
            problem += fmt::format("; moving it aside failed: {}", aside.error());
        loaded.problem = std::move(problem);
        return loaded;
    }

    loaded.store = std::move(*parsed);
    for (auto& workspace : loaded.store.workspaces) {
        // Paths stay as read: dropping a `\\?\` prefix concerns Windows paths only, and these start with "/".
        std::error_code error;
        workspace.available = std::filesystem::is_directory(workspace.path, error);
    }
    return loaded;
}

Result<void> save_workspace_store(WorkspaceStore const& store, std::filesystem::path const& path)
{
    auto const folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return fail(ErrorKind::Storage, "Can't create the settings folder.");
    }

    std::string const text = encode_workspace_store(store);
    auto temporary = path;
    temporary.replace_extension("json.tmp");
    if (!files::write_file_whole(temporary, path, text))
        return fail(ErrorKind::Storage, "Can't save your project folders.");
    return {};
}

AccountSetup account_setup(WorkspaceStore const& store, std::string const& account_id)
{
    auto it = store.accounts.find(account_id);
    return it == store.accounts.end() ? AccountSetup {} : it->second;
}

double now_ms()
{
    auto const since_1970 = std::chrono::system_clock::now().time_since_epoch();
    auto const milliseconds = std::chrono::floor<std::chrono::milliseconds>(since_1970).count();
    return milliseconds < 0 ? 0.0 : static_cast<double>(milliseconds);
}

}
