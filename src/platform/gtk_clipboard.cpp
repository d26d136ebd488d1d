#include "platform/clipboard.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "quorvel/c_ptr.hpp"
#include "quorvel/images/image_header.hpp"

namespace quorvel::platform {

namespace {

// Raw clipboard data larger than this is not an image anyone meant to paste.
constexpr std::size_t MAX_CLIPBOARD_IMAGE_BYTES = 256ull * 1024 * 1024;

class EmptyClipboard final : public ClipboardReader {
public:
    void read_files(ClipboardFilesDone done) override { done(std::nullopt); }
    void read_image(ClipboardImageDone done) override { done(std::nullopt); }
};

// One read in flight on the GTK thread. It ends once: with the owner's answer, or with none when the owner does not
// answer in time. GTK answers a request eventually even then, so its callback only drops its reference.
template <typename T>
struct PendingRead {
    std::move_only_function<void(std::optional<T>)> done;
    guint timeout_source { 0 };

    void finish(std::optional<T> value)
    {
        if (!done)
            return;
        if (timeout_source != 0) {
            g_source_remove(timeout_source);
            timeout_source = 0;
        }
        auto answer = std::exchange(done, nullptr);
        try {
            answer(std::move(value));
        } catch (...) {
            // The waiter's own failure must not unwind into GTK.
        }
    }
};

template <typename T>
using PendingPtr = std::shared_ptr<PendingRead<T>>;

template <typename T>
void start_deadline(PendingPtr<T> const& pending, std::chrono::milliseconds wait)
{
    auto on_timeout = [](gpointer data) noexcept -> gboolean {
        auto& held = *static_cast<PendingPtr<T>*>(data);
        held->timeout_source = 0;
        held->finish(std::nullopt);
        return G_SOURCE_REMOVE;
    };
    auto release = [](gpointer data) noexcept { delete static_cast<PendingPtr<T>*>(data); };
    pending->timeout_source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_timeout,
        new PendingPtr<T>(pending), release);
}

// Runs `task` on the GTK thread; a dropped source (no main loop any more) still frees it.
void post_to_gtk(std::move_only_function<void()> task)
{
    using Task = std::move_only_function<void()>;
    auto run = [](gpointer data) noexcept -> gboolean {
        try {
            (*static_cast<Task*>(data))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    };
    auto release = [](gpointer data) noexcept { delete static_cast<Task*>(data); };
    g_idle_add_full(G_PRIORITY_DEFAULT, run, new Task(std::move(task)), release);
}

std::string selection_bytes(GtkSelectionData* data)
{
    auto length = data ? gtk_selection_data_get_length(data) : -1;
    if (length <= 0)
        return {};
    auto const* bytes = gtk_selection_data_get_data(data);
    return std::string(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(length));
}

using Files = std::vector<std::string>;

// Asks for one target; `then` receives the answer's bytes (empty when there is none) on the GTK thread.
struct ContentsRequest {
    PendingPtr<Files> pending;
    void (*then)(PendingPtr<Files> const&, std::string const&);
};

void request_file_target(PendingPtr<Files> const& pending, char const* target,
    void (*then)(PendingPtr<Files> const&, std::string const&))
{
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto on_contents = [](GtkClipboard*, GtkSelectionData* data, gpointer user) noexcept {
        std::unique_ptr<ContentsRequest> request { static_cast<ContentsRequest*>(user) };
        if (!request->pending->done)
            return; // timed out already
        request->then(request->pending, selection_bytes(data));
    };
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(target), on_contents,
        new ContentsRequest { pending, then });
}

std::set<std::string> target_names(GdkAtom* atoms, gint count)
{
    std::set<std::string> names;
    for (gint i = 0; atoms && i < count; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        names.emplace(name);
        g_free(name);
    }
    return names;
}

void after_copied_files(PendingPtr<Files> const& pending, std::string const& bytes)
{
    pending->finish(bytes.empty() ? std::nullopt : paths_from_copied_files(bytes));
}

void after_uri_list(PendingPtr<Files> const& pending, std::string const& bytes)
{
    pending->finish(bytes.empty() ? std::nullopt : paths_from_uri_list(bytes));
}

// Only targets the owner announces are asked for: some owners answer any request with whatever they hold.
void on_file_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user) noexcept
{
    std::unique_ptr<PendingPtr<Files>> held { static_cast<PendingPtr<Files>*>(user) };
    auto& pending = *held;
    if (!pending->done)
        return;
    auto offered = target_names(atoms, count);
    if (offered.contains("text/uri-list"))
        request_file_target(pending, "text/uri-list", after_uri_list);
    // File managers of the GNOME family may offer only their own list.
    else if (offered.contains("x-special/gnome-copied-files"))
        request_file_target(pending, "x-special/gnome-copied-files", after_copied_files);
    else
        pending->finish(std::nullopt);
}

// The image types asked for, in this order: PNG, the bitmap forms, then JPEG and WebP. Other types (SVG, icon
// containers and the like) are never asked for; whatever arrives is then judged by its bytes, not by its type.
constexpr std::array<char const*, 6> PASTABLE_IMAGE_TYPES { "image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp",
    "image/jpeg", "image/webp" };

bool is_pastable(images::ImageFormat format)
{
    using images::ImageFormat;
    return format == ImageFormat::Png || format == ImageFormat::Bmp || format == ImageFormat::Jpeg
        || format == ImageFormat::Webp;
}

struct ImageRequest {
    PendingPtr<ClipboardImageData> pending;
    std::string media_type;
};

void request_image_target(ImageRequest* request)
{
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto on_contents = [](GtkClipboard*, GtkSelectionData* data, gpointer user) noexcept {
        std::unique_ptr<ImageRequest> request { static_cast<ImageRequest*>(user) };
        auto bytes = selection_bytes(data);
        if (bytes.empty() || bytes.size() > MAX_CLIPBOARD_IMAGE_BYTES) {
            request->pending->finish(std::nullopt);
            return;
        }
        request->pending->finish(ClipboardImageData { std::move(request->media_type), std::move(bytes) });
    };
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(request->media_type.c_str(), FALSE), on_contents, request);
}

void on_image_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user) noexcept
{
    std::unique_ptr<PendingPtr<ClipboardImageData>> held { static_cast<PendingPtr<ClipboardImageData>*>(user) };
    auto& pending = *held;
    if (!pending->done)
        return;
    auto offered = target_names(atoms, count);
    // PNG when offered, even if it then fails to decode: another form of the same copy is not tried.
    std::string chosen;
    for (auto const* type : PASTABLE_IMAGE_TYPES) {
        if (offered.contains(type)) {
            chosen = type;
            break;
        }
    }
    if (chosen.empty()) {
        pending->finish(std::nullopt);
        return;
    }
    request_image_target(new ImageRequest { pending, std::move(chosen) });
}

class GtkClipboardReader final : public ClipboardReader {
public:
    explicit GtkClipboardReader(std::chrono::milliseconds wait)
        : m_wait(wait)
    {
    }

    void read_files(ClipboardFilesDone done) override
    {
        auto pending = std::make_shared<PendingRead<Files>>();
        pending->done = std::move(done);
        post_to_gtk([pending, wait = m_wait] {
            start_deadline(pending, wait);
            gtk_clipboard_request_targets(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_file_targets, new PendingPtr<Files>(pending));
        });
    }

    void read_image(ClipboardImageDone done) override
    {
        auto pending = std::make_shared<PendingRead<ClipboardImageData>>();
        pending->done = std::move(done);
        post_to_gtk([pending, wait = m_wait] {
            start_deadline(pending, wait);
            gtk_clipboard_request_targets(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_image_targets, new PendingPtr<ClipboardImageData>(pending));
        });
    }

private:
    std::chrono::milliseconds m_wait;
};

struct SizeCheck {
    std::uint64_t max_pixel_bytes;
    bool refused { false };
};

bool is_within_bounds(std::int64_t width, std::int64_t height, std::uint64_t max_pixel_bytes)
{
    if (width <= 0 || height <= 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE)
        return false;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= max_pixel_bytes;
}

// A second guard, for a decoder that finds another size than its header gave.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer user) noexcept
{
    auto& check = *static_cast<SizeCheck*>(user);
    if (!is_within_bounds(width, height, check.max_pixel_bytes)) {
        check.refused = true;
        // The loader goes on reading; a one-pixel target keeps it from allocating the full image.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

}

std::shared_ptr<ClipboardReader> empty_clipboard() { return std::make_shared<EmptyClipboard>(); }

std::shared_ptr<ClipboardReader> gtk_clipboard(std::chrono::milliseconds owner_wait)
{
    return std::make_shared<GtkClipboardReader>(owner_wait);
}

std::optional<DecodedImage> decode_clipboard_image(ClipboardImageData const& data, std::uint64_t max_pixel_bytes)
{
    if (data.bytes.empty())
        return std::nullopt;
    // Decoders allocate the whole image whatever size "size-prepared" asks for, and some decode it whole before
    // they report a size: the format and the bound are checked from a header our own code reads, and the loader is
    // the one of the format the bytes show, whatever type the owner called them.
    auto const header = images::image_header(data.bytes);
    if (!header || !is_pastable(header->format)
        || !is_within_bounds(static_cast<std::int64_t>(header->size.width), static_cast<std::int64_t>(header->size.height), max_pixel_bytes))
        return std::nullopt;
    using Loader = CPtr<GdkPixbufLoader, g_object_unref>;
    GError* error = nullptr;
    Loader loader { gdk_pixbuf_loader_new_with_type(std::string(images::image_format_name(header->format)).c_str(), &error) };
    if (!loader) {
        g_clear_error(&error);
        return std::nullopt;
    }
    SizeCheck check { max_pixel_bytes };
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    bool const written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(data.bytes.data()),
        data.bytes.size(), &error);
    g_clear_error(&error);
    bool const closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    g_signal_handlers_disconnect_by_data(loader.get(), &check);
    if (!written || !closed || check.refused)
        return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()); // owned by the loader
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        return std::nullopt;
    auto const width = gdk_pixbuf_get_width(pixbuf);
    auto const height = gdk_pixbuf_get_height(pixbuf);
    auto const channels = gdk_pixbuf_get_n_channels(pixbuf);
    auto const alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (width <= 0 || height <= 0 || (channels != 4 && channels != 3) || (channels == 4) != bool(alpha))
        return std::nullopt;
    auto const stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    auto const* pixels = gdk_pixbuf_read_pixels(pixbuf);
    DecodedImage image { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {} };
    auto const row_bytes = static_cast<std::size_t>(width) * 4;
    image.rgba.resize(row_bytes * static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        auto const* source = pixels + y * stride;
        auto* target = image.rgba.data() + y * row_bytes;
        if (channels == 4) {
            std::memcpy(target, source, row_bytes);
            continue;
        }
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            target[x * 4] = static_cast<char>(source[x * 3]);
            target[x * 4 + 1] = static_cast<char>(source[x * 3 + 1]);
            target[x * 4 + 2] = static_cast<char>(source[x * 3 + 2]);
            target[x * 4 + 3] = static_cast<char>(0xFF);
        }
    }
    return image;
}

}
