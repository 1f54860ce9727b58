/*
 * Turns a key press into an App operation in two steps, with a plain value between them. A table
 * built once pairs each page-side matching row with a function that makes a `KeyCommand` from the
 * modifiers; lookup scans that table, and the grid's prevent rule is copied from the same rows.
 * The command then goes to a runner, which may execute it on the App or merely log its text. The
 * key handler checks first whether an input or dialog holds the keyboard, and in that case looks
 * nothing up.
 */
#include "app/views/keys.hpp"

#include <fmt/format.h>

#include <limits>
#include <type_traits>

#include "app/jobs/ab.hpp"
#include "app/jobs/cleaning.hpp"
#include "app/jobs/exporting.hpp"
#include "app/views/file_name.hpp"
#include "core/numeric.hpp"

namespace korvanta::views {

using state::App;
using ui::Held;
using ui::Modifiers;

namespace {

// Alt wins over Shift on the playhead step.
double playhead_step(Modifiers m) {
  // Tested before Shift, so Shift+Alt still gives the fine step: at 1000 frames per second, Left
  // with both held moves the playhead from frame 30000 to 29990.
  if (m.has(Modifiers::alt)) return 0.01;
  return m.has(Modifiers::shift) ? 0.5 : 5.0;
}
// The nudge ignores Alt.
double nudge(Modifiers m) { return m.has(Modifiers::shift) ? 0.1 : 0.01; }

// The command type is a template parameter because `KeyBinding::command` is a bare function
// pointer: a lambda converts to one only while it captures nothing, so the command could not be
// passed in as a value.
template <typename C>
KeyBinding plain(std::string code, Held command = Held::Any, Held shift = Held::Any) {
  return {{std::move(code), command, shift}, [](Modifiers) -> KeyCommand { return C{}; }};
}

// A letter row: without ⌘, Shift ignored, so that ⌘ with the letter keeps the page's own use.
template <typename C>
KeyBinding letter(std::string code) {
  // With Ctrl or ⌘ held the row does not match, so Ctrl+S finds no command and the page does not
  // prevent its default.
  return plain<C>(std::move(code), Held::No);
}

// Rows that share a code (Enter, E, Z) ask for opposite states of ⌘ or Shift, so no press fits two
// of them and their order is free. A new row with looser conditions must come after the stricter
// ones for the same code, or it hides them.
std::vector<KeyBinding> make_bindings() {
  using namespace key;
  // The two factors are reciprocal, so zooming in once and out once multiplies to 1.
  const auto zoom_in = [](Modifiers) -> KeyCommand { return Zoom{0.5}; };
  const auto zoom_out = [](Modifiers) -> KeyCommand { return Zoom{2.0}; };
  // One row serves both directions: Shift is read when the key is pressed, so Tab gives `forward`
  // true and Shift+Tab false.
  const auto step_split = [](Modifiers m) -> KeyCommand {
    return StepSplit{!m.has(Modifiers::shift)};
  };
  return {
      {{"Equal"}, zoom_in},
      {{"NumpadAdd"}, zoom_in},
      {{"Minus"}, zoom_out},
      {{"NumpadSubtract"}, zoom_out},
      plain<DeleteSplit>("Backspace"),
      plain<DeleteSplit>("Delete"),
      plain<MarkDone>("Enter", Held::Yes),
      plain<MarkDone>("NumpadEnter", Held::Yes),
      plain<KeepAndNext>("Enter", Held::No),
      plain<KeepAndNext>("NumpadEnter", Held::No),
      {{"Tab"}, step_split},
      {{"ArrowDown"}, [](Modifiers) -> KeyCommand { return SelectRelative{1}; }},
      {{"ArrowUp"}, [](Modifiers) -> KeyCommand { return SelectRelative{-1}; }},
      {{"ArrowLeft"}, [](Modifiers m) -> KeyCommand { return StepPlayhead{-playhead_step(m)}; }},
      {{"ArrowRight"}, [](Modifiers m) -> KeyCommand { return StepPlayhead{playhead_step(m)}; }},
      {{"Comma"}, [](Modifiers m) -> KeyCommand { return NudgeSplit{-nudge(m)}; }},
      {{"Period"}, [](Modifiers m) -> KeyCommand { return NudgeSplit{nudge(m)}; }},
      plain<TogglePlay>("Space"),
      {{"Home"}, [](Modifiers) -> KeyCommand { return Seek{0}; }},
      // `App::seek` clamps the frame to the recording's end.
      {{"End"}, [](Modifiers) -> KeyCommand { return Seek{std::numeric_limits<uint64_t>::max()}; }},
      letter<CompareAb>("KeyA"),
      letter<ListenAgain>("KeyC"),
      {{"KeyE", Held::Yes, Held::Yes}, [](Modifiers) -> KeyCommand { return ExportDone{}; }},
      {{"KeyE", Held::Yes, Held::No}, [](Modifiers) -> KeyCommand { return ExportCurrent{}; }},
      letter<ToggleFlag>("KeyF"),
      letter<ToggleSilenceCut>("KeyG"),
      letter<AddSplit>("KeyM"),
      plain<PickFolder>("KeyO", Held::Yes),
      letter<TogglePreviewCuts>("KeyP"),
      letter<StartRenaming>("KeyR"),
      letter<SnapSplit>("KeyS"),
      letter<EditTitle>("KeyT"),
      plain<OpenUrlDialog>("KeyU", Held::Yes),
      letter<TogglePartCut>("KeyX"),
      {{"KeyZ", Held::Yes, Held::Yes}, [](Modifiers) -> KeyCommand { return UndoRedo{false}; }},
      {{"KeyZ", Held::Yes, Held::No}, [](Modifiers) -> KeyCommand { return UndoRedo{true}; }},
      plain<ClearSelection>("Escape"),
  };
}

}  // namespace

const std::vector<KeyBinding>& key_bindings() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and dispatch and the prevent rule read the same table.
  static const std::vector<KeyBinding> bindings = make_bindings();
  return bindings;
}

std::vector<ui::KeyRow> key_rows() {
  std::vector<ui::KeyRow> rows;
  for (const KeyBinding& b : key_bindings()) rows.push_back(b.row);
  return rows;
}

// The modifiers count twice: first to match the row, then as input to its command. Ctrl+Shift+Z
// stops at the first Z row and gives a redo; Ctrl+Z fails there on Shift and takes the next one,
// an undo; Z alone fits neither and ends at no command.
std::optional<KeyCommand> key_command(const ui::KeyEvent& e) {
  for (const KeyBinding& b : key_bindings())
    if (b.row.matches(e)) return b.command(e.modifiers);
  return std::nullopt;
}

// Each alternative of `KeyCommand` needs its own branch, since nothing is returned after the last
// one. `if constexpr` drops the branches of other types, which lets a branch read fields that only
// its own type has; the decay strips the const reference that would make each comparison false.
std::string describe(const KeyCommand& c) {
  return std::visit(
      [](const auto& k) -> std::string {
        using namespace key;
        using K = std::decay_t<decltype(k)>;
        // Whole numbers print without a fraction: a factor of 2.0 gives "zoom 2".
        if constexpr (std::is_same_v<K, Zoom>) return "zoom " + shortest_text(k.factor);
        if constexpr (std::is_same_v<K, DeleteSplit>) return "delete_split";
        if constexpr (std::is_same_v<K, MarkDone>) return "mark_done";
        if constexpr (std::is_same_v<K, KeepAndNext>) return "keep_and_next";
        if constexpr (std::is_same_v<K, StepSplit>) return fmt::format("step_split {}", k.forward);
        if constexpr (std::is_same_v<K, SelectRelative>)
          return fmt::format("select_relative {}", k.step);
        if constexpr (std::is_same_v<K, StepPlayhead>)
          return "step_playhead " + shortest_text(k.seconds);
        if constexpr (std::is_same_v<K, NudgeSplit>)
          return "nudge_split " + shortest_text(k.seconds);
        if constexpr (std::is_same_v<K, TogglePlay>) return "toggle_play";
        // Prints the frame as requested, before any clamping, so End reads "seek
        // 18446744073709551615".
        if constexpr (std::is_same_v<K, Seek>) return fmt::format("seek {}", k.frame);
        if constexpr (std::is_same_v<K, ListenAgain>) return "listen_again";
        if constexpr (std::is_same_v<K, ToggleFlag>) return "toggle_flag";
        if constexpr (std::is_same_v<K, ToggleSilenceCut>) return "toggle_silence_cut";
        if constexpr (std::is_same_v<K, AddSplit>) return "add_split";
        if constexpr (std::is_same_v<K, PickFolder>) return "pick_folder";
        if constexpr (std::is_same_v<K, TogglePreviewCuts>) return "toggle_preview_cuts";
        if constexpr (std::is_same_v<K, StartRenaming>) return "start_renaming";
        if constexpr (std::is_same_v<K, SnapSplit>) return "snap_split";
        if constexpr (std::is_same_v<K, TogglePartCut>) return "toggle_part_cut";
        if constexpr (std::is_same_v<K, UndoRedo>) return fmt::format("undo_redo {}", k.undo);
        if constexpr (std::is_same_v<K, ClearSelection>) return "clear_selection";
        if constexpr (std::is_same_v<K, EditTitle>) return "edit_title_here";
        if constexpr (std::is_same_v<K, CompareAb>) return "ab_compare";
        if constexpr (std::is_same_v<K, ExportCurrent>) return "export_current";
        if constexpr (std::is_same_v<K, ExportDone>) return "export_done";
        if constexpr (std::is_same_v<K, OpenUrlDialog>) return "open_url_dialog";
      },
      c);
}

// A new alternative without a branch here still compiles and its key does nothing, although the
// page prevents the default, so add it here and in `describe` together.
void run_key_command(const App& app, const KeyCommand& c) {
  std::visit(
      [&app](const auto& k) {
        using namespace key;
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Zoom>) app.zoom(k.factor);
        if constexpr (std::is_same_v<K, DeleteSplit>) app.delete_split();
        if constexpr (std::is_same_v<K, MarkDone>) app.mark_done();
        if constexpr (std::is_same_v<K, KeepAndNext>) app.keep_and_next();
        if constexpr (std::is_same_v<K, StepSplit>) app.step_split(k.forward);
        if constexpr (std::is_same_v<K, SelectRelative>) app.select_relative(k.step);
        if constexpr (std::is_same_v<K, StepPlayhead>) app.step_playhead(k.seconds);
        if constexpr (std::is_same_v<K, NudgeSplit>) app.nudge_split(k.seconds);
        if constexpr (std::is_same_v<K, TogglePlay>) app.toggle_play();
        if constexpr (std::is_same_v<K, Seek>) app.seek(k.frame, true);
        if constexpr (std::is_same_v<K, ListenAgain>) app.listen_again();
        if constexpr (std::is_same_v<K, ToggleFlag>) app.toggle_flag();
        if constexpr (std::is_same_v<K, ToggleSilenceCut>) app.toggle_silence_cut();
        if constexpr (std::is_same_v<K, AddSplit>) app.add_split();
        if constexpr (std::is_same_v<K, PickFolder>) app.pick_folder();
        if constexpr (std::is_same_v<K, TogglePreviewCuts>) app.toggle_preview_cuts();
        // Goes through the helper instead of setting `renaming` directly: with no current
        // recording the flag must stay off, or `keyboard_guarded` would block the keys that follow
        // with no input open.
        if constexpr (std::is_same_v<K, StartRenaming>) start_renaming(app);
        if constexpr (std::is_same_v<K, SnapSplit>) app.snap_split();
        // No part is named, which means the current one.
        if constexpr (std::is_same_v<K, TogglePartCut>) app.toggle_part_cut(std::nullopt);
        // Undo first takes back the copy that Apply cuts just made.
        if constexpr (std::is_same_v<K, UndoRedo>) {
          if (k.undo)
            cleaning::undo(app);
          else
            app.undo_redo(false);
        }
        if constexpr (std::is_same_v<K, ClearSelection>) {
          // Returns before the selection is touched, so during A/B, even while it is still being
          // prepared, the first Escape ends it and a second one clears the selection.
          if (!std::holds_alternative<ab::AbState::Off>(app.ab.peek().value)) return ab::stop(app);
          // Written only when set: every write notifies the readers.
          if (app.selected_split.peek()) app.selected_split.set(std::nullopt);
          if (app.focused_part.peek()) app.focused_part.set(std::nullopt);
        }
        if constexpr (std::is_same_v<K, EditTitle>) app.edit_title_here(std::nullopt);
        if constexpr (std::is_same_v<K, CompareAb>) ab::compare(app);
        if constexpr (std::is_same_v<K, ExportCurrent>) exporting::export_current(app);
        if constexpr (std::is_same_v<K, ExportDone>) exporting::export_done(app);
        if constexpr (std::is_same_v<K, OpenUrlDialog>) app.open_url_dialog();
      },
      c);
}

// The optional cells count as soon as they hold a value, so an empty paste text or title index 0
// also guards. Evaluation stops at the first cell that is set; a memo still stays right, because
// the answer cannot change until that cell does, and the rerun then reads further.
bool keyboard_guarded(const App& app) {
  return app.paste.get() || app.editing_title.get() || app.url_dialog.get() || app.renaming.get() ||
         app.confirm_delete.get();
}

void handle_key(const App& app, const ui::KeyEvent& e, const KeyRunner& run) {
  if (keyboard_guarded(app)) return;
  // `run` must hold a function: an empty one throws as soon as a press matches a row.
  if (const auto command = key_command(e)) run(app, *command);
}

}  // namespace korvanta::views
