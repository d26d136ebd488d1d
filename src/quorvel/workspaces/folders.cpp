#include "quorvel/workspaces/folders.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <compare>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

constexpr char const* ABSOLUTE_PATH = "Choose an absolute folder path.";
constexpr char const* CANNOT_OPEN = "That folder doesn't exist or can't be opened.";
constexpr char const* NOT_A_FOLDER = "Choose a folder, not a file.";
constexpr char const* DEDICATED_FOLDER = "Choose a dedicated project folder, not a drive root or your home folder.";
constexpr char const* BINDING_DAMAGED = "The folder's Quorvel binding file is damaged.";
constexpr char const* OTHER_ACCOUNT = "This folder is linked to another Quorvel account. Choose a different folder.";

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::optional<std::string> real_path(std::string const& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string text { resolved };
    std::free(resolved);
    return text;
}

}

bool is_existing_directory(std::filesystem::path const& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

Result<std::filesystem::path> validate_project_folder(std::string_view text, std::optional<std::string> const& home)
{
    auto trimmed = text::trim(text, text::is_white_space);
    if (trimmed.empty() || trimmed.front() != '/')
        return fail(ErrorKind::Executor, ABSOLUTE_PATH);
    // A name that is not UTF-8 would be stored under a lossy text that names some other folder.
    if (!text::is_valid_utf8(trimmed))
        return fail(ErrorKind::Executor, CANNOT_OPEN);
    auto canonical = real_path(std::string(trimmed));
    if (!canonical || !text::is_valid_utf8(*canonical))
        return fail(ErrorKind::Executor, CANNOT_OPEN);
    struct stat status { };
    if (::stat(canonical->c_str(), &status) != 0)
        return fail(ErrorKind::Executor, CANNOT_OPEN);
    if (!S_ISDIR(status.st_mode))
        return fail(ErrorKind::Executor, NOT_A_FOLDER);
    // A folder this user may not list (mode 000, another user's private folder) exists but cannot serve.
    if (Fd folder { ::open(canonical->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) }; folder.get() < 0)
        return fail(ErrorKind::Executor, CANNOT_OPEN);
    if (*canonical == "/")
        return fail(ErrorKind::Executor, DEDICATED_FOLDER);
    // A home folder that cannot be resolved leaves nothing to compare with.
    if (home) {
        if (auto canonical_home = real_path(*home); canonical_home && *canonical_home == *canonical)
            return fail(ErrorKind::Executor, DEDICATED_FOLDER);
    }
    return std::filesystem::path(*canonical);
}

bool is_plausible_workspace_id(std::string_view id)
{
    if (id.empty() || id.size() > 64 || id.front() == '-')
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::optional<Binding> parse_binding(std::string_view text)
{
    // The JSON library would skip a byte-order mark; the file must not have one.
    if (text.starts_with("\xEF\xBB\xBF") || !text::is_valid_utf8(text))
        return std::nullopt;
    int user_id_keys = 0;
    int workspace_id_keys = 0;
    bool too_deep = false;
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            auto const& key = parsed.get_ref<std::string const&>();
            user_id_keys += key == "user_id";
            workspace_id_keys += key == "workspace_id";
        }
        if (depth > 64)
            too_deep = true;
        return true;
    };
    auto value = nlohmann::json::parse(text.begin(), text.end(), count_keys, false);
    if (value.is_discarded() || too_deep)
        return std::nullopt;
    if (value.is_object()) {
        if (user_id_keys != 1 || workspace_id_keys != 1)
            return std::nullopt;
        auto const& user_id = value["user_id"];
        auto const& workspace_id = value["workspace_id"];
        if (!user_id.is_string() || !workspace_id.is_string())
            return std::nullopt;
        return Binding { user_id.get<std::string>(), workspace_id.get<std::string>() };
    }
    if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string())
        return Binding { value[0].get<std::string>(), value[1].get<std::string>() };
    return std::nullopt;
}

BindingFile read_binding_file(std::filesystem::path const& folder)
{
    auto path = folder / std::filesystem::path(BINDING_FILE);
    // Non-blocking: a FIFO in the file's place must not hang the caller, who holds the store lock.
    Fd fd { ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };
    if (fd.get() < 0)
        return {};
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    if (static_cast<std::size_t>(status.st_size) > MAX_BINDING_SIZE)
        return { BindingState::Damaged, {} };
    std::string text;
    std::array<char, 8192> buffer {};
    while (true) {
        auto const count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        if (count == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
        // The file may grow after fstat.
        if (text.size() > MAX_BINDING_SIZE)
            return { BindingState::Damaged, {} };
    }
    auto binding = parse_binding(text);
    if (!binding)
        return { BindingState::Damaged, {} };
    return { BindingState::Read, std::move(*binding) };
}

std::string new_workspace_id()
{
    std::array<unsigned char, 16> bytes {};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            // The kernel's random source never fails once booted; without it no id can be trusted.
            if (errno == EINTR)
                continue;
            std::abort();
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id.push_back('-');
        id.push_back(HEX[bytes[i] >> 4]);
        id.push_back(HEX[bytes[i] & 0x0F]);
    }
    return id;
}

Result<Workspace> register_folder(WorkspaceStore& store, std::string_view path_text, std::string const& account_id,
    std::optional<std::string> const& home)
{
    auto canonical = validate_project_folder(path_text, home);
    if (!canonical)
        return std::unexpected(std::move(canonical.error()));
    std::string path = canonical->string();

    for (auto& workspace : store.workspaces) {
        if (workspace.path == path && workspace.user_id == account_id) {
            workspace.last_used_at = now_ms();
            workspace.available = true;
            store.active_id = workspace.id;
            return workspace;
        }
    }

    std::string id;
    auto binding = read_binding_file(*canonical);
    switch (binding.state) {
    case BindingState::Absent:
        id = new_workspace_id();
        break;
    case BindingState::Damaged:
        return fail(ErrorKind::Executor, BINDING_DAMAGED);
    case BindingState::Read:
        if (binding.binding.user_id != account_id)
            return fail(ErrorKind::Executor, OTHER_ACCOUNT);
        // An id that is not plausible is never kept: it later reaches paths and the helper's arguments.
        id = is_plausible_workspace_id(binding.binding.workspace_id) ? binding.binding.workspace_id : new_workspace_id();
        break;
    }

    Workspace record {
        .id = std::move(id),
        .path = path,
        .name = canonical->filename().empty() ? path : canonical->filename().string(),
        .user_id = account_id,
        .last_used_at = now_ms(),
        .approval_policy = account_setup(store, account_id).approval_policy,
        .scripts = true,
        .assets = AssetLibraries::Ask,
        .available = true,
    };
    store.active_id = record.id;
    store.workspaces.push_back(record);
    return record;
}

Workspace const* find_workspace(std::vector<Workspace> const& workspaces, std::string_view id)
{
    auto it = std::find_if(workspaces.begin(), workspaces.end(), [&](Workspace const& w) { return w.id == id; });
    return it == workspaces.end() ? nullptr : &*it;
}

Workspace* find_workspace(std::vector<Workspace>& workspaces, std::string_view id)
{
    return const_cast<Workspace*>(find_workspace(std::as_const(workspaces), id));
}

Result<void> ensure_own_workspace(Workspace const* workspace, std::string_view account_id)
{
    if (!workspace || workspace->user_id != account_id)
        return fail(ErrorKind::NotFound, NOT_ON_THIS_COMPUTER);
    return {};
}

Result<Workspace> select_workspace(WorkspaceStore& store, std::string_view id)
{
    auto* workspace = find_workspace(store.workspaces, id);
    if (!workspace)
        return fail(ErrorKind::Executor, NOT_ON_THIS_COMPUTER);
    workspace->last_used_at = now_ms();
    workspace->available = is_existing_directory(workspace->path);
    store.active_id = workspace->id;
    return *workspace;
}

std::vector<Workspace> own_workspaces(std::vector<Workspace> const& workspaces, std::string_view account_id)
{
    std::vector<Workspace> own;
    for (auto const& workspace : workspaces) {
        if (workspace.user_id == account_id)
            own.push_back(workspace);
    }
    return own;
}

std::vector<Workspace> sort_workspaces_by_last_used(std::vector<Workspace> const& workspaces, std::string_view account_id)
{
    auto own = own_workspaces(workspaces, account_id);
    // Total order: -0 after +0, and no NaN can break the sort's ordering.
    std::stable_sort(own.begin(), own.end(), [](Workspace const& a, Workspace const& b) {
        return std::strong_order(a.last_used_at, b.last_used_at) > 0;
    });
    return own;
}

}
