// Small writes of the App's cells shared by the commands that forget a recording.
#pragma once

#include <string>

#include "core/cutlist.hpp"
#include "ui/reactive.hpp"

namespace korvanta::state {

// Removes the entry; the cell is written only when it holds one.
template <typename Map, typename Key>
void forget(const ui::Signal<Map>& cell, const Key& key) {
  if (cell.peek().contains(key)) cell.update([&](Map& map) { map.erase(key); });
}

// Removes the recording's cut-list entry; the cell is written only when there is one.
inline void forget(const ui::Signal<core::Cutlist>& cutlist, const std::string& name) {
  if (cutlist.peek().recordings.contains(name))
    cutlist.update([&](core::Cutlist& c) { c.recordings.erase(name); });
}

}  // namespace korvanta::state
