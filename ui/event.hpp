// Events: the typed data that handlers receive, the names they are attached under, and the
// static rules that decide prevent-default and stop-propagation in the page.
//
// A handler is a closure that runs on the user-interface thread after the page has reported the
// event, so it cannot decide anything about the event's default action or its propagation. Those
// decisions are rules attached with the listener and sent to the page, which applies them at
// once while it walks the handler chain (see `Dom::event_path` and docs/ui-protocol.md):
//
//   Rule::always()                   every event of that listener
//   Rule::keys({"Tab"})              key presses whose logical key is listed
//   Rule::key_table(rows, guard)     key presses whose physical code and modifiers match a row,
//                                    unless the guard is set (a dialog owns the keyboard)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/page.hpp"

namespace korvanta::ui {

// The modifier keys held during an event, as a bit set.
struct Modifiers {
  static constexpr uint32_t alt = 0x1;
  static constexpr uint32_t control = 0x8;
  static constexpr uint32_t meta = 0x40;
  static constexpr uint32_t shift = 0x200;

  uint32_t bits = 0;

  bool has(uint32_t mask) const { return (bits & mask) != 0; }
  // Control or Meta: the command key on every platform.
  bool command() const { return has(control | meta); }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// click, dblclick, mousedown, mousemove, mouseup, mouseleave. Coordinates are CSS pixels of the
// page's client area; `buttons` is the set of buttons held (1 primary, 2 secondary, 4 middle).
struct MouseEvent {
  double client_x = 0;
  double client_y = 0;
  uint32_t buttons = 0;
  Modifiers modifiers;
  bool primary_held() const { return (buttons & 1) != 0; }
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// wheel: the deltas in whatever unit the web view reports; not-a-number when it sent none.
struct WheelEvent {
  double delta_x = 0;
  double delta_y = 0;
  Modifiers modifiers;
  friend bool operator==(const WheelEvent&, const WheelEvent&) = default;
};

// keydown: the logical key ("Enter", "a", "Tab") and the physical code ("KeyA", "Space").
struct KeyEvent {
  std::string key;
  std::string code;
  Modifiers modifiers;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// input and change: the control's value after the event.
struct FormEvent {
  std::string value;
  friend bool operator==(const FormEvent&, const FormEvent&) = default;
};

// blur.
struct FocusEvent {
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

// resize: the element's new content box in CSS pixels.
struct ResizeEvent {
  double width = 0;
  double height = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// Media element events (loadedmetadata, error); they carry no data.
struct MediaEvent {
  friend bool operator==(const MediaEvent&, const MediaEvent&) = default;
};

// scroll: where the element's content is scrolled to and how much of it shows, in CSS pixels
// (scrollTop and clientHeight).
struct ScrollEvent {
  double top = 0;
  double height = 0;
  friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

// mounted: raised by this layer, not by the page, in the flush that creates the element (and
// again when a reloaded page gets the tree anew); operations on the element follow its creation.
struct MountedEvent {
  MountedElement element;
  friend bool operator==(const MountedEvent&, const MountedEvent&) = default;
};

using EventData = std::variant<MouseEvent, WheelEvent, KeyEvent, FormEvent, FocusEvent, ResizeEvent,
                               MediaEvent, MountedEvent, ScrollEvent>;

// An event name with the type of data its handlers receive.
template <typename Data>
struct EventType {
  std::string_view name;
};

namespace events {
inline constexpr EventType<MouseEvent> click{"click"};
inline constexpr EventType<MouseEvent> dblclick{"dblclick"};
inline constexpr EventType<MouseEvent> mousedown{"mousedown"};
inline constexpr EventType<MouseEvent> mousemove{"mousemove"};
inline constexpr EventType<MouseEvent> mouseup{"mouseup"};
inline constexpr EventType<MouseEvent> mouseleave{"mouseleave"};
inline constexpr EventType<WheelEvent> wheel{"wheel"};
inline constexpr EventType<KeyEvent> keydown{"keydown"};
inline constexpr EventType<FormEvent> input{"input"};
inline constexpr EventType<FormEvent> change{"change"};
inline constexpr EventType<FocusEvent> blur{"blur"};
inline constexpr EventType<ResizeEvent> resize{"resize"};
inline constexpr EventType<MediaEvent> loadedmetadata{"loadedmetadata"};
inline constexpr EventType<MediaEvent> error{"error"};
inline constexpr EventType<MountedEvent> mounted{"mounted"};
inline constexpr EventType<ScrollEvent> scroll{"scroll"};
}  // namespace events

// What the page must know of an event name: which data it reads and whether the event travels
// up from the target (bubbles) or reaches the target alone.
struct EventInfo {
  std::string_view name;
  size_t data_index;  // the EventData alternative
  bool bubbles;
  bool from_page;  // false for "mounted", which the page never reports
};
// The entry for a name; null for a name this layer does not know.
const EventInfo* find_event(std::string_view name);

// Whether a modifier must be held for a key-table row to match.
enum class Held : uint8_t { Any, Yes, No };

// One row of a key table: a physical key code and conditions on the command key (Control or
// Meta) and on Shift.
struct KeyRow {
  std::string code;
  Held command = Held::Any;
  Held shift = Held::Any;
  // Whether a key press meets the row: the same test the page applies, so a handler that
  // dispatches by the rows it sent agrees with the prevent rule.
  bool matches(const KeyEvent& e) const;
  friend bool operator==(const KeyRow&, const KeyRow&) = default;
};

class Rule {
 public:
  Rule() = default;  // never
  static Rule always();
  static Rule keys(std::vector<std::string> logical_keys);
  static Rule key_table(std::vector<KeyRow> rows, bool guard);

  bool never() const { return kind_ == Kind::Never; }
  // Whether the rule holds for an event with this data.
  bool applies(const EventData& data) const;
  // The rule's JSON form (docs/ui-protocol.md); nothing for a rule that never holds.
  void write_json(std::string& out) const;

  friend bool operator==(const Rule&, const Rule&) = default;

 private:
  enum class Kind : uint8_t { Never, Always, Keys, Table };
  Kind kind_ = Kind::Never;
  bool guard_ = false;
  std::vector<std::string> keys_;
  std::vector<KeyRow> rows_;
};

struct Rules {
  Rule prevent_default = {};
  Rule stop_propagation = {};
  friend bool operator==(const Rules&, const Rules&) = default;
};

}  // namespace korvanta::ui
