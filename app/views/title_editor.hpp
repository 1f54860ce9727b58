// The inline title input that takes a track row's title cell while `App.editing_title` names it:
// Enter, Tab, Shift+Tab and losing the focus store the typed title, Tab offers the row's label
// for a blank input, Escape closes without saving. Enter and Tab walk on to the next row (Shift+Tab
// to the previous one), whose fresh editor takes the focus.
#pragma once

#include <cstdint>
#include <string>

#include "ui/node.hpp"

namespace korvanta::views {

struct TitleEditorProps {
  uint64_t index = 0;      // the part index (0 = the head part)
  uint64_t count = 0;      // the number of rows in the track list
  std::string title;       // the stored title, untrimmed; empty when it has none
  std::string suggestion;  // the row's label: what Tab takes into a blank input
  friend bool operator==(const TitleEditorProps&, const TitleEditorProps&) = default;
};

// The typed text and the suggestion are the first render's props: later props change only the
// placeholder, so a re-render never throws away what is being typed.
ui::Node TitleEditor(const TitleEditorProps& props);

}  // namespace korvanta::views
