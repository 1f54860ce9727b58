/*
 * Opens a native GTK folder dialog and reports its answer through a callback. The callback moves
 * to the heap and travels as the signal's user data, so it outlives the opening call; the response
 * handler takes it back and releases the dialog before invoking it.
 */
#include "desktop/folder_picker.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace korvanta::desktop {

namespace {

using Done = std::function<void(std::optional<std::filesystem::path>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      // Null for a folder without a local path; accepting one then reports none, just like a
      // cancel.
      if (char* path = g_file_get_path(file)) {
        chosen = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  // The dialog answers once; it is not needed after this, and `done` may show another.
  g_signal_handlers_disconnect_by_data(dialog, data);
  // Drops the reference pick_folder got on creation and did not keep.
  g_object_unref(dialog);
  (*done)(std::move(chosen));
}

}  // namespace

void pick_folder(GtkWindow* parent, const std::string& title, Done done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect(native, "response", G_CALLBACK(&on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace korvanta::desktop
