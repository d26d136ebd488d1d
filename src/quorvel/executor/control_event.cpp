#include "quorvel/executor/control_event.hpp"

#include <functional>
#include <limits>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

// A JSON value that keeps object members in their order, repeated keys included, and tells integers from
// numbers with a fraction or an exponent: the control protocol needs all three, which nlohmann::json drops.
struct Node {
    enum class Type {
        Null,
        Boolean,
        Negative,
        Unsigned,
        Float,
        String,
        Array,
        Object,
    };
    Type type { Type::Null };
    bool boolean {};
    std::uint64_t unsigned_value {};
    double float_value {};
    std::string text {};
    std::vector<Node> items {};
    std::vector<std::pair<std::string, Node>> members {};
};

class NodeBuilder {
public:
    using Json = nlohmann::json;

    bool null() { return put(Node {}); }
    bool boolean(bool value) { return put(Node { .type = Node::Type::Boolean, .boolean = value }); }
    bool number_integer(Json::number_integer_t value)
    {
        // "-0" reads as an integer 0.
        if (value >= 0)
            return put(Node { .type = Node::Type::Unsigned, .unsigned_value = static_cast<std::uint64_t>(value) });
        return put(Node { .type = Node::Type::Negative, .float_value = static_cast<double>(value) });
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        return put(Node { .type = Node::Type::Unsigned, .unsigned_value = value });
    }
    bool number_float(Json::number_float_t value, Json::string_t const&)
    {
        return put(Node { .type = Node::Type::Float, .float_value = value });
    }
    bool string(Json::string_t& value) { return put(Node { .type = Node::Type::String, .text = std::move(value) }); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Node::Type::Object); }
    bool key(Json::string_t& key)
    {
        m_stack.back()->members.emplace_back(std::move(key), Node {});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Type::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) { return false; }

    Node take() { return std::move(m_root); }

private:
    Node* place(Node value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        auto& parent = *m_stack.back();
        if (parent.type == Node::Type::Array) {
            parent.items.push_back(std::move(value));
            return &parent.items.back();
        }
        parent.members.back().second = std::move(value);
        return &parent.members.back().second;
    }
    bool put(Node value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Node::Type type)
    {
        if (m_stack.size() + 1 >= CONTROL_MAX_DEPTH)
            return false;
        // Children are added only to the innermost open container, so this pointer stays valid while it is open.
        m_stack.push_back(place(Node { .type = type }));
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    Node m_root;
    std::vector<Node*> m_stack;
};

std::optional<Node> parse_node(std::string_view text)
{
    NodeBuilder builder;
    try {
        if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return builder.take();
}

// Value readers: each answers false when the node does not have the type.

bool read(Node const& node, std::string& out)
{
    if (node.type != Node::Type::String)
        return false;
    out = node.text;
    return true;
}

bool read(Node const& node, std::optional<std::string>& out)
{
    if (node.type == Node::Type::Null) {
        out.reset();
        return true;
    }
    std::string text;
    if (!read(node, text))
        return false;
    out = std::move(text);
    return true;
}

bool read(Node const& node, std::uint32_t& out)
{
    if (node.type != Node::Type::Unsigned || node.unsigned_value > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(node.unsigned_value);
    return true;
}

bool read(Node const& node, bool& out)
{
    if (node.type != Node::Type::Boolean)
        return false;
    out = node.boolean;
    return true;
}

bool read_seconds(Node const& node, double& out)
{
    switch (node.type) {
    case Node::Type::Unsigned:
        out = static_cast<double>(node.unsigned_value);
        return true;
    case Node::Type::Negative:
    case Node::Type::Float:
        out = node.float_value;
        return true;
    default:
        return false;
    }
}

bool read(Node const& node, ApplicationStatus& out);
bool read(Node const& node, ApprovalScript& out);

template<typename T>
bool read(Node const& node, std::vector<T>& out)
{
    if (node.type != Node::Type::Array)
        return false;
    out.clear();
    for (auto const& item : node.items) {
        T value {};
        if (!read(item, value))
            return false;
        out.push_back(std::move(value));
    }
    return true;
}

// One field of a record: its key, whether the object form may leave it out (the target then keeps the default
// it was given) and its reader.
struct Field {
    std::string_view key;
    bool optional;
    std::function<bool(Node const&)> read;
};

template<typename T>
Field field(std::string_view key, T& target, bool optional = false)
{
    return Field { key, optional, [&target](Node const& node) { return read(node, target); } };
}

// Members matched by exact key; other keys are skipped, a field given twice or a required one missing fails.
bool read_members(std::span<std::pair<std::string, Node> const> members, std::span<Field const> fields,
    std::string_view skipped_key = {})
{
    std::vector<bool> seen(fields.size(), false);
    for (auto const& [key, value] : members) {
        if (!skipped_key.empty() && key == skipped_key)
            continue;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key)
                continue;
            if (seen[i] || !fields[i].read(value))
                return false;
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && !fields[i].optional)
            return false;
    }
    return true;
}

// Elements in declaration order: at least `required` of them, at most one per field.
bool read_elements(std::span<Node const> items, std::span<Field const> fields, std::size_t required)
{
    if (items.size() < required || items.size() > fields.size())
        return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!fields[i].read(items[i]))
            return false;
    }
    return true;
}

bool read_record(Node const& node, std::span<Field const> fields, std::size_t array_required)
{
    if (node.type == Node::Type::Object)
        return read_members(node.members, fields);
    if (node.type == Node::Type::Array)
        return read_elements(node.items, fields, array_required);
    return false;
}

bool read(Node const& node, ApplicationStatus& out)
{
    out = ApplicationStatus {};
    Field const fields[] = {
        field("name", out.name),
        field("status", out.status),
        field("version", out.version, true),
        field("executable", out.executable, true),
        field("guidance", out.guidance),
        field("declared", out.declared),
        field("available", out.available),
        field("unsupported", out.unsupported),
    };
    return read_record(node, fields, std::size(fields));
}

bool read(Node const& node, ApprovalScript& out)
{
    out = ApprovalScript {};
    Field const fields[] = {
        field("script_id", out.script_id),
        field("host", out.host, true),
        field("sha256", out.sha256, true),
        field("source", out.source, true),
        field("truncated", out.truncated, true),
        field("error", out.error, true),
    };
    // Trailing elements of the array form may be left off.
    return read_record(node, fields, 1);
}

// Where the event's fields are: the members besides "event", or the elements after the tag.
struct EventBody {
    Node const& root;
    bool is_object;

    bool read(std::span<Field const> fields) const
    {
        if (is_object)
            return read_members(root.members, fields, "event");
        return read_elements(std::span(root.items).subspan(1), fields, fields.size());
    }
    // A variant without fields: the object form ignores other members, the array form allows none.
    bool empty() const { return is_object || root.items.size() == 1; }
};

template<typename Event>
std::optional<ControlEvent> without_fields(EventBody const& body)
{
    if (!body.empty())
        return std::nullopt;
    return ControlEvent { Event {} };
}

template<typename Event, typename Describe>
std::optional<ControlEvent> with_fields(EventBody const& body, Describe describe)
{
    Event event {};
    auto fields = describe(event);
    if (!body.read(fields))
        return std::nullopt;
    return ControlEvent { std::move(event) };
}

std::optional<ControlEvent> read_event(std::string_view tag, EventBody const& body)
{
    using namespace control;
    if (tag == "starting")
        return without_fields<Starting>(body);
    if (tag == "catalog_loading")
        return without_fields<CatalogLoading>(body);
    if (tag == "catalog")
        return with_fields<Catalog>(body, [](Catalog& e) {
            return std::vector { field("digest", e.digest), field("declared", e.declared),
                field("applications", e.applications) };
        });
    if (tag == "connecting")
        return with_fields<Connecting>(body, [](Connecting& e) { return std::vector { field("attempt", e.attempt) }; });
    if (tag == "connected")
        return with_fields<Connected>(body, [](Connected& e) {
            return std::vector { field("applications", e.applications), field("operations", e.operations) };
        });
    if (tag == "disconnected")
        return with_fields<Disconnected>(body, [](Disconnected& e) {
            return std::vector { field("outcome", e.outcome), field("detail", e.detail) };
        });
    if (tag == "token_required")
        return without_fields<TokenRequired>(body);
    if (tag == "approval_pending")
        return with_fields<ApprovalPending>(body, [](ApprovalPending& e) {
            return std::vector { field("request_id", e.request_id), field("operation", e.operation),
                field("application", e.application, true), field("description", e.description),
                field("arguments", e.arguments), field("scripts", e.scripts, true),
                Field { "expires_in", false, [&e](Node const& node) { return read_seconds(node, e.expires_in); } } };
        });
    if (tag == "approval_resolved")
        return with_fields<ApprovalResolved>(
            body, [](ApprovalResolved& e) { return std::vector { field("request_id", e.request_id) }; });
    if (tag == "session_allowed")
        return with_fields<SessionAllowed>(
            body, [](SessionAllowed& e) { return std::vector { field("session_id", e.session_id) }; });
    if (tag == "request_started")
        return with_fields<RequestStarted>(body, [](RequestStarted& e) {
            return std::vector { field("request_id", e.request_id), field("operation", e.operation) };
        });
    if (tag == "request_finished")
        return with_fields<RequestFinished>(body, [](RequestFinished& e) {
            return std::vector { field("request_id", e.request_id), field("error_code", e.error_code, true) };
        });
    if (tag == "warning")
        return with_fields<Warning>(body, [](Warning& e) { return std::vector { field("code", e.code) }; });
    if (tag == "fatal")
        return with_fields<Fatal>(
            body, [](Fatal& e) { return std::vector { field("code", e.code), field("message", e.message) }; });
    if (tag == "stopped")
        return without_fields<Stopped>(body);
    return without_fields<Unknown>(body);
}

}

std::optional<ControlEvent> parse_helper_line(std::string_view line)
{
    // A plain log line costs this one comparison.
    if (!line.starts_with(CONTROL_PREFIX))
        return std::nullopt;
    auto root = parse_node(line.substr(CONTROL_PREFIX.size()));
    if (!root)
        return std::nullopt;

    if (root->type == Node::Type::Object) {
        Node const* tag = nullptr;
        for (auto const& [key, value] : root->members) {
            if (key != "event")
                continue;
            if (tag)
                return std::nullopt;
            tag = &value;
        }
        if (!tag || tag->type != Node::Type::String)
            return std::nullopt;
        return read_event(tag->text, EventBody { *root, true });
    }
    if (root->type == Node::Type::Array) {
        if (root->items.empty() || root->items.front().type != Node::Type::String)
            return std::nullopt;
        return read_event(root->items.front().text, EventBody { *root, false });
    }
    return std::nullopt;
}

}
