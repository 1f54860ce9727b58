#include "app/views/keys.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/jobs/ab.hpp"
#include "app/state/testing.hpp"
#include "app/views/root.hpp"
#include "tests/support/temp_dir.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::views {
namespace {

namespace fs = std::filesystem;
using state::App;
using ui::KeyEvent;
using ui::Modifiers;

constexpr uint32_t kAlt = Modifiers::alt, kCtrl = Modifiers::control, kMeta = Modifiers::meta,
                   kShift = Modifiers::shift;

KeyEvent press(std::string code, uint32_t mods = 0, std::string key = "") {
  return KeyEvent{std::move(key), std::move(code), Modifiers{mods}};
}

// Every row with the modifier sets that change its outcome; "" is a key the map does not handle.
TEST(KeyMapTest, RowsGiveTheirCommandsAndThePreventRuleAgrees) {
  struct Case {
    KeyEvent e;
    const char* command;
  };
  const Case cases[] = {
      {press("Equal"), "zoom 0.5"},
      {press("Equal", kCtrl), "zoom 0.5"},
      {press("NumpadAdd", kShift), "zoom 0.5"},
      {press("Minus", kMeta), "zoom 2"},
      {press("NumpadSubtract"), "zoom 2"},
      {press("Backspace"), "delete_split"},
      {press("Delete", kCtrl | kShift), "delete_split"},
      {press("Enter"), "keep_and_next"},
      {press("Enter", kShift), "keep_and_next"},
      {press("Enter", kCtrl), "mark_done"},
      {press("NumpadEnter"), "keep_and_next"},
      {press("NumpadEnter", kMeta), "mark_done"},
      {press("Tab"), "step_split true"},
      {press("Tab", kShift), "step_split false"},
      {press("ArrowDown"), "select_relative 1"},
      {press("ArrowUp", kCtrl), "select_relative -1"},
      {press("ArrowLeft"), "step_playhead -5"},
      {press("ArrowLeft", kShift), "step_playhead -0.5"},
      {press("ArrowLeft", kShift | kAlt), "step_playhead -0.01"},
      {press("ArrowRight", kAlt), "step_playhead 0.01"},
      {press("ArrowRight"), "step_playhead 5"},
      {press("Comma"), "nudge_split -0.01"},
      {press("Comma", kAlt), "nudge_split -0.01"},
      {press("Period", kShift), "nudge_split 0.1"},
      {press("Period", kShift | kAlt), "nudge_split 0.1"},
      {press("Space"), "toggle_play"},
      {press("Space", kShift), "toggle_play"},
      {press("Home"), "seek 0"},
      {press("End"), "seek 18446744073709551615"},
      {press("KeyA"), "ab_compare"},
      {press("KeyA", kShift), "ab_compare"},
      {press("KeyA", kCtrl), ""},
      {press("KeyC"), "listen_again"},
      {press("KeyC", kShift), "listen_again"},
      {press("KeyC", kCtrl), ""},
      {press("KeyE", kCtrl), "export_current"},
      {press("KeyE", kMeta | kShift), "export_done"},
      {press("KeyE", kShift), ""},
      {press("KeyE"), ""},
      {press("KeyF"), "toggle_flag"},
      {press("KeyF", kMeta), ""},
      {press("KeyG"), "toggle_silence_cut"},
      {press("KeyM"), "add_split"},
      {press("KeyM", kShift | kAlt), "add_split"},
      {press("KeyO", kCtrl), "pick_folder"},
      {press("KeyO", kMeta | kShift), "pick_folder"},
      {press("KeyO"), ""},
      {press("KeyP"), "toggle_preview_cuts"},
      {press("KeyR"), "start_renaming"},
      {press("KeyR", kShift), "start_renaming"},
      {press("KeyR", kCtrl), ""},
      {press("KeyS"), "snap_split"},
      {press("KeyS", kCtrl), ""},
      {press("KeyT"), "edit_title_here"},
      {press("KeyT", kShift), "edit_title_here"},
      {press("KeyT", kCtrl), ""},
      {press("KeyU", kCtrl), "open_url_dialog"},
      {press("KeyU", kMeta | kShift), "open_url_dialog"},
      {press("KeyU"), ""},
      {press("KeyX"), "toggle_part_cut"},
      {press("KeyZ", kCtrl), "undo_redo true"},
      {press("KeyZ", kMeta | kShift), "undo_redo false"},
      {press("KeyZ", kShift), ""},
      {press("KeyZ"), ""},
      {press("Escape"), "clear_selection"},
      // The code decides, never the logical key: M on a layout that types another letter there.
      {press("KeyM", 0, ";"), "add_split"},
      {press("Semicolon", 0, "m"), ""},
      {press("KeyQ"), ""},
      {press("F5"), ""},
  };
  const ui::Rule rule = ui::Rule::key_table(key_rows(), false);
  const ui::Rule guarded = ui::Rule::key_table(key_rows(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.code + " " + std::to_string(c.e.modifiers.bits));
    const auto command = key_command(c.e);
    EXPECT_EQ(command ? describe(*command) : "", c.command);
    EXPECT_EQ(rule.applies(c.e), command.has_value());
    EXPECT_FALSE(guarded.applies(c.e));
  }
}

constexpr uint32_t kKeysRate = 1000;
constexpr uint64_t kKeysFrames = 100'000;  // 100 s

// Root on a page in memory and on far ends, started on a folder "music" of the recordings
// `files` (none: an empty folder), or without any folder.
struct RootView {
  testing::TempDir dir;
  testing::TestDeps far;
  ui::MemoryBridge bridge;
  ui::Dom dom{bridge, ui::Dom::Schedule::Manual};
  std::optional<App> app;

  explicit RootView(const std::optional<std::vector<std::string>>& files) {
    std::vector<std::string> args = {"korvanta"};
    if (files) {
      fs::create_directory(dir / "music");
      for (const auto& name : *files) testing::write_file(dir / "music" / name, "");
      args.push_back((dir / "music").string());
    }
    dom.mount(ui::component(
        Root, RootProps{far.deps(dir / "settings"), args, [this](const App& a) { app = a; }}));
    bridge.ready();
    dom.flush();
  }
  ui::EventPath key(const KeyEvent& e) {
    const auto grid = dom.find_class("app");
    auto path = bridge.fire(dom, grid.at(0), "keydown", e);
    dom.flush();
    return path;
  }
};

// RootView opened on a folder of two recordings; the first is selected with a Ready analysis and
// two suggested splits, the playhead at 30 s.
struct KeyView : RootView {
  KeyView() : RootView(std::vector<std::string>{"a.wav", "b.wav"}) {
    auto scan = std::make_shared<audio::Scan>();
    scan->info.sample_rate = kKeysRate;
    scan->info.frames = kKeysFrames;
    app->scans.update([&](auto& m) {
      m.insert_or_assign(dir / "music" / "a.wav", state::ScanState{state::ScanState::Ready{scan}});
    });
    app->cutlist.update([](core::Cutlist& c) {
      c.recordings["a.wav"].splits = {{20'000, core::SplitState::Suggested, std::nullopt, {}},
                                      {60'000, core::SplitState::Suggested, std::nullopt, {}}};
    });
    app->position.set(30'000);
    dom.flush();
    far.player_commands();
  }
  size_t splits() const { return app->cutlist.peek().recordings.at("a.wav").splits.size(); }
  size_t toggles() {
    size_t n = 0;
    for (const auto& c : far.player_commands())
      n += std::holds_alternative<audio::command::Toggle>(c);
    return n;
  }
};

// Presses at the real grid: the command's effect on the App and the player, and whether the page
// would prevent the default.
TEST(HandleKeyTest, PressesAtTheGridRunTheirCommands) {
  struct Case {
    KeyEvent e;
    bool prevented;
    std::function<void(KeyView&)> check;
  };
  const Case cases[] = {
      {press("Space"), true, [](KeyView& v) { EXPECT_EQ(v.toggles(), 1u); }},
      {press("End"), true, [](KeyView& v) { EXPECT_EQ(v.app->position.peek(), kKeysFrames); }},
      {press("Home"), true, [](KeyView& v) { EXPECT_EQ(v.app->position.peek(), 0u); }},
      {press("ArrowRight"), true, [](KeyView& v) { EXPECT_EQ(v.app->position.peek(), 35'000u); }},
      {press("ArrowLeft", kShift | kAlt), true,
       [](KeyView& v) { EXPECT_EQ(v.app->position.peek(), 29'990u); }},
      {press("Tab"), true, [](KeyView& v) { EXPECT_EQ(v.app->selected_split.peek(), 1u); }},
      {press("Tab", kShift), true, [](KeyView& v) { EXPECT_EQ(v.app->selected_split.peek(), 0u); }},
      {press("Equal", kCtrl), true, [](KeyView& v) { EXPECT_EQ(v.app->view.peek().span, 10.0); }},
      {press("KeyM"), true, [](KeyView& v) { EXPECT_EQ(v.splits(), 3u); }},
      {press("KeyP"), true, [](KeyView& v) { EXPECT_TRUE(v.app->preview_cuts.peek()); }},
      {press("KeyR"), true, [](KeyView& v) { EXPECT_TRUE(v.app->renaming.peek()); }},
      {press("ArrowDown"), true, [](KeyView& v) { EXPECT_EQ(v.app->selected.peek(), 1u); }},
      // Cancelled again, so that the pick's answer does not keep the App alive past the test.
      {press("KeyO", kCtrl), true,
       [](KeyView& v) { EXPECT_TRUE(v.far.picker.answer(std::nullopt)); }},
      // The part under the playhead at 30 s, between the splits at 20 s and 60 s.
      {press("KeyT"), true, [](KeyView& v) { EXPECT_EQ(v.app->editing_title.peek(), 1u); }},
      {press("KeyU", kCtrl), true,
       [](KeyView& v) { EXPECT_EQ(v.app->url_dialog.peek(), std::string()); }},
      // Handled though there is no split selected to act on.
      {press("Backspace"), true, [](KeyView& v) { EXPECT_EQ(v.splits(), 2u); }},
      {press("KeyS", kCtrl), false, [](KeyView& v) { EXPECT_FALSE(v.app->selected_split.peek()); }},
      {press("KeyZ", kShift), false, [](KeyView& v) { EXPECT_EQ(v.splits(), 2u); }},
      {press("KeyQ"), false, [](KeyView& v) { EXPECT_EQ(v.toggles(), 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.code + " " + std::to_string(c.e.modifiers.bits));
    KeyView v;
    const ui::EventPath path = v.key(c.e);
    EXPECT_EQ(path.prevent_default, c.prevented);
    EXPECT_FALSE(path.stopped);
    c.check(v);
  }
}

TEST(HandleKeyTest, EscapeClearsTheSplitAndThePart) {
  KeyView v;
  v.app->selected_split.set(1);
  v.app->focused_part.set(2);
  EXPECT_TRUE(v.key(press("Escape")).prevent_default);
  EXPECT_FALSE(v.app->selected_split.peek());
  EXPECT_FALSE(v.app->focused_part.peek());
}

// During A/B (being prepared or playing) Escape ends it and keeps the selection; the next
// Escape clears the selection.
TEST(HandleKeyTest, EscapeEndsABBeforeItClearsTheSelection) {
  const ab::AbState running[] = {{ab::AbState::Preparing{core::Profile::mp3_vbr(2), 0, 12'000}},
                                 {ab::AbState::Active{true, core::Profile::mp3_vbr(2), 0, 12'000}}};
  for (const ab::AbState& state : running) {
    SCOPED_TRACE(state.value.index());
    KeyView v;
    v.app->selected_split.set(1);
    v.app->ab.set(state);
    EXPECT_TRUE(v.key(press("Escape")).prevent_default);
    EXPECT_TRUE(std::holds_alternative<ab::AbState::Off>(v.app->ab.peek().value));
    EXPECT_EQ(v.app->selected_split.peek(), 1u);
    v.key(press("Escape"));
    EXPECT_FALSE(v.app->selected_split.peek());
  }
}

TEST(HandleKeyTest, AnOpenDialogOrInputTakesTheKeys) {
  const std::function<void(const App&)> opens[] = {
      [](const App& a) { a.paste.set(""); },
      [](const App& a) { a.editing_title.set(0); },
      [](const App& a) { a.url_dialog.set(""); },
      [](const App& a) { a.renaming.set(true); },
      [](const App& a) { a.confirm_delete.set(fs::path("/m/a.wav")); },
  };
  for (size_t i = 0; i < std::size(opens); ++i) {
    SCOPED_TRACE(i);
    KeyView v;
    opens[i](*v.app);
    v.dom.flush();
    EXPECT_FALSE(v.key(press("Space")).prevent_default);
    EXPECT_FALSE(v.key(press("KeyM")).prevent_default);
    EXPECT_EQ(v.toggles(), 0u);
    EXPECT_EQ(v.splits(), 2u);
  }
}

// Without a current recording there is no rename input to open, so R sets no flag that would
// guard the keyboard: the keys after it still run and keep their default prevented.
TEST(HandleKeyTest, RWithoutARecordingLeavesTheKeyMapWorking) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> files;
  };
  const Case cases[] = {
      {"an empty folder", std::vector<std::string>{}},
      {"no folder", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RootView v(c.files);
    ASSERT_FALSE(v.app->current());
    EXPECT_TRUE(v.key(press("KeyR")).prevent_default);
    EXPECT_FALSE(v.app->renaming.peek());
    EXPECT_TRUE(v.key(press("KeyO", kCtrl)).prevent_default);
    EXPECT_TRUE(v.far.picker.showing());
    EXPECT_TRUE(v.far.picker.answer(std::nullopt));
    EXPECT_TRUE(v.key(press("KeyU", kMeta)).prevent_default);
    EXPECT_EQ(v.app->url_dialog.peek(), std::string());
  }
}

// The handler reads the guard itself: a key that reaches it before the page has the guarded
// rule (the batch that opened the input not yet sent) still runs nothing.
TEST(HandleKeyTest, TheHandlerChecksTheGuardBeforeThePageKnowsIt) {
  KeyView v;
  std::vector<std::string> ran;
  const KeyRunner log = [&](const App&, const KeyCommand& c) { ran.push_back(describe(c)); };
  handle_key(*v.app, press("Space"), log);
  v.app->renaming.set(true);  // no flush
  handle_key(*v.app, press("Space"), log);
  EXPECT_EQ(ran, std::vector<std::string>{"toggle_play"});
}

}  // namespace
}  // namespace korvanta::views
