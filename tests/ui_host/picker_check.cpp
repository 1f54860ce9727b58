// The system's folder picker in a display (run it under run_desktop): shown for a window, it must
// appear as a window of its own with the given title, transient for the window, while the main
// loop goes on; cancelled with its Cancel button, it must answer once, with no folder.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "desktop/folder_picker.hpp"
#include "tests/ui_host/main_loop.hpp"

namespace {

constexpr char kTitle[] = "Open a folder of recordings";

// The mapped top-level window with this title, if any.
GtkWindow* shown_window(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

int failures = 0;
void check(bool ok, const char* what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", what);
}

}  // namespace

int main() {
  using korvanta::testing::run_until;
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Korvanta");
  gtk_widget_show_all(window);

  int ticks = 0;
  g_timeout_add(
      5,
      [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
      },
      &ticks);

  std::vector<std::optional<std::filesystem::path>> answers;
  korvanta::desktop::pick_folder(
      GTK_WINDOW(window), kTitle,
      [&](std::optional<std::filesystem::path> folder) { answers.push_back(std::move(folder)); });
  check(answers.empty(), "the picker answered before it was shown");
  GtkWindow* picker = nullptr;
  check(run_until([&] { return (picker = shown_window(kTitle)) != nullptr; }),
        "a window titled \"Open a folder of recordings\" shows");
  if (picker) {
    check(gtk_window_get_transient_for(picker) == GTK_WINDOW(window),
          "the picker is transient for the window");
    check(gtk_window_get_modal(picker), "the picker is modal");
    check(GTK_IS_FILE_CHOOSER(picker) && gtk_file_chooser_get_action(GTK_FILE_CHOOSER(picker)) ==
                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
          "the picker chooses folders");
    // The call returned at once; the loop keeps running its other sources while the picker shows.
    const int before = ticks;
    check(run_until([&] { return ticks >= before + 20; }, std::chrono::seconds(5)),
          "the main loop runs while the picker shows");
    check(shown_window(kTitle) == picker, "the picker still shows");
    check(answers.empty(), "no answer while the picker shows");
    GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(picker), GTK_RESPONSE_CANCEL);
    check(cancel != nullptr, "the picker has a Cancel button");
    if (cancel) gtk_button_clicked(GTK_BUTTON(cancel));
    check(run_until([&] { return !answers.empty(); }, std::chrono::seconds(10)),
          "the picker answers once cancelled");
    const int after_answer = ticks;
    check(run_until([&] { return ticks >= after_answer + 20; }, std::chrono::seconds(5)),
          "the main loop runs on after the answer");
    check(answers.size() == 1, "the picker answers once");
    check(!answers.empty() && !answers[0], "a cancelled picker answers with no folder");
    check(shown_window(kTitle) == nullptr, "the picker is gone");
  }
  gtk_widget_destroy(window);
  if (failures == 0) std::printf("folder picker check passed\n");
  return failures == 0 ? 0 : 1;
}
