#include "helper/media_prepare.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/pbutils/pbutils.h>
#include <poppler.h>

#include "helper/blend_thumbnail.hpp"
#include "helper/safety.hpp"
#include "quorvel/attachments/ids.hpp"
#include "quorvel/attachments/kinds.hpp"
#include "quorvel/attachments/store.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/images/image_header.hpp"

namespace quorvel::helper {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int THUMBNAIL_SIDE = 256;
constexpr char const* UNREADABLE = "This file could not be read.";
constexpr char const* IMAGE_FORMAT_NOT_READ = "Only PNG, JPEG, WebP, GIF, TIFF and BMP images can be read.";


template<typename T>
struct GFree {
    void operator()(T* object) const { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GFree<T>>;

Json failed(std::string message)
{
    return { { "status", "failed" }, { "message", std::move(message) } };
}

Json ready(Json meta)
{
    return { { "status", "ready" }, { "meta", std::move(meta) } };
}

// A scaled, opaque copy written as "thumb.jpg" through a temporary sibling.
bool write_thumbnail(GdkPixbuf* source, fs::path const& folder)
{
    int width = gdk_pixbuf_get_width(source), height = gdk_pixbuf_get_height(source);
    if (width <= 0 || height <= 0)
        return false;
    double scale = std::min(1.0, static_cast<double>(THUMBNAIL_SIDE) / std::max(width, height));
    int thumb_width = std::max(1, static_cast<int>(std::lround(width * scale)));
    int thumb_height = std::max(1, static_cast<int>(std::lround(height * scale)));
    // JPEG has no alpha: transparent parts land on white.
    GObjectPtr<GdkPixbuf> thumb { gdk_pixbuf_composite_color_simple(source, thumb_width, thumb_height,
        GDK_INTERP_BILINEAR, 255, 64, 0xffffffu, 0xffffffu) };
    if (!thumb)
        return false;
    auto temporary = folder / "thumb.jpg.tmp";
    ::unlink(temporary.c_str());
    GError* error = nullptr;
    if (!gdk_pixbuf_save(thumb.get(), temporary.c_str(), "jpeg", &error, "quality", "85", nullptr)) {
        g_clear_error(&error);
        ::unlink(temporary.c_str());
        return false;
    }
    std::error_code failure;
    fs::rename(temporary, folder / "thumb.jpg", failure);
    if (failure)
        ::unlink(temporary.c_str());
    return !failure;
}

struct SizeCheck {
    MediaLimits limits;
    bool refused { false };
};

// Called with the size from the image's header, before any pixel memory is taken.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer user) noexcept
{
    auto& check = *static_cast<SizeCheck*>(user);
    auto pixels = static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
    if (width <= 0 || height <= 0 || static_cast<std::uint64_t>(width) > check.limits.max_side
        || static_cast<std::uint64_t>(height) > check.limits.max_side || pixels > check.limits.max_pixels) {
        check.refused = true;
        // A zero target size makes the loaders stop before they allocate the image.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// The decoded image, or none for a file that does not read or is larger than the limits allow. The format and size
// come from a header our own code reads, and the loader is the one of that format: gdk-pixbuf left to pick one from
// the bytes would draw an SVG or unpack an icon container whole, whatever the file is named.
GObjectPtr<GdkPixbuf> load_bounded_image(int fd, images::ImageFormat format, MediaLimits const& limits)
{
    GObjectPtr<GdkPixbufLoader> loader { gdk_pixbuf_loader_new_with_type(std::string(images::image_format_name(format)).c_str(), nullptr) };
    if (!loader)
        return nullptr;
    SizeCheck check { limits };
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    GError* error = nullptr;
    bool written = true;
    bool read_failed = false;
    auto write = [&](char const* bytes, std::size_t count) {
        written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(bytes), static_cast<gsize>(count), &error);
        g_clear_error(&error);
    };
    // The GIF loader reads an application extension otherwise when a write ends inside it (it takes the next block
    // for the extension's name again, so a terminator there no longer ends it), and the header walk that bounded the
    // frames would no longer be the loader's: a GIF goes in one write. That loader keeps every byte written anyway.
    bool const whole = format == images::ImageFormat::Gif;
    std::string gif;
    std::array<char, 64 * 1024> buffer {};
    while (written && !check.refused) {
        auto count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            read_failed = count < 0;
            break;
        }
        if (whole)
            gif.append(buffer.data(), static_cast<std::size_t>(count));
        else
            write(buffer.data(), static_cast<std::size_t>(count));
    }
    if (whole && !read_failed && !gif.empty())
        write(gif.data(), gif.size());
    bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    g_signal_handlers_disconnect_by_data(loader.get(), &check);
    if (!written || !closed || check.refused || read_failed)
        return nullptr;
    auto* image = gdk_pixbuf_loader_get_pixbuf(loader.get()); // owned by the loader
    return GObjectPtr<GdkPixbuf> { image ? GDK_PIXBUF(g_object_ref(image)) : nullptr };
}

bool within_limits(images::ImageSize size, MediaLimits const& limits)
{
    return size.width <= limits.max_side && size.height <= limits.max_side
        && std::uint64_t { size.width } * size.height <= limits.max_pixels;
}

Json describe_image(fs::path const& file, fs::path const& derived, MediaLimits const& limits)
{
    // A referenced file is wherever the artist keeps it: followed through links, but only a regular file is read.
    auto fd = files::open_regular_for_reading(file, files::FollowLinks::Yes);
    if (!fd)
        return failed(UNREADABLE);
    auto const header = images::image_file_header(fd->get());
    if (!header)
        return failed(IMAGE_FORMAT_NOT_READ);
    if (!within_limits(header->size, limits))
        return failed(UNREADABLE);
    auto image = load_bounded_image(fd->get(), header->format, limits);
    if (!image)
        return failed(UNREADABLE);
    // Rotated photographs are shown as they were taken.
    GObjectPtr<GdkPixbuf> oriented { gdk_pixbuf_apply_embedded_orientation(image.get()) };
    auto* shown = oriented ? oriented.get() : image.get();
    bool thumbnail = write_thumbnail(shown, derived);
    return ready({ { "width", gdk_pixbuf_get_width(shown) }, { "height", gdk_pixbuf_get_height(shown) }, { "thumbnail", thumbnail } });
}

Json describe_media(fs::path const& file, bool video)
{
    if (!gst_is_initialized()) {
        // The plugin registry cache would otherwise land in the artist's cache folder.
        if (auto temp = private_temp_folder())
            g_setenv("GST_REGISTRY", (*temp / "gstreamer-registry.bin").c_str(), TRUE);
        gst_init(nullptr, nullptr);
    }
    GError* error = nullptr;
    GObjectPtr<GstDiscoverer> discoverer { gst_discoverer_new(20 * GST_SECOND, &error) };
    if (!discoverer) {
        g_clear_error(&error);
        return failed("The media engine could not read video or audio.");
    }
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    GObjectPtr<GstDiscovererInfo> info { uri ? gst_discoverer_discover_uri(discoverer.get(), uri, &error) : nullptr };
    g_free(uri);
    g_clear_error(&error);
    if (!info || gst_discoverer_info_get_result(info.get()) != GST_DISCOVERER_OK)
        return failed(UNREADABLE);
    auto duration = gst_discoverer_info_get_duration(info.get());
    Json meta { { "duration", duration == GST_CLOCK_TIME_NONE ? Json(nullptr) : Json(static_cast<double>(duration) / GST_SECOND) } };
    if (video) {
        GList* streams = gst_discoverer_info_get_video_streams(info.get());
        if (streams) {
            auto* stream = GST_DISCOVERER_VIDEO_INFO(streams->data);
            meta["width"] = gst_discoverer_video_info_get_width(stream);
            meta["height"] = gst_discoverer_video_info_get_height(stream);
        }
        gst_discoverer_stream_info_list_free(streams);
    }
    GList* audio = gst_discoverer_info_get_audio_streams(info.get());
    meta["audio"] = audio != nullptr;
    gst_discoverer_stream_info_list_free(audio);
    return ready(meta);
}

Json describe_pdf(fs::path const& file)
{
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    GError* error = nullptr;
    GObjectPtr<PopplerDocument> document { uri ? poppler_document_new_from_file(uri, nullptr, &error) : nullptr };
    g_free(uri);
    if (!document) {
        g_clear_error(&error);
        return failed(UNREADABLE);
    }
    return ready({ { "pages", poppler_document_get_n_pages(document.get()) } });
}

Json describe_model(fs::path const& file)
{
    aiScene const* scene = aiImportFile(file.c_str(), 0);
    if (!scene)
        return failed(UNREADABLE);
    std::uint64_t vertices = 0, faces = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        vertices += scene->mMeshes[i]->mNumVertices;
        faces += scene->mMeshes[i]->mNumFaces;
    }
    Json meta { { "vertices", vertices }, { "faces", faces }, { "meshes", scene->mNumMeshes } };
    aiReleaseImport(scene);
    return ready(meta);
}

Json describe_blend(fs::path const& file, fs::path const& derived)
{
    auto info = read_blend_info(file);
    if (!info)
        return failed(UNREADABLE);
    bool thumbnail = false;
    if (!info->thumbnail_rgba.empty()) {
        GObjectPtr<GdkPixbuf> pixbuf { gdk_pixbuf_new_from_data(info->thumbnail_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            info->thumbnail_width, info->thumbnail_height, info->thumbnail_width * 4, nullptr, nullptr) };
        thumbnail = pixbuf && write_thumbnail(pixbuf.get(), derived);
    }
    return ready({ { "blender_version", info->version }, { "thumbnail", thumbnail } });
}

// The entry's derived folder, made inside the store and refused when any part of it is a link out.
std::optional<fs::path> derived_folder(fs::path const& project, fs::path const& root, std::string const& sha256)
{
    auto folder = derived_dir(root, sha256);
    ::mkdir(folder.parent_path().c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    struct stat info {};
    if (!is_contained_store(project) || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return folder;
}

}

Json prepare_media(std::string const& workspace, std::string const& id, MediaLimits const& limits)
{
    if (!is_attachment_id(id))
        return failed(UNKNOWN_ATTACHMENT);
    fs::path project { workspace };
    std::error_code error;
    if (!project.is_absolute() || !fs::is_directory(project, error))
        return failed("The project folder can't be found.");
    if (!is_contained_store(project))
        return failed("The attachments folder of this project can't be used.");
    auto root = attachment_store_root(project);
    auto entry = load_attachment_entry(root, id);
    if (!entry)
        return failed(entry.error().message);
    if (!is_sha256_hex(entry->sha256))
        return failed(ATTACHMENT_DAMAGED);
    auto file = attachment_file(root, *entry);
    if (!fs::is_regular_file(file, error))
        return failed(ATTACHMENT_GONE);
    auto kind = attachment_kind(entry->extension);
    if (!kind)
        return failed(UNREADABLE);
    auto derived = derived_folder(project, root, entry->sha256);
    if (!derived)
        return failed("The attachments folder of this project can't be used.");
    if (*kind == "image")
        return describe_image(file, *derived, limits);
    if (*kind == "video" || *kind == "audio")
        return describe_media(file, *kind == "video");
    if (entry->extension == "pdf")
        return describe_pdf(file);
    if (*kind == "model")
        return describe_model(file);
    if (entry->extension == "blend")
        return describe_blend(file, *derived);
    // Text documents and other applications' scenes are passed on as they are.
    return ready({ { "bytes", entry->bytes } });
}

}
