#include "shell/app_menu.hpp"

#include "log/logging.hpp"

namespace quorvel::shell {

namespace {

    constexpr char const* BOX_KEY = "quorvel-frame-box";
    constexpr char const* BAR_KEY = "quorvel-menu-bar";

    struct ItemLink {
        ShellApp::Impl* impl;
        std::string label;
        MenuNode::Kind kind;
        std::string id;
        PredefinedItem predefined;
    };

    struct FrameLink {
        ShellApp::Impl* impl;
        std::string label;
        int width = 0;
        int height = 0;
        bool fullscreen = false;
    };

    GtkWidget* menu_bar_of(GtkWindow* window)
    {
        return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), BAR_KEY));
    }

    guint key_of(std::string const& key)
    {
        if (key.size() == 1)
            return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
        if (key == "Enter")
            return GDK_KEY_Return;
        if (key == "Esc")
            return GDK_KEY_Escape;
        return gdk_keyval_from_name(key.c_str());
    }

    GtkWidget* make_item(ShellApp::Impl& impl, ShellWindow& window, MenuNode const& node);

    // The editing items show the keys the page's text fields already answer to. The window items show none:
    // no key of the page closes or minimises the window.
    std::optional<AcceleratorHint> editing_shortcut(PredefinedItem item)
    {
        auto control = [](char const* key, bool shift = false) {
            return AcceleratorHint { .control = true, .shift = shift, .key = key };
        };
        switch (item) {
        case PredefinedItem::Undo:
            return control("Z");
        case PredefinedItem::Redo:
            return control("Z", true);
        case PredefinedItem::Cut:
            return control("X");
        case PredefinedItem::Copy:
            return control("C");
        case PredefinedItem::Paste:
            return control("V");
        case PredefinedItem::SelectAll:
            return control("A");
        default:
            return std::nullopt;
        }
    }

    GtkWidget* make_menu(ShellApp::Impl& impl, ShellWindow& window, std::vector<MenuNode> const& nodes)
    {
        auto* menu = gtk_menu_new();
        for (auto const& node : nodes)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(impl, window, node));
        return menu;
    }

    GtkWidget* make_item(ShellApp::Impl& impl, ShellWindow& window, MenuNode const& node)
    {
        if (node.kind == MenuNode::Kind::Separator)
            return gtk_separator_menu_item_new();
        auto* item = gtk_menu_item_new_with_mnemonic(node.text.c_str());
        if (node.kind == MenuNode::Kind::Submenu) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), make_menu(impl, window, node.children));
            return item;
        }
        auto accelerator = node.accelerator;
        if (!accelerator && node.kind == MenuNode::Kind::Predefined)
            accelerator = editing_shortcut(node.predefined);
        if (accelerator) {
            // Shown only: no accel group is attached, so the page keeps the key and it fires once.
            auto const& hint = *accelerator;
            auto mods = static_cast<GdkModifierType>((hint.control ? GDK_CONTROL_MASK : 0)
                | (hint.shift ? GDK_SHIFT_MASK : 0) | (hint.alt ? GDK_MOD1_MASK : 0) | (hint.super ? GDK_SUPER_MASK : 0));
            auto key = key_of(hint.key);
            if (auto* label = gtk_bin_get_child(GTK_BIN(item)); key != 0 && GTK_IS_ACCEL_LABEL(label))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
        auto* link = new ItemLink { &impl, window.label, node.kind, node.id, node.predefined };
        g_signal_connect_data(
            item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) noexcept {
                auto* link = static_cast<ItemLink*>(data);
                auto* window = link->impl->window(link->label);
                if (!window)
                    return;
                if (link->kind == MenuNode::Kind::Item) {
                    link->impl->emit_to(MENU_EVENT, nlohmann::ordered_json { { "id", link->id } },
                        EventTarget { EventTarget::Kind::Window, link->label });
                } else {
                    run_predefined(*link->impl, *window, link->predefined);
                }
            }),
            link, +[](gpointer data, GClosure*) { delete static_cast<ItemLink*>(data); }, GConnectFlags {});
        return item;
    }

    bool is_fullscreen(GtkWindow* window)
    {
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }

    void emit_resize(FrameLink& link, int width, int height)
    {
        auto* window = link.impl->window(link.label);
        if (!window)
            return;
        auto scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
        link.impl->emit_to(RESIZE_EVENT, nlohmann::ordered_json { { "width", width * scale }, { "height", height * scale } },
            EventTarget { EventTarget::Kind::Window, link.label });
    }

}

void install_window_frame(ShellApp::Impl& impl, ShellWindow& window)
{
    auto* view = GTK_WIDGET(window.view);
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view is not realized yet, so moving it into the box costs nothing.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(window.window), view);
    gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(window.window), box);
    gtk_widget_show(box);
    g_object_set_data(G_OBJECT(window.window), BOX_KEY, box);

    auto* link = new FrameLink { &impl, window.label };
    auto free_link = +[](gpointer data, GClosure*) { delete static_cast<FrameLink*>(data); };
    g_signal_connect_data(window.window, "configure-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer data) noexcept -> gboolean {
            auto& link = *static_cast<FrameLink*>(data);
            int width = 0;
            int height = 0;
            gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
            if (width != link.width || height != link.height) {
                link.width = width;
                link.height = height;
                emit_resize(link, width, height);
            }
            return FALSE;
        }),
        link, free_link, GConnectFlags {});
    g_signal_connect(window.window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept -> gboolean {
            auto& link = *static_cast<FrameLink*>(data);
            bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            if (fullscreen != link.fullscreen) {
                link.fullscreen = fullscreen;
                emit_resize(link, link.width, link.height);
            }
            return FALSE;
        }),
        link);
    // F10 shows the hidden menu bar and opens its first menu. Connected before any menu bar exists, so this
    // runs before the menu bar's own F10 handler, which then finds the bar on screen and opens it.
    g_signal_connect(window.window, "key-press-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) noexcept -> gboolean {
            auto mods = event->state & gtk_accelerator_get_default_mod_mask();
            if (event->keyval != GDK_KEY_F10 || mods != 0)
                return FALSE;
            auto* bar = menu_bar_of(GTK_WINDOW(widget));
            if (!bar)
                return FALSE;
            gtk_widget_show(bar);
            return FALSE;
        }),
        nullptr);
}

bool has_app_menu(ShellWindow const& window)
{
    return window.window && menu_bar_of(window.window) != nullptr;
}

void set_app_menu(ShellApp::Impl& impl, ShellWindow& window, MenuModel const& model)
{
    auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window.window), BOX_KEY));
    if (!box)
        return;
    if (auto* old = menu_bar_of(window.window))
        gtk_widget_destroy(old);
    auto* bar = gtk_menu_bar_new();
    for (auto const& node : model.items)
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), make_item(impl, window, node));
    gtk_widget_show_all(bar);
    // A frameless window shows no bar until asked for one; it hides again when its menu closes.
    gtk_widget_hide(bar);
    gtk_widget_set_no_show_all(bar, TRUE);
    g_signal_connect(bar, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) noexcept {
        gtk_widget_hide(GTK_WIDGET(shell));
    }),
        nullptr);
    g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) noexcept {
        auto* toplevel = gtk_widget_get_toplevel(widget);
        if (GTK_IS_WINDOW(toplevel) && menu_bar_of(GTK_WINDOW(toplevel)) == widget)
            g_object_set_data(G_OBJECT(toplevel), BAR_KEY, nullptr);
    }),
        nullptr);
    // The window may be transparent for the page's round corners; the bar brings its own background.
    static GtkCssProvider* style = [] {
        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, "menubar { background-color: @theme_bg_color; }", -1, nullptr);
        return provider;
    }();
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(window.window), BAR_KEY, bar);
    for (auto const& why : model.skipped)
        log::debug(log::CORE, "{}", why);
    log::info(log::CORE, "Application menu built successfully ({} menus)", model.items.size());
}

void run_predefined(ShellApp::Impl& impl, ShellWindow& window, PredefinedItem item)
{
    auto* gtk_window = window.window;
    auto edit = [&](char const* command) {
        if (window.view)
            webkit_web_view_execute_editing_command(window.view, command);
    };
    switch (item) {
    case PredefinedItem::Minimize:
        gtk_window_iconify(gtk_window);
        break;
    case PredefinedItem::Maximize:
        if (gtk_window_is_maximized(gtk_window))
            gtk_window_unmaximize(gtk_window);
        else
            gtk_window_maximize(gtk_window);
        break;
    case PredefinedItem::Fullscreen:
        if (is_fullscreen(gtk_window))
            gtk_window_unfullscreen(gtk_window);
        else
            gtk_window_fullscreen(gtk_window);
        break;
    case PredefinedItem::CloseWindow:
        gtk_window_close(gtk_window);
        break;
    case PredefinedItem::Quit:
        impl.request_exit(0);
        break;
    case PredefinedItem::Undo:
        edit(WEBKIT_EDITING_COMMAND_UNDO);
        break;
    case PredefinedItem::Redo:
        edit(WEBKIT_EDITING_COMMAND_REDO);
        break;
    case PredefinedItem::Cut:
        edit(WEBKIT_EDITING_COMMAND_CUT);
        break;
    case PredefinedItem::Copy:
        edit(WEBKIT_EDITING_COMMAND_COPY);
        break;
    case PredefinedItem::Paste:
        edit(WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case PredefinedItem::SelectAll:
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    }
}

}
