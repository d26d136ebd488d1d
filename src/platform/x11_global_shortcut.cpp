#include "platform/x11_global_shortcut.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <fmt/format.h>

#include "platform/portal_global_shortcut.hpp"

namespace quorvel::platform {

namespace {
    // The X server time of the latest shortcut key event; windows the shortcut shows are focused with it, as a
    // window manager only hands the focus over for a recent user action.
    std::atomic<std::uint32_t> g_last_shortcut_time { 0 };
}

std::uint32_t last_shortcut_event_time() { return g_last_shortcut_time.load(); }


namespace {

struct Grab {
    Accelerator accelerator;
    KeyCode keycode;
    unsigned int mask;
    ShortcutHandler handler;
    bool pressed { false };
};

unsigned int x11_mask(std::uint8_t modifiers)
{
    unsigned int mask = 0;
    if (modifiers & MODIFIER_CONTROL)
        mask |= ControlMask;
    if (modifiers & MODIFIER_SHIFT)
        mask |= ShiftMask;
    if (modifiers & MODIFIER_ALT)
        mask |= Mod1Mask;
    if (modifiers & MODIFIER_SUPER)
        mask |= Mod4Mask;
    return mask;
}

// The modifier bit that Num Lock sets on this server (usually Mod2).
unsigned int num_lock_mask(Display* display)
{
    unsigned int mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return Mod2Mask;
    KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
                mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

class UnavailableShortcuts final : public GlobalShortcutService {
public:
    explicit UnavailableShortcuts(std::string reason)
        : m_reason(std::move(reason))
    {
    }
    std::expected<void, std::string> register_shortcut(Accelerator, ShortcutHandler) override
    {
        return std::unexpected(m_reason);
    }
    std::expected<void, std::string> unregister_shortcut(Accelerator) override { return std::unexpected(m_reason); }
    std::expected<void, std::string> unregister_all() override { return {}; }

private:
    std::string m_reason;
};

}

struct X11GlobalShortcuts::Impl {
    GdkDisplay* gdk_display;
    Display* display;
    Window root;
    unsigned int num_lock;
    std::vector<Grab> grabs;

    // Every combination of the lock keys, so the shortcut works whatever Num Lock and Caps Lock are.
    std::vector<unsigned int> lock_variants() const { return { 0u, LockMask, num_lock, LockMask | num_lock }; }

    void ungrab(KeyCode keycode, unsigned int mask)
    {
        gdk_x11_display_error_trap_push(gdk_display);
        for (auto variant : lock_variants())
            XUngrabKey(display, keycode, mask | variant, root);
        XFlush(display);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) noexcept
    {
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease)
            return GDK_FILTER_CONTINUE;
        auto* self = static_cast<Impl*>(data);
        unsigned int state = event->xkey.state & ~(LockMask | self->num_lock);
        bool press = event->type == KeyPress;
        for (auto& grab : self->grabs) {
            if (grab.keycode != event->xkey.keycode)
                continue;
            // A release matches the held shortcut whatever modifiers were let go first.
            bool matches = press ? (state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask)) == grab.mask : grab.pressed;
            if (!matches)
                continue;
            // Detectable auto-repeat sends repeated presses without releases while a key is held.
            if (press == grab.pressed)
                return GDK_FILTER_REMOVE;
            grab.pressed = press;
            g_last_shortcut_time.store(static_cast<std::uint32_t>(event->xkey.time));
            try {
                // Copied: the handler may replace the registration and so destroy `grab`.
                auto handler = grab.handler;
                handler(press ? ShortcutState::Pressed : ShortcutState::Released);
            } catch (...) {
                // Nothing unwinds into GDK.
            }
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }
};

std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> X11GlobalShortcuts::create()
{
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display)
        return std::unexpected("there is no display");
    if (!GDK_IS_X11_DISPLAY(gdk_display))
        return std::unexpected("global shortcuts need an X11 display, and this session has none (Wayland without XWayland)");
    auto impl = std::make_unique<Impl>();
    impl->gdk_display = gdk_display;
    impl->display = GDK_DISPLAY_XDISPLAY(gdk_display);
    impl->root = DefaultRootWindow(impl->display);
    impl->num_lock = num_lock_mask(impl->display);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->display, True, &supported);
    gdk_window_add_filter(nullptr, &Impl::filter, impl.get());
    return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(std::move(impl)));
}

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

X11GlobalShortcuts::~X11GlobalShortcuts()
{
    (void)unregister_all();
    gdk_window_remove_filter(nullptr, &Impl::filter, m_impl.get());
}

std::expected<void, std::string> X11GlobalShortcuts::register_shortcut(Accelerator accelerator, ShortcutHandler handler)
{
    auto& impl = *m_impl;
    for (auto const& grab : impl.grabs)
        if (grab.accelerator == accelerator)
            return std::unexpected("the shortcut is already registered");
    KeyCode keycode = XKeysymToKeycode(impl.display, accelerator.keysym);
    if (keycode == 0)
        return std::unexpected("no key on this keyboard produces it");
    unsigned int mask = x11_mask(accelerator.modifiers);
    gdk_x11_display_error_trap_push(impl.gdk_display);
    for (auto variant : impl.lock_variants())
        XGrabKey(impl.display, keycode, mask | variant, impl.root, False, GrabModeAsync, GrabModeAsync);
    // The pop syncs with the server, so a BadAccess from another program's grab shows up here.
    if (gdk_x11_display_error_trap_pop(impl.gdk_display) != 0) {
        impl.ungrab(keycode, mask);
        return std::unexpected("another program holds this key combination");
    }
    impl.grabs.push_back(Grab { accelerator, keycode, mask, std::move(handler) });
    return {};
}

std::expected<void, std::string> X11GlobalShortcuts::unregister_shortcut(Accelerator accelerator)
{
    auto& impl = *m_impl;
    auto found = std::ranges::find(impl.grabs, accelerator, &Grab::accelerator);
    if (found == impl.grabs.end())
        return std::unexpected("the shortcut is not registered");
    impl.ungrab(found->keycode, found->mask);
    impl.grabs.erase(found);
    return {};
}

std::expected<void, std::string> X11GlobalShortcuts::unregister_all()
{
    auto& impl = *m_impl;
    for (auto const& grab : impl.grabs)
        impl.ungrab(grab.keycode, grab.mask);
    impl.grabs.clear();
    return {};
}

std::unique_ptr<GlobalShortcutService> make_global_shortcut_service()
{
    auto service = X11GlobalShortcuts::create();
    if (service)
        return std::move(*service);
    // Wayland: no client may grab keys; the desktop portal binds them where it offers global shortcuts.
    if (gdk_display_get_default())
        return std::make_unique<PortalGlobalShortcuts>("quick-pane", "Show or hide the Quorvel quick pane");
    return std::make_unique<UnavailableShortcuts>(service.error());
}

std::optional<bool> global_shortcuts_through_portal()
{
    auto* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    return !GDK_IS_X11_DISPLAY(display);
}

}
