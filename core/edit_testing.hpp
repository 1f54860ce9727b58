// Splits as the tests of the edits and of the undo history write them (edit_test.cpp,
// history_test.cpp): C and S for the two states, split() for a split with its track's metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/edit.hpp"

namespace korvanta::core::edit_testing {

inline constexpr auto C = SplitState::Confirmed;
inline constexpr auto S = SplitState::Suggested;

inline Split split(uint64_t at, SplitState state = S, std::string title = "", bool drop = false) {
  return Split{at, state, std::nullopt, TrackMeta{std::move(title), drop}};
}

}  // namespace korvanta::core::edit_testing
