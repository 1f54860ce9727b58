#include "core/edit.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::core {

namespace {

// Where a position may lie in a silence: a track's start in [start, end), its end in (start, end].
enum class Edge { Start, End };

// Calls found(i, s) for each of the `count` positions, position(i), that a cut silence holds,
// with s the index of the first such silence in list order. A loaded cut list may hold unsorted
// and overlapping silences, so this sweeps the positions in ascending order: the cut silences that
// have begun wait in a min-heap of their list indices, and a silence that has ended leaves once it
// reaches the top (the positions only grow, so it never holds a later one). Each silence enters
// and leaves once: O((n + m) log(n + m)). The positions are read where they are, and only an
// unsorted list of them is given an order of its own.
template <typename Position, typename Found>
void first_cut_silence_holding(const std::vector<Silence>& silences, size_t count,
                               const Position& position, Edge edge, const Found& found) {
  const auto begun = [edge](const Silence& s, uint64_t pos) {
    return edge == Edge::Start ? s.start <= pos : s.start < pos;
  };
  const auto ended = [edge](const Silence& s, uint64_t pos) {
    return edge == Edge::Start ? s.end <= pos : s.end < pos;
  };

  std::vector<size_t> by_start;
  for (size_t i = 0; i < silences.size(); ++i)
    if (!silences[i].keep) by_start.push_back(i);
  if (by_start.empty()) return;

  // The lists the program writes are sorted already, and then neither order needs a sort.
  const auto starts_earlier = [&silences](size_t a, size_t b) {
    return silences[a].start < silences[b].start;
  };
  if (!std::is_sorted(by_start.begin(), by_start.end(), starts_earlier))
    std::sort(by_start.begin(), by_start.end(), starts_earlier);
  bool in_order = true;
  for (size_t i = 1; i < count && in_order; ++i) in_order = position(i - 1) <= position(i);
  std::vector<size_t> by_position;
  if (!in_order) {
    by_position.resize(count);
    std::iota(by_position.begin(), by_position.end(), size_t{0});
    std::sort(by_position.begin(), by_position.end(),
              [&position](size_t a, size_t b) { return position(a) < position(b); });
  }

  std::vector<size_t> active;  // a min-heap of list indices
  const std::greater<> lowest_first;
  size_t next = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t p = in_order ? k : by_position[k];
    const uint64_t pos = position(p);
    for (; next < by_start.size() && begun(silences[by_start[next]], pos); ++next) {
      active.push_back(by_start[next]);
      std::push_heap(active.begin(), active.end(), lowest_first);
    }
    while (!active.empty() && ended(silences[active.front()], pos)) {
      std::pop_heap(active.begin(), active.end(), lowest_first);
      active.pop_back();
    }
    if (!active.empty()) found(p, active.front());
  }
}

}  // namespace

std::vector<Track> RecordingEdit::tracks(uint64_t total) const {
  std::vector<Track> out;
  tracks(total, out);
  return out;
}

void RecordingEdit::tracks(uint64_t total, std::vector<Track>& out) const {
  const size_t n = splits.size();
  // The tracks of an earlier list are written over where they stand, titles' storage included.
  out.resize(n + 1);
  for (size_t i = 0; i <= n; ++i) {
    Track& t = out[i];
    t.index = i;
    t.meta = i == 0 ? head : splits[i - 1].track;
    t.start = i == 0 ? 0 : std::min(splits[i - 1].at, total);
    t.end = i < n ? std::min(splits[i].at, total) : total;
    t.audio_start = t.start;
    t.audio_end = t.end;
  }

  first_cut_silence_holding(
      silences, out.size(), [&out](size_t i) { return out[i].start; }, Edge::Start,
      [&](size_t i, size_t s) { out[i].audio_start = std::min(out[i].end, silences[s].end); });
  first_cut_silence_holding(
      silences, out.size(), [&out](size_t i) { return out[i].end; }, Edge::End,
      [&](size_t i, size_t s) { out[i].audio_end = std::max(silences[s].start, out[i].start); });
  for (Track& t : out) t.audio_end = std::max(t.audio_end, t.audio_start);
}

std::vector<std::optional<std::string>> track_titles(const std::vector<Track>& tracks) {
  std::vector<std::optional<std::string>> out;
  track_titles(tracks, out);
  return out;
}

void track_titles(const std::vector<Track>& tracks, std::vector<std::optional<std::string>>& out) {
  // The titles of an earlier list are written over where they stand.
  out.resize(tracks.size());
  size_t counter = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Track& t = tracks[i];
    std::optional<std::string>& shown = out[i];
    if (t.kept()) ++counter;
    const std::string_view title = trim(t.meta.title);
    if (!title.empty()) {
      (shown ? *shown : shown.emplace()).assign(title);
    } else if (!t.kept()) {
      shown.reset();
    } else {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, counter).ptr;
      (shown ? *shown : shown.emplace()).assign("Track ").append(digits, end);
    }
  }
}

std::vector<std::optional<std::string>> RecordingEdit::track_titles(uint64_t total) const {
  return core::track_titles(tracks(total));
}

std::pair<size_t, size_t> RecordingEdit::split_counts() const {
  const auto confirmed =
      static_cast<size_t>(std::count_if(splits.begin(), splits.end(), [](const Split& s) {
        return s.state == SplitState::Confirmed;
      }));
  return {confirmed, splits.size() - confirmed};
}

namespace {

// Visits the ranges that the tracks leave out, in list order, until `cut` answers false: a track
// left out or without audio whole, and of every other one the cut silences at its edges.
template <typename Cut>
void visit_cuts(const std::vector<Track>& tracks, Cut&& cut) {
  for (const Track& t : tracks) {
    if (t.meta.drop || t.audio_start >= t.audio_end) {
      if (t.start < t.end && !cut(t.start, t.end)) return;
    } else {
      if (t.start < t.audio_start && !cut(t.start, t.audio_start)) return;
      if (t.audio_end < t.end && !cut(t.audio_end, t.end)) return;
    }
  }
}

}  // namespace

std::vector<SampleRange> cut_ranges(const std::vector<Track>& tracks) {
  std::vector<SampleRange> out;
  visit_cuts(tracks, [&out](uint64_t start, uint64_t end) {
    if (!out.empty() && out.back().end >= start) {
      out.back().end = std::max(out.back().end, end);
    } else {
      out.push_back({start, end});
    }
    return true;
  });
  return out;
}

bool any_cut(const std::vector<Track>& tracks) {
  bool found = false;
  visit_cuts(tracks, [&found](uint64_t, uint64_t) {
    found = true;
    return false;
  });
  return found;
}

std::vector<SampleRange> RecordingEdit::cut_ranges(uint64_t total) const {
  return core::cut_ranges(tracks(total));
}

ApplyCutsPlan RecordingEdit::plan_apply_cuts(uint64_t total) const {
  ApplyCutsPlan plan;
  RecordingEdit& copy = plan.copy;
  copy.status = Status::Todo;
  copy.detect = detect;
  copy.detected = true;
  copy.silences_detected = true;
  uint64_t at = 0;
  bool first = true;
  for (const Track& t : tracks(total)) {
    if (!t.kept()) continue;
    plan.kept.push_back({t.audio_start, t.audio_end});
    if (first) {
      copy.head = TrackMeta{t.meta.title, false};
      first = false;
    } else {
      copy.splits.push_back(Split{at, SplitState::Confirmed, std::nullopt, {t.meta.title, false}});
    }
    at = sat_add(at, t.audio_end - t.audio_start);
  }
  return plan;
}

std::optional<size_t> RecordingEdit::silence_at(uint64_t pos) const {
  auto it = std::partition_point(silences.begin(), silences.end(),
                                 [pos](const Silence& s) { return s.end <= pos; });
  if (it != silences.end() && it->start <= pos) return static_cast<size_t>(it - silences.begin());
  return std::nullopt;
}

size_t RecordingEdit::part_at(std::optional<size_t> selected, uint64_t pos) const {
  if (selected && *selected < splits.size()) return *selected + 1;
  auto it = std::partition_point(splits.begin(), splits.end(),
                                 [pos](const Split& s) { return s.at <= pos; });
  return static_cast<size_t>(it - splits.begin());
}

std::optional<size_t> RecordingEdit::nearest_split(uint64_t pos, uint64_t max_distance) const {
  std::optional<size_t> best;
  uint64_t best_distance = 0;
  for (size_t i = 0; i < splits.size(); ++i) {
    const uint64_t d = abs_diff(splits[i].at, pos);
    if (d <= max_distance && (!best || d < best_distance)) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

std::optional<size_t> RecordingEdit::adjacent_split(std::optional<size_t> selected, uint64_t pos,
                                                    bool forward) const {
  const size_t n = splits.size();
  if (selected) {
    const size_t i = *selected;
    if (forward) return i < n && i + 1 < n ? std::optional<size_t>(i + 1) : std::nullopt;
    // Backward from a stale selection past the end still lands on a split that exists.
    if (i == 0 || i - 1 >= n) return std::nullopt;
    return i - 1;
  }
  if (forward) {
    for (size_t i = 0; i < n; ++i)
      if (splits[i].at > pos) return i;
    return std::nullopt;
  }
  for (size_t i = n; i-- > 0;)
    if (splits[i].at < pos) return i;
  return std::nullopt;
}

void RecordingEdit::set_detected_silences(std::vector<Silence> fresh) {
  // A new silence is kept when a kept old one overlaps it strictly: old.start < new.end and
  // new.start < old.end. With the kept old silences in order of their starts, those that begin
  // before new.end are a prefix, and one of them ends after new.start exactly when the furthest
  // end of that prefix does. This holds for any old list, unsorted, overlapping or inverted.
  std::vector<Silence> kept;
  for (const Silence& old : silences)
    if (old.keep) kept.push_back(old);
  const auto starts_earlier = [](const Silence& a, const Silence& b) { return a.start < b.start; };
  if (!std::is_sorted(kept.begin(), kept.end(), starts_earlier))
    std::sort(kept.begin(), kept.end(), starts_earlier);
  std::vector<uint64_t> furthest_end(kept.size());
  for (size_t i = 0; i < kept.size(); ++i)
    furthest_end[i] = i == 0 ? kept[i].end : std::max(furthest_end[i - 1], kept[i].end);

  for (Silence& s : fresh) {
    const auto begun = std::partition_point(kept.begin(), kept.end(),
                                            [&s](const Silence& old) { return old.start < s.end; });
    const auto n = static_cast<size_t>(begun - kept.begin());
    s.keep = n > 0 && furthest_end[n - 1] > s.start;
  }
  silences = std::move(fresh);
  silences_detected = true;
}

namespace {

// The positions p with |p - at| < tolerance, for a tolerance of at least 1: [lo, hi], both in.
struct Near {
  uint64_t lo;
  uint64_t hi;
};
Near near(uint64_t at, uint64_t tolerance) {
  return {sat_sub(at, tolerance - 1), sat_add(at, tolerance - 1)};
}

// Whether a position of the ascending list lies in the range.
bool any_in(const std::vector<uint64_t>& sorted, Near range) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), range.lo);
  return it != sorted.end() && *it <= range.hi;
}

// The old suggestions that pass their track on to a new split near them (those with a title or
// left out), by position, with a tree of the smallest list index over ranges of them: the first
// of them in list order within a range of positions is found in O(log n), whatever the list's
// order.
class FirstCarrier {
 public:
  explicit FirstCarrier(const std::vector<Split>& old) {
    std::vector<std::pair<uint64_t, size_t>> carriers;
    for (size_t i = 0; i < old.size(); ++i)
      if (!old[i].track.title.empty() || old[i].track.drop) carriers.emplace_back(old[i].at, i);
    if (!std::is_sorted(carriers.begin(), carriers.end()))
      std::sort(carriers.begin(), carriers.end());
    n_ = carriers.size();
    at_.reserve(n_);
    lowest_.assign(2 * n_, kNone);
    for (size_t k = 0; k < n_; ++k) {
      at_.push_back(carriers[k].first);
      lowest_[n_ + k] = carriers[k].second;
    }
    for (size_t k = n_; k-- > 1;) lowest_[k] = std::min(lowest_[2 * k], lowest_[2 * k + 1]);
  }

  // The list index of the first carrier whose position lies in the range, if any.
  std::optional<size_t> in(Near range) const {
    size_t l =
        static_cast<size_t>(std::lower_bound(at_.begin(), at_.end(), range.lo) - at_.begin());
    size_t r =
        static_cast<size_t>(std::upper_bound(at_.begin(), at_.end(), range.hi) - at_.begin());
    size_t best = kNone;
    for (l += n_, r += n_; l < r; l /= 2, r /= 2) {
      if (l % 2 == 1) best = std::min(best, lowest_[l++]);
      if (r % 2 == 1) best = std::min(best, lowest_[--r]);
    }
    return best == kNone ? std::nullopt : std::optional<size_t>(best);
  }

 private:
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  size_t n_ = 0;
  std::vector<uint64_t> at_;    // ascending
  std::vector<size_t> lowest_;  // leaves at [n_, 2 n_), each node the smaller of its two below
};

}  // namespace

void RecordingEdit::merge_detected_splits(const std::vector<Split>& fresh, uint64_t tolerance) {
  const uint64_t tol = std::max<uint64_t>(tolerance, 1);
  std::vector<Split> old;
  std::vector<uint64_t> confirmed;
  std::vector<Split> kept;
  for (Split& s : splits) {
    if (s.state == SplitState::Suggested) {
      old.push_back(std::move(s));
    } else {
      confirmed.push_back(s.at);
      kept.push_back(std::move(s));
    }
  }
  splits = std::move(kept);
  const bool in_order = std::is_sorted(confirmed.begin(), confirmed.end());
  if (!in_order) std::sort(confirmed.begin(), confirmed.end());
  const FirstCarrier carrier(old);

  std::vector<Split> added;
  for (const Split& candidate : fresh) {
    const Near range = near(candidate.at, tol);
    if (any_in(confirmed, range)) continue;
    Split s = candidate;
    if (const std::optional<size_t> o = carrier.in(range)) s.track = old[*o].track;
    if (in_order) {
      added.push_back(std::move(s));
    } else {
      // Out of order, where insert_split's binary search lands depends on the order of the list
      // as it grows, so each split goes in as it always did.
      insert_split(std::move(s));
    }
  }
  if (in_order) {
    // insert_split keeps an ordered list in order and replaces a split at the same position, and
    // no new split stands on a Confirmed one (it would be within the tolerance): the result is
    // the Confirmed splits merged with the last new split at each position.
    const auto earlier = [](const Split& a, const Split& b) { return a.at < b.at; };
    if (!std::is_sorted(added.begin(), added.end(), earlier))
      std::stable_sort(added.begin(), added.end(), earlier);
    std::vector<Split> last_at_each;
    last_at_each.reserve(added.size());
    for (size_t i = 0; i < added.size(); ++i)
      if (i + 1 == added.size() || added[i + 1].at != added[i].at)
        last_at_each.push_back(std::move(added[i]));
    std::vector<Split> merged;
    merged.reserve(splits.size() + last_at_each.size());
    std::merge(std::make_move_iterator(splits.begin()), std::make_move_iterator(splits.end()),
               std::make_move_iterator(last_at_each.begin()),
               std::make_move_iterator(last_at_each.end()), std::back_inserter(merged), earlier);
    splits = std::move(merged);
  }
  detected = true;
}

size_t RecordingEdit::insert_split(Split split) {
  auto it = std::partition_point(splits.begin(), splits.end(),
                                 [&](const Split& s) { return s.at < split.at; });
  const auto index = static_cast<size_t>(it - splits.begin());
  if (it != splits.end() && it->at == split.at) {
    *it = std::move(split);
  } else {
    splits.insert(it, std::move(split));
  }
  return index;
}

size_t RecordingEdit::move_split(size_t i, uint64_t at) {
  if (i >= splits.size()) return i;
  Split s = std::move(splits[i]);
  splits.erase(splits.begin() + static_cast<std::ptrdiff_t>(i));
  s.at = at;
  return insert_split(std::move(s));
}

namespace {

// The first Suggested split among (from + k) mod n for k = 0 .. n - 1.
std::optional<size_t> first_suggested_from(const std::vector<Split>& splits, size_t from) {
  const size_t n = splits.size();
  if (n == 0) return std::nullopt;
  const size_t base = from % n;
  for (size_t k = 0; k < n; ++k) {
    const size_t j = (base + k) % n;
    if (splits[j].state == SplitState::Suggested) return j;
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> RecordingEdit::remove_split(size_t i) {
  if (i >= splits.size()) return std::nullopt;
  splits.erase(splits.begin() + static_cast<std::ptrdiff_t>(i));
  return first_suggested_from(splits, i);
}

std::optional<size_t> RecordingEdit::confirm_and_next(std::optional<size_t> selected,
                                                      uint64_t pos) {
  const size_t n = splits.size();
  if (selected) {
    const size_t i = *selected;
    if (i < n) splits[i].state = SplitState::Confirmed;
    // (i + 1 + k) mod n, written so that a stale i near SIZE_MAX cannot wrap.
    if (n == 0) return std::nullopt;
    if (auto next = first_suggested_from(splits, i % n + 1)) return next;
    return i < n && i + 1 < n ? std::optional<size_t>(i + 1) : std::nullopt;
  }
  size_t c = n;
  for (size_t j = 0; j < n; ++j) {
    if (splits[j].at > pos) {
      c = j;
      break;
    }
  }
  if (auto next = first_suggested_from(splits, c)) return next;
  return c < n ? std::optional<size_t>(c) : std::nullopt;
}

void RecordingEdit::restore(Snapshot s) {
  head = std::move(s.head);
  splits = std::move(s.splits);
  silences = std::move(s.silences);
}

void History::push(Snapshot before) {
  if (!undo_list.empty() && undo_list.back() == before) return;
  if (undo_list.size() >= kLimit) undo_list.erase(undo_list.begin());
  undo_list.push_back(std::move(before));
  redo_list.clear();
}

namespace {

std::optional<Restored> step(std::vector<Snapshot>& from, std::vector<Snapshot>& to,
                             RecordingEdit& edit) {
  if (from.empty()) return std::nullopt;
  Snapshot s = std::move(from.back());
  from.pop_back();
  Snapshot current = edit.snapshot();
  Restored r{first_changed_split(edit.splits, s.splits)};
  edit.restore(std::move(s));
  to.push_back(std::move(current));
  return r;
}

}  // namespace

std::optional<Restored> History::undo(RecordingEdit& edit) {
  return step(undo_list, redo_list, edit);
}
std::optional<Restored> History::redo(RecordingEdit& edit) {
  return step(redo_list, undo_list, edit);
}

std::optional<size_t> first_changed_split(const std::vector<Split>& old,
                                          const std::vector<Split>& restored) {
  if (old == restored || restored.empty()) return std::nullopt;
  const size_t shorter = std::min(old.size(), restored.size());
  size_t d = shorter;
  for (size_t i = 0; i < shorter; ++i) {
    if (!(old[i] == restored[i])) {
      d = i;
      break;
    }
  }
  return std::min(d, restored.size() - 1);
}

}  // namespace korvanta::core
