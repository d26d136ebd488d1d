#include "platform/gdk_selection_watch.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include <wayland-client.h>

namespace quorvel::platform {

namespace {

using AddListener = int (*)(wl_proxy*, void (**)(void), void*);

struct DeviceWatch {
    // Listeners are given on any thread (the view's renderer gives its own): only the first data device's is kept.
    std::mutex mutex;
    wl_data_device_listener const* gdk_listener { nullptr };
    wl_data_device_listener watched_listener {};
    // From here on the GTK thread only.
    wl_data_offer* selection { nullptr };
    std::uint64_t next_watcher { 0 };
    std::list<std::pair<std::uint64_t, std::move_only_function<void()>>> watchers;
};

// Never destroyed: GDK may dispatch through the watched listener until the process ends.
DeviceWatch& device_watch()
{
    static auto* watch = new DeviceWatch;
    return *watch;
}

void on_selection(void* data, wl_data_device* device, wl_data_offer* offer) noexcept
{
    auto& watch = device_watch();
    watch.selection = offer;
    // A watcher may let go of itself or of another as it runs: each is looked up anew.
    std::vector<std::uint64_t> ids;
    for (auto const& [id, changed] : watch.watchers)
        ids.push_back(id);
    for (auto const id : ids) {
        auto found = std::ranges::find(watch.watchers, id, &std::pair<std::uint64_t, std::move_only_function<void()>>::first);
        if (found == watch.watchers.end())
            continue;
        try {
            found->second();
        } catch (...) {
        }
    }
    watch.gdk_listener->selection(data, device, offer);
}

// The listener to give a data device instead of `given`: GDK's own with its selection seen first. A listener of
// another shape (a protocol with events this build does not know) is given unchanged.
void (**listener_for_data_device(void (**given)(void)))(void)
{
    static_assert(sizeof(wl_data_device_listener) == 6 * sizeof(void (*)(void)));
    if (wl_data_device_interface.event_count != 6)
        return given;
    auto& watch = device_watch();
    auto const* listener = reinterpret_cast<wl_data_device_listener const*>(given);
    std::lock_guard lock(watch.mutex);
    if (!watch.gdk_listener) {
        watch.gdk_listener = listener;
        watch.watched_listener = *listener;
        watch.watched_listener.selection = on_selection;
    }
    if (listener != watch.gdk_listener)
        return given;
    return reinterpret_cast<void (**)(void)>(&watch.watched_listener);
}

AddListener real_add_listener()
{
    static auto const real = [] {
        auto* found = dlsym(RTLD_NEXT, "wl_proxy_add_listener");
        if (!found) {
            if (auto* library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD))
                found = dlsym(library, "wl_proxy_add_listener");
        }
        return reinterpret_cast<AddListener>(found);
    }();
    return real;
}

}

bool gdk_data_device_watched()
{
    auto& watch = device_watch();
    std::lock_guard lock(watch.mutex);
    return watch.gdk_listener != nullptr;
}

wl_data_offer* gdk_selection_offer() { return device_watch().selection; }

std::shared_ptr<void> watch_gdk_selection(std::move_only_function<void()> changed)
{
    auto& watch = device_watch();
    auto const id = ++watch.next_watcher;
    watch.watchers.emplace_back(id, std::move(changed));
    return std::shared_ptr<void>(nullptr, [id](void*) {
        std::erase_if(device_watch().watchers, [id](auto const& watcher) { return watcher.first == id; });
    });
}

}

// Every listener given in the process passes here (this executable's definition comes before the library's). Only a
// data device's is changed; the process makes none but GDK's.
extern "C" __attribute__((visibility("default"))) int wl_proxy_add_listener(
    wl_proxy* proxy, void (**implementation)(void), void* data)
{
    auto const real = quorvel::platform::real_add_listener();
    if (!real)
        return -1;
    if (proxy && implementation && std::strcmp(wl_proxy_get_class(proxy), wl_data_device_interface.name) == 0)
        implementation = quorvel::platform::listener_for_data_device(implementation);
    return real(proxy, implementation, data);
}
