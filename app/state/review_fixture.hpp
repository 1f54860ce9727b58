// The fixture of the review command tests: one recording "a.wav" in a real temporary folder,
// 60 s at 44.1 kHz with a level envelope, on far ends with a fake clock; a table row's starting
// state (`Given`) and expected outcome (`Want`), and the edit as short texts.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/testing.hpp"
#include "audio/scan.hpp"
#include "core/cutlist.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

using Index = std::optional<size_t>;

constexpr uint32_t kRate = 44100;
constexpr uint64_t kBlock = kRate / 20;
constexpr uint64_t kLength = 60 * uint64_t{kRate};  // 2 646 000 frames
constexpr char kName[] = "a.wav";

inline core::Split suggested(uint64_t at, std::string title = {}, bool drop = false) {
  return core::Split{at, core::SplitState::Suggested, std::nullopt, {std::move(title), drop}};
}
inline core::Split confirmed(uint64_t at, std::string title = {}, bool drop = false) {
  return core::Split{at, core::SplitState::Confirmed, std::nullopt, {std::move(title), drop}};
}

// Where a row starts. By default "a.wav" is selected, its analysis is Ready and its entry holds
// three splits (the last Confirmed) and two silences, the second split inside the first silence.
struct Given {
  bool current = true;  // "a.wav" is selected
  bool ready = true;    // its analysis is Ready (else Loading)
  bool entry = true;    // the cut list has its entry
  std::vector<core::Split> splits = {suggested(44'100), suggested(441'000), confirmed(882'000)};
  std::vector<core::Silence> silences = {{400'000, 480'000, false}, {1'000'000, 1'100'000, false}};
  Index split = {};  // selected_split
  Index part = {};   // focused_part
  uint64_t position = 0;
};

// The level envelope of the recording: -20 dBFS, with one quiet block (205, -60 dBFS) 0.28 s
// after the second split.
inline core::Loudness envelope() {
  core::Loudness l{kBlock, std::vector<float>(kLength / kBlock, -20.0f)};
  l.db[205] = -60.0f;
  return l;
}

class Review {
 public:
  explicit Review(const Given& g = {}) : given(g) {
    const App& a = t.app;
    a.folder.set(dir.path());
    a.recordings.set({path});
    if (g.current) a.selected.set(0);
    auto s = std::make_shared<audio::Scan>();
    s->info.sample_rate = kRate;
    s->info.frames = kLength;
    s->loudness = envelope();
    scan = s;
    a.scans.update([&](auto& m) {
      m.emplace(path, g.ready ? state::ScanState{state::ScanState::Ready{scan}}
                              : state::ScanState{state::ScanState::Loading{0.5f}});
    });
    if (g.entry) {
      a.cutlist.update([&](core::Cutlist& c) {
        core::RecordingEdit& e = c.recordings[kName];
        e.status = core::Status::InProgress;
        e.splits = g.splits;
        e.silences = g.silences;
      });
    }
    a.selected_split.set(g.split);
    a.focused_part.set(g.part);
    a.position.set(g.position);
  }

  // The entry of "a.wav"; null when there is none.
  const core::RecordingEdit* edit() const {
    const auto& all = t.app.cutlist.peek().recordings;
    const auto it = all.find(kName);
    return it == all.end() ? nullptr : &it->second;
  }
  // The history of "a.wav"; null when there is none.
  const core::History* history() const {
    const auto& all = t.app.history.peek();
    const auto it = all.find(kName);
    return it == all.end() ? nullptr : &it->second;
  }
  // The player commands since the last call: each play range as "start-end", others by kind.
  std::string played() {
    std::vector<std::string> out;
    for (const auto& c : t.player_commands()) {
      const auto* r = std::get_if<audio::command::PlayRange>(&c);
      out.push_back(r ? fmt::format("{}-{}", r->start, r->end) : "other");
    }
    return fmt::format("{}", fmt::join(out, " "));
  }
  bool saved_matches_memory() const {
    auto c = core::Cutlist::load(dir.path());
    return c && *c == t.app.cutlist.peek();
  }
  bool file_written() const { return std::filesystem::exists(dir / core::Cutlist::kFileName); }

  Given given;
  TempDir dir;
  std::filesystem::path path = dir / kName;
  TestApp t;
  const App& app = t.app;
  SaveCount saves{t.app};
  audio::SharedScan scan;
};

// Positions, with "*" after a Confirmed split: "44100 441000 882000*".
inline std::string splits_text(const core::RecordingEdit& e) {
  std::vector<std::string> out;
  for (const auto& s : e.splits)
    out.push_back(fmt::format("{}{}", s.at, s.state == core::SplitState::Confirmed ? "*" : ""));
  return fmt::format("{}", fmt::join(out, " "));
}

// The head part, then the part of each split: its title ("." for none), "!" after it when the
// part is left out: ". Intro! .".
inline std::string parts_text(const core::RecordingEdit& e) {
  const auto part = [](const core::TrackMeta& m) {
    return fmt::format("{}{}", m.title.empty() ? "." : m.title, m.drop ? "!" : "");
  };
  std::vector<std::string> out{part(e.head)};
  for (const auto& s : e.splits) out.push_back(part(s.track));
  return fmt::format("{}", fmt::join(out, " "));
}

// Each silence as "start-end", "k" after a kept one, "end" for one that runs to the end.
inline std::string silences_text(const core::RecordingEdit& e) {
  std::vector<std::string> out;
  for (const auto& s : e.silences) {
    out.push_back(fmt::format("{}-{}{}", s.start,
                              s.end == core::kToEnd ? std::string("end") : std::to_string(s.end),
                              s.keep ? "k" : ""));
  }
  return fmt::format("{}", fmt::join(out, " "));
}

// What a row expects. Saves are counted by the write hook and checked against the file; an
// undo depth of 0 means the recording has no history at all. The edit is expected unchanged
// (or still missing) unless one of its texts is given; a given text also says that the entry
// exists, and the others then read as before (parts: untitled and kept).
struct Want {
  int saves = 0;
  size_t undo = 0;
  Index split = {};                        // selected_split afterwards
  Index part = {};                         // focused_part afterwards
  std::string played = {};                 // see Review::played
  std::optional<uint64_t> position = {};   // none: as given
  std::optional<std::string> splits = {};  // none: as given
  std::optional<std::string> parts = {};
  std::optional<std::string> silences = {};
  Index title = {};      // editing_title
  bool pending = false;  // marked as changed and not saved
};

inline void expect(Review& r, const Want& w) {
  const App& a = r.app;
  EXPECT_EQ(r.saves.take(), w.saves);
  EXPECT_EQ(a.dirty_since.peek().has_value(), w.pending);
  if (w.saves == 0) {
    EXPECT_FALSE(r.file_written());
  } else if (!w.pending) {
    EXPECT_TRUE(r.saved_matches_memory());
  }
  const core::History* h = r.history();
  if (w.undo == 0) {
    EXPECT_EQ(h, nullptr);
  } else {
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->undo_list.size(), w.undo);
  }
  EXPECT_EQ(a.selected_split.peek(), w.split);
  EXPECT_EQ(a.focused_part.peek(), w.part);
  EXPECT_EQ(r.played(), w.played);
  EXPECT_EQ(a.position.peek(), w.position.value_or(r.given.position));
  EXPECT_EQ(a.editing_title.peek(), w.title);

  core::RecordingEdit before;
  before.splits = r.given.splits;
  before.silences = r.given.silences;
  const core::RecordingEdit* e = r.edit();
  if (!w.splits && !w.parts && !w.silences) {
    if (r.given.entry) {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->snapshot(), before.snapshot());
    } else {
      EXPECT_EQ(e, nullptr);
    }
    return;
  }
  ASSERT_NE(e, nullptr);
  if (!r.given.entry) before = core::RecordingEdit{};
  EXPECT_EQ(splits_text(*e), w.splits.value_or(splits_text(before)));
  if (w.parts) {
    EXPECT_EQ(parts_text(*e), *w.parts);
  } else {
    // Every part untitled and kept: rows that start otherwise say what becomes of the parts.
    const auto plain = [](const core::RecordingEdit& edit) {
      core::RecordingEdit p;
      p.splits.resize(edit.splits.size());
      return parts_text(p);
    };
    ASSERT_EQ(parts_text(before), plain(before));
    EXPECT_EQ(parts_text(*e), plain(*e));
  }
  EXPECT_EQ(silences_text(*e), w.silences.value_or(silences_text(before)));
}

// One row of a command table.
struct Row {
  const char* name;
  Given given;
  std::function<void(const App&)> run;
  Want want;
};

inline void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Review r(row.given);
    row.run(r.app);
    expect(r, row.want);
  }
}

}  // namespace korvanta::testing
