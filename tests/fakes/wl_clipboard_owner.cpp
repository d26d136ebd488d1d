// A small Wayland client that owns the clipboard the way the tests need: slow, huge, endless or silent.
//   wl_clipboard_owner --target T [--target T...] [--bytes N | --endless | --silent | --file PATH]
//                      [--piece N] [--pause-ms N] [--keep-window]
// Offers the targets and, for each request, writes N bytes (a PNG signature, then a byte pattern made as it goes, so
// 1 GiB costs this process nothing), or a file's bytes, in pieces of `--piece` with `--pause-ms` between them, then
// closes the pipe. `--endless` never stops writing; `--silent` writes nothing and keeps the pipe open. The selection
// is set with the serial of the keyboard's arrival at a small window of its own (compositors take a selection only
// with a serial of an input event they gave the client), and the window goes at once, handing the keyboard back;
// with `--keep-window` it stays, and keeps the keyboard.
// Weston reads a copy of each selection's first type for itself, whole and at once: the first type offered is a
// placeholder of no bytes. Mutter asks for a copy of an image for itself as soon as it takes the selection, and keeps
// reading it beside the clients' transfers: each transfer is served on a thread of its own.
// Prints "owning" once the compositor has the selection, "piece 1" after the first piece, "sent" when all is written,
// "reader closed" when the reader closed its end (a write failed, or the silent pipe broke) and "cancelled" when
// another client took the selection.
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::vector<std::string> targets;
    std::uint64_t bytes { 1024 };
    bool endless { false };
    bool silent { false };
    std::optional<std::string> file;
    std::uint64_t piece { 256 * 1024 };
    long pause_ms { 0 };
    bool keep_window { false };
};

Options options;
std::mutex held_mutex;
std::vector<int> held_pipes;

void say(char const* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

char pattern_byte(std::uint64_t at)
{
    static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
    return at < 8 ? signature[at] : static_cast<char>((at * 2654435761u) >> 13);
}

// False once the reader has closed its end. Mutter hands the owner a pipe that does not wait: a full pipe is waited
// for here.
bool write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        auto const count = ::write(fd, data, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd watched { fd, POLLOUT, 0 };
                ::poll(&watched, 1, -1);
                continue;
            }
            return false;
        }
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

constexpr char const* PLACEHOLDER = "application/x-quorvel-placeholder";

void serve(std::string const& type, int fd)
{
    if (type == PLACEHOLDER) {
        ::close(fd);
        return;
    }
    if (options.silent) {
        // A broken pipe shows on the write end as an error, without writing.
        pollfd watched { fd, 0, 0 };
        while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
        }
        if (watched.revents & (POLLERR | POLLHUP))
            say("reader closed");
        std::lock_guard lock(held_mutex);
        held_pipes.push_back(fd);
        return;
    }
    std::string content;
    if (options.file) {
        std::ifstream in(*options.file, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::uint64_t const total = options.file ? content.size() : options.bytes;
    std::string piece;
    int pieces = 0;
    for (std::uint64_t sent = 0; options.endless || sent < total;) {
        auto const length = options.endless ? options.piece : std::min(options.piece, total - sent);
        if (options.file) {
            piece.assign(content, sent, length);
        } else {
            piece.resize(length);
            for (std::size_t i = 0; i < length; ++i)
                piece[i] = pattern_byte(sent + i);
        }
        if (!write_all(fd, piece.data(), piece.size())) {
            say("reader closed");
            ::close(fd);
            return;
        }
        sent += length;
        if (++pieces == 1)
            say("piece 1");
        if (options.pause_ms > 0)
            ::usleep(static_cast<useconds_t>(options.pause_ms) * 1000);
    }
    ::close(fd);
    say("sent");
}

struct Globals {
    wl_seat* seat { nullptr };
    wl_data_device_manager* manager { nullptr };
    wl_compositor* compositor { nullptr };
    wl_shm* shm { nullptr };
    xdg_wm_base* shell { nullptr };
    bool configured { false };
    std::optional<std::uint32_t> keyboard_serial;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t version)
{
    auto& globals = *static_cast<Globals*>(data);
    if (!globals.seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!globals.manager && std::strcmp(interface, wl_data_device_manager_interface.name) == 0)
        globals.manager = static_cast<wl_data_device_manager*>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
    else if (!globals.compositor && std::strcmp(interface, wl_compositor_interface.name) == 0)
        globals.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    else if (!globals.shm && std::strcmp(interface, wl_shm_interface.name) == 0)
        globals.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (!globals.shell && std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        globals.shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}

// A 16x16 white buffer, for a window the compositor maps.
wl_buffer* white_buffer(wl_shm* shm)
{
    constexpr int side = 16;
    constexpr int size = side * side * 4;
    int fd = ::memfd_create("owner-buffer", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        return nullptr;
    if (auto* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); pixels != MAP_FAILED) {
        std::memset(pixels, 0xff, size);
        ::munmap(pixels, size);
    }
    auto* pool = wl_shm_create_pool(shm, fd, size);
    auto* buffer = wl_shm_pool_create_buffer(pool, 0, side, side, side * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    return buffer;
}

void on_ping(void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); }
void on_surface_configure(void* data, xdg_surface* surface, std::uint32_t serial)
{
    xdg_surface_ack_configure(surface, serial);
    static_cast<Globals*>(data)->configured = true;
}
void on_toplevel_configure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) { }
void on_toplevel_close(void*, xdg_toplevel*) { }
void on_keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { ::close(fd); }
void on_enter(void* data, wl_keyboard*, std::uint32_t serial, wl_surface*, wl_array*)
{
    static_cast<Globals*>(data)->keyboard_serial = serial;
}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { }
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) { }

void on_global_remove(void*, wl_registry*, std::uint32_t) { }

void on_target(void*, wl_data_source*, char const*) { }
void on_send(void*, wl_data_source*, char const* type, std::int32_t fd)
{
    std::thread(serve, std::string(type), fd).detach();
}
void on_cancelled(void*, wl_data_source*) { say("cancelled"); }
void on_dnd_drop_performed(void*, wl_data_source*) { }
void on_dnd_finished(void*, wl_data_source*) { }
void on_action(void*, wl_data_source*, std::uint32_t) { }

}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string const option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", option.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (option == "--target")
            options.targets.push_back(value());
        else if (option == "--bytes")
            options.bytes = std::stoull(value());
        else if (option == "--endless")
            options.endless = true;
        else if (option == "--silent")
            options.silent = true;
        else if (option == "--file")
            options.file = value();
        else if (option == "--piece")
            options.piece = std::max<std::uint64_t>(1, std::stoull(value()));
        else if (option == "--pause-ms")
            options.pause_ms = std::stol(value());
        else if (option == "--keep-window")
            options.keep_window = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    auto* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    Globals globals;
    auto* registry = wl_display_get_registry(display);
    static wl_registry_listener const registry_listener { on_global, on_global_remove };
    wl_registry_add_listener(registry, &registry_listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.seat || !globals.manager || !globals.compositor || !globals.shm || !globals.shell) {
        std::fprintf(stderr, "the compositor lacks a seat, data device manager, compositor, shm or xdg shell\n");
        return 1;
    }
    static xdg_wm_base_listener const shell_listener { on_ping };
    xdg_wm_base_add_listener(globals.shell, &shell_listener, nullptr);
    auto* keyboard = wl_seat_get_keyboard(globals.seat);
    static wl_keyboard_listener const keyboard_listener { on_keymap, on_enter, on_leave, on_key, on_modifiers,
        on_repeat_info };
    wl_keyboard_add_listener(keyboard, &keyboard_listener, &globals);
    auto* surface = wl_compositor_create_surface(globals.compositor);
    auto* shell_surface = xdg_wm_base_get_xdg_surface(globals.shell, surface);
    static xdg_surface_listener const surface_listener { on_surface_configure };
    xdg_surface_add_listener(shell_surface, &surface_listener, &globals);
    auto* toplevel = xdg_surface_get_toplevel(shell_surface);
    static xdg_toplevel_listener const toplevel_listener { on_toplevel_configure, on_toplevel_close };
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, nullptr);
    wl_surface_commit(surface);
    while (!globals.configured && wl_display_dispatch(display) >= 0) {
    }
    auto* buffer = white_buffer(globals.shm);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_commit(surface);
    while (!globals.keyboard_serial && wl_display_dispatch(display) >= 0) {
    }
    if (!globals.keyboard_serial)
        return 1;
    auto* device = wl_data_device_manager_get_data_device(globals.manager, globals.seat);
    auto* source = wl_data_device_manager_create_data_source(globals.manager);
    static wl_data_source_listener const source_listener { on_target, on_send, on_cancelled, on_dnd_drop_performed,
        on_dnd_finished, on_action };
    wl_data_source_add_listener(source, &source_listener, nullptr);
    wl_data_source_offer(source, PLACEHOLDER);
    for (auto const& target : options.targets)
        wl_data_source_offer(source, target.c_str());
    wl_data_device_set_selection(device, source, *globals.keyboard_serial);
    // The window goes: the keyboard returns to the window that had it.
    if (!options.keep_window) {
        xdg_toplevel_destroy(toplevel);
        xdg_surface_destroy(shell_surface);
        wl_surface_destroy(surface);
        wl_buffer_destroy(buffer);
    }
    wl_display_roundtrip(display);
    say("owning");
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
