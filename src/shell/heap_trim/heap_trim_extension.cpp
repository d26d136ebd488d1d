// Loaded by WebKit into each web process: gives the process's freed heap memory back to the system now and then.
// glibc hands back freed memory from the middle of its heap only when asked (malloc_trim). A preview's model and
// textures, decoded images and parsed answers come and go by the megabyte, and the holes they leave between what is
// still in use would otherwise stay resident for the process's life: a day of previews grew the web process by one
// to two megabytes each, most of it free memory the heap kept.

#include <malloc.h>

#include <cstddef>

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr guint TRIM_INTERVAL_SECONDS = 30;
// Less free memory than this in the heap is not worth walking it for.
constexpr std::size_t WORTH_TRIMMING = 4 * 1024 * 1024;

gboolean trim_heap(gpointer) noexcept
{
    if (mallinfo2().fordblks >= WORTH_TRIMMING)
        malloc_trim(0);
    return G_SOURCE_CONTINUE;
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    // On the web process's main loop: the trim takes a few milliseconds, between the page's tasks.
    g_timeout_add_seconds(TRIM_INTERVAL_SECONDS, trim_heap, nullptr);
}
