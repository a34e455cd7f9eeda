/*
 * Opens a folder chooser on the main loop for a request from any thread and reports the outcome
 * through a callback. One heap-allocated Pick carries the request through each stage: the idle
 * callback opens the dialog with it, and the response handler takes it over, calls back and frees
 * it. GtkFolderPicker adapts the command's callback to this path.
 */
#include "shell/gtk/folder_picker.h"

#include <gtk/gtk.h>

#include <memory>

#include "json/utf8.h"
#include "shell/gtk/process_exit.h"
#include "shell/picker_start.h"

namespace zeph_app::shell {
namespace {

struct Pick {
  std::optional<std::string> start;
  FolderPicked done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  guarded([&] {
    // Takes ownership back from the signal's raw pointer, so the request is freed however this
    // block is left.
    std::unique_ptr<Pick> pick(static_cast<Pick*>(data));
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        std::string text(name);
        g_free(name);
        // A name that is not UTF-8 leaves `folder` empty, so the caller sees the same result as
        // for a cancel.
        if (zeph_core::json::is_valid_utf8(text)) folder = std::move(text);
      }
    }
    // Gives up the reference from gtk_file_chooser_native_new, which has kept the dialog alive
    // since it was shown.
    g_object_unref(dialog);
    if (pick->done) pick->done(std::move(folder));
  });
}

void open_on_main(Pick* pick) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(std::string(kPickerTitle).c_str(), nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (const auto folder = picker_start_folder(pick->start)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder->c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void pick_folder(std::optional<std::string> start, FolderPicked done) {
  auto* pick = new Pick{std::move(start), std::move(done)};
  // No destroy function is given because `pick` must outlive this one-shot source: the dialog's
  // response still needs it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([&] { open_on_main(static_cast<Pick*>(data)); });
        return G_SOURCE_REMOVE;
      },
      pick, nullptr);
}

void GtkFolderPicker::pick(std::optional<std::string> start, Picked done) {
  // The shell's callback is copyable; the command's answer is not.
  auto shared = std::make_shared<Picked>(std::move(done));
  pick_folder(std::move(start),
              [shared](std::optional<std::string> folder) { (*shared)(std::move(folder)); });
}

}  // namespace zeph_app::shell
