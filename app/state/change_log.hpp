// Which keys the recent writes of a map cell changed, as their writers name them, so that a reader
// following the whole map (the sidebar's rows) looks at those entries alone instead of comparing
// every entry with what it saw last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "ui/reactive.hpp"

namespace korvanta::state {

// The keys of the latest writes of one cell, each with the cell's write count after it. A write
// that names no key (a folder listed, every export cancelled) leaves a gap in the counts, and a
// reader that saw the cell before the gap compares the whole map.
template <typename Key>
class ChangeLog {
 public:
  static constexpr size_t kLength = 64;  // writes remembered; a reader further behind compares

  // Calls each(key) for the key of every write after count `seen` up to `now`, in write order,
  // and answers true, when each of them was noted; otherwise answers false and calls nothing.
  template <typename F>
  bool each_since(uint64_t seen, uint64_t now, const F& each) const {
    if (now < seen || now - seen > notes_.size()) return false;
    const size_t first = notes_.size() - (now - seen);
    for (size_t i = first; i < notes_.size(); ++i)
      if (notes_[i].first != seen + 1 + (i - first)) return false;
    for (size_t i = first; i < notes_.size(); ++i) each(notes_[i].second);
    return true;
  }

  void note(uint64_t write, Key key) {
    if (notes_.size() == kLength) notes_.pop_front();
    notes_.emplace_back(write, std::move(key));
  }

 private:
  std::deque<std::pair<uint64_t, Key>> notes_;
};

// The map cell's entry under `key` written with fn(Map&), which may change that entry alone, and
// noted in the cell's log.
template <typename Map, typename F>
void write_entry(const ui::Signal<Map>& cell, ChangeLog<typename Map::key_type>& log,
                 const typename Map::key_type& key, F&& fn) {
  log.note(cell.writes() + 1, key);
  cell.update(std::forward<F>(fn));
}

}  // namespace korvanta::state
