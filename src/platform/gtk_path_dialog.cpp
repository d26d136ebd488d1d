#include "platform/gtk_path_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace quorvel::platform {

namespace {

// Answers `done` once; answers none when dropped unanswered, so a waiter is never left behind.
class OneShotAnswer {
public:
    explicit OneShotAnswer(PathDialogDone done)
        : m_done(std::move(done))
    {
    }
    OneShotAnswer(OneShotAnswer const&) = delete;
    OneShotAnswer& operator=(OneShotAnswer const&) = delete;
    ~OneShotAnswer() { send(std::nullopt); }

    void send(std::optional<std::filesystem::path> chosen) noexcept
    {
        if (!m_done)
            return;
        auto done = std::exchange(m_done, nullptr);
        try {
            done(std::move(chosen));
        } catch (...) {
            // The waiter's own failure must not unwind into GTK.
        }
    }

private:
    PathDialogDone m_done;
};

struct DialogRun {
    std::unique_ptr<OneShotAnswer> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept
{
    std::unique_ptr<DialogRun> run { static_cast<DialogRun*>(data) };
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_signal_handlers_disconnect_by_data(dialog, data);
    run->answer->send(std::move(chosen));
    g_object_unref(dialog);
}

// Owner and starting folder: the dialog stays above the app's window, centred on it, and opens where offered.
GtkWindow* place_dialog(GtkFileChooserNative* dialog, DialogPlace const& place)
{
    auto* parent = place.parent ? static_cast<GtkWindow*>(place.parent()) : nullptr;
    if (parent) {
        gtk_native_dialog_set_transient_for(GTK_NATIVE_DIALOG(dialog), parent);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
    }
    // A folder not made yet gives way to its parent (the documents folder before the projects root exists).
    std::error_code error;
    for (auto folder = place.start_folder; folder && !folder->empty(); folder = folder->parent_path()) {
        if (std::filesystem::is_directory(*folder, error)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder->c_str());
            break;
        }
        if (folder->parent_path() == *folder || folder == place.start_folder->parent_path())
            break;
    }
    return parent;
}

void open_dialog(std::string const& title, PathDialogKind kind, std::unique_ptr<OneShotAnswer> answer, DialogPlace const& place)
{
    auto action = kind == PathDialogKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // Transfer full: the reference is released in on_response.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    place_dialog(dialog, place);
    auto* run = new DialogRun { std::move(answer) };
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
    // Non-modal: the main loop keeps running while the artist chooses.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Answers `done` once; answers an empty list when dropped unanswered.
class OneShotFiles {
public:
    explicit OneShotFiles(FilesDialogDone done)
        : m_done(std::move(done))
    {
    }
    OneShotFiles(OneShotFiles const&) = delete;
    OneShotFiles& operator=(OneShotFiles const&) = delete;
    ~OneShotFiles() { send({}); }

    void send(std::vector<std::filesystem::path> chosen) noexcept
    {
        if (!m_done)
            return;
        auto done = std::exchange(m_done, nullptr);
        try {
            done(std::move(chosen));
        } catch (...) {
            // The waiter's own failure must not unwind into GTK.
        }
    }

private:
    FilesDialogDone m_done;
};

void on_files_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept
{
    std::unique_ptr<OneShotFiles> answer { static_cast<OneShotFiles*>(data) };
    std::vector<std::filesystem::path> chosen;
    try {
        if (response == GTK_RESPONSE_ACCEPT) {
            // Transfer full: a list of newly allocated names; entries without a local path are not listed.
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = names; item; item = item->next)
                chosen.emplace_back(static_cast<char const*>(item->data));
            g_slist_free_full(names, g_free);
        }
    } catch (...) {
        chosen.clear();
    }
    g_signal_handlers_disconnect_by_data(dialog, data);
    answer->send(std::move(chosen));
    g_object_unref(dialog);
}

void open_files_dialog(std::string const& title, std::unique_ptr<OneShotFiles> answer, DialogPlace const& place)
{
    // Transfer full: the reference is released in on_files_response.
    GtkFileChooserNative* dialog
        = gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    place_dialog(dialog, place);
    g_signal_connect(dialog, "response", G_CALLBACK(on_files_response), answer.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}

void post_to_gtk(GtkJob job)
{
    auto run = [](gpointer data) noexcept -> gboolean {
        try {
            auto& task = *static_cast<GtkJob*>(data);
            task();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    };
    // GLib calls `destroy` when the source goes away, whether or not `run` ran.
    auto destroy = [](gpointer data) noexcept { delete static_cast<GtkJob*>(data); };
    g_idle_add_full(G_PRIORITY_DEFAULT, run, new GtkJob(std::move(job)), destroy);
}

void show_path_dialog(std::string title, PathDialogKind kind, PathDialogDone done, GtkPoster const& post, DialogPlace place)
{
    auto answer = std::make_unique<OneShotAnswer>(std::move(done));
    post([title = std::move(title), kind, answer = std::move(answer), place = std::move(place)]() mutable {
        open_dialog(title, kind, std::move(answer), place);
    });
}

void show_files_dialog(std::string title, FilesDialogDone done, GtkPoster const& post, DialogPlace place)
{
    auto answer = std::make_unique<OneShotFiles>(std::move(done));
    post([title = std::move(title), answer = std::move(answer), place = std::move(place)]() mutable {
        open_files_dialog(title, std::move(answer), place);
    });
}

}
