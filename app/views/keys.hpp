// The keyboard map: every key press on the application grid goes to `handle_key`, which maps the
// physical key code and its modifiers to one command of the App. The rows of `key_bindings` drive
// both the dispatch and the page's prevent rule (`key_rows`), so a key the page lets through is
// never handled and a handled key always has its default prevented.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/app.hpp"
#include "ui/event.hpp"

namespace korvanta::views {

// The commands of the key map as values, so that a test host can log them instead of running
// them. Each names the App operation it runs, with its arguments.
namespace key {
struct Zoom {
  double factor;
  friend bool operator==(const Zoom&, const Zoom&) = default;
};
struct DeleteSplit {
  friend bool operator==(const DeleteSplit&, const DeleteSplit&) = default;
};
struct MarkDone {
  friend bool operator==(const MarkDone&, const MarkDone&) = default;
};
struct KeepAndNext {
  friend bool operator==(const KeepAndNext&, const KeepAndNext&) = default;
};
struct StepSplit {
  bool forward;
  friend bool operator==(const StepSplit&, const StepSplit&) = default;
};
struct SelectRelative {
  int64_t step;
  friend bool operator==(const SelectRelative&, const SelectRelative&) = default;
};
struct StepPlayhead {
  double seconds;
  friend bool operator==(const StepPlayhead&, const StepPlayhead&) = default;
};
struct NudgeSplit {
  double seconds;
  friend bool operator==(const NudgeSplit&, const NudgeSplit&) = default;
};
struct TogglePlay {
  friend bool operator==(const TogglePlay&, const TogglePlay&) = default;
};
struct Seek {  // always centred
  uint64_t frame;
  friend bool operator==(const Seek&, const Seek&) = default;
};
struct ListenAgain {
  friend bool operator==(const ListenAgain&, const ListenAgain&) = default;
};
struct ToggleFlag {
  friend bool operator==(const ToggleFlag&, const ToggleFlag&) = default;
};
struct ToggleSilenceCut {
  friend bool operator==(const ToggleSilenceCut&, const ToggleSilenceCut&) = default;
};
struct AddSplit {
  friend bool operator==(const AddSplit&, const AddSplit&) = default;
};
struct PickFolder {
  friend bool operator==(const PickFolder&, const PickFolder&) = default;
};
struct TogglePreviewCuts {
  friend bool operator==(const TogglePreviewCuts&, const TogglePreviewCuts&) = default;
};
struct StartRenaming {  // `start_renaming`: opens the rename input of the current recording
  friend bool operator==(const StartRenaming&, const StartRenaming&) = default;
};
struct SnapSplit {
  friend bool operator==(const SnapSplit&, const SnapSplit&) = default;
};
struct TogglePartCut {  // of the current part
  friend bool operator==(const TogglePartCut&, const TogglePartCut&) = default;
};
struct UndoRedo {
  bool undo;
  friend bool operator==(const UndoRedo&, const UndoRedo&) = default;
};
struct ClearSelection {  // ends A/B when it runs, else clears the selected split and part
  friend bool operator==(const ClearSelection&, const ClearSelection&) = default;
};
struct EditTitle {  // of the current part
  friend bool operator==(const EditTitle&, const EditTitle&) = default;
};
struct CompareAb {
  friend bool operator==(const CompareAb&, const CompareAb&) = default;
};
struct ExportCurrent {
  friend bool operator==(const ExportCurrent&, const ExportCurrent&) = default;
};
struct ExportDone {
  friend bool operator==(const ExportDone&, const ExportDone&) = default;
};
struct OpenUrlDialog {
  friend bool operator==(const OpenUrlDialog&, const OpenUrlDialog&) = default;
};
}  // namespace key

using KeyCommand =
    std::variant<key::Zoom, key::DeleteSplit, key::MarkDone, key::KeepAndNext, key::StepSplit,
                 key::SelectRelative, key::StepPlayhead, key::NudgeSplit, key::TogglePlay,
                 key::Seek, key::ListenAgain, key::ToggleFlag, key::ToggleSilenceCut, key::AddSplit,
                 key::PickFolder, key::TogglePreviewCuts, key::StartRenaming, key::SnapSplit,
                 key::TogglePartCut, key::UndoRedo, key::ClearSelection, key::EditTitle,
                 key::CompareAb, key::ExportCurrent, key::ExportDone, key::OpenUrlDialog>;

// One row of the map: the page's matching condition and the command it gives for the press's
// modifiers (the step sizes of the arrows and the nudge depend on Shift and Alt).
struct KeyBinding {
  ui::KeyRow row;
  KeyCommand (*command)(ui::Modifiers);
};

// The whole map, in lookup order: the first row that matches a press gives its command.
const std::vector<KeyBinding>& key_bindings();
// The rows alone, for the grid's prevent rule.
std::vector<ui::KeyRow> key_rows();
// The command of a press, or none when no row matches (the key keeps its default action).
std::optional<KeyCommand> key_command(const ui::KeyEvent& e);
// The command as a line of text: the operation's name and its arguments ("zoom 0.5",
// "step_split false", "seek 0"), for logs and tests.
std::string describe(const KeyCommand& c);
// Runs the command on the App.
void run_key_command(const state::App& app, const KeyCommand& c);

// Runs the commands of the key map; `run_key_command` in the product.
using KeyRunner = std::function<void(const state::App&, const KeyCommand&)>;

// Whether a dialog or a text input owns the keyboard (the paste dialog, a title input, the URL
// dialog, the rename input or the delete dialog): the key map then handles nothing. Reads the
// five cells with `get()`, so a memo over it follows them.
bool keyboard_guarded(const state::App& app);

// The grid's keydown handler: nothing while the keyboard is guarded (read again here, since a
// key can reach the page before the batch that opened an input); else the command of the press,
// if any, through `run`.
void handle_key(const state::App& app, const ui::KeyEvent& e, const KeyRunner& run);

}  // namespace korvanta::views
