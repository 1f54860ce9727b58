/*
 * Holds the events the layer knows and decides, on the native side, what a listener's static rules
 * say about one event. A name is looked up in a constant table that gives its data type and
 * whether it bubbles. A rule starts in one of the factories, is tested against event data by its
 * kind, and is written as JSON for the page. The test and the JSON describe the same rule, so a
 * change to one kind has to be made in both.
 */
#include "ui/event.hpp"

#include <algorithm>
#include <type_traits>

#include "ui/protocol.hpp"

namespace korvanta::ui {

namespace {

// These are positions in the EventData variant, stored as plain numbers in the table below. The
// assertions stop the build when the variant is reordered, which would otherwise silently pair a
// name with the wrong data type.
constexpr size_t kMouse = 0, kWheel = 1, kKey = 2, kForm = 3, kFocus = 4, kResize = 5, kMedia = 6,
                 kMounted = 7, kScroll = 8;
static_assert(std::is_same_v<std::variant_alternative_t<kMouse, EventData>, MouseEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<kWheel, EventData>, WheelEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<kKey, EventData>, KeyEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<kForm, EventData>, FormEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<kFocus, EventData>, FocusEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<kResize, EventData>, ResizeEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<kMedia, EventData>, MediaEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<kMounted, EventData>, MountedEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<kScroll, EventData>, ScrollEvent>);

// mouseleave, blur, resize, scroll and the media events reach their target alone, as in the DOM.
constexpr EventInfo kEvents[] = {
    {"click", kMouse, true, true},
    {"dblclick", kMouse, true, true},
    {"mousedown", kMouse, true, true},
    {"mousemove", kMouse, true, true},
    {"mouseup", kMouse, true, true},
    {"mouseleave", kMouse, false, true},
    {"wheel", kWheel, true, true},
    {"keydown", kKey, true, true},
    {"input", kForm, true, true},
    {"change", kForm, true, true},
    {"blur", kFocus, false, true},
    {"resize", kResize, false, true},
    {"loadedmetadata", kMedia, false, true},
    {"error", kMedia, false, true},
    {"scroll", kScroll, false, true},
    {"mounted", kMounted, false, false},
};

// For Yes and No the wanted state is compared with the actual one: No with the key up gives false
// == false, which passes, and No with the key down fails.
bool held_ok(Held want, bool held) { return want == Held::Any || (want == Held::Yes) == held; }

}  // namespace

// The logical key and Alt play no part, so a row also matches while Alt is held.
bool KeyRow::matches(const KeyEvent& e) const {
  return code == e.code && held_ok(command, e.modifiers.command()) &&
         held_ok(shift, e.modifiers.has(Modifiers::shift));
}

const EventInfo* find_event(std::string_view name) {
  for (const EventInfo& e : kEvents)
    if (e.name == name) return &e;
  return nullptr;
}

Rule Rule::always() {
  Rule r;
  r.kind_ = Kind::Always;
  return r;
}

Rule Rule::keys(std::vector<std::string> logical_keys) {
  Rule r;
  r.kind_ = Kind::Keys;
  r.keys_ = std::move(logical_keys);
  return r;
}

Rule Rule::key_table(std::vector<KeyRow> rows, bool guard) {
  Rule r;
  r.kind_ = Kind::Table;
  r.rows_ = std::move(rows);
  r.guard_ = guard;
  return r;
}

bool Rule::applies(const EventData& data) const {
  switch (kind_) {
    case Kind::Never:
      return false;
    case Kind::Always:
      return true;
    // get_if yields null for other event data, so a key rule on a click listener is false instead
    // of throwing.
    case Kind::Keys: {
      const auto* k = std::get_if<KeyEvent>(&data);
      return k && std::find(keys_.begin(), keys_.end(), k->key) != keys_.end();
    }
    case Kind::Table: {
      const auto* k = std::get_if<KeyEvent>(&data);
      // The guard is tested before the rows, so a guarded table never holds, whatever its rows
      // say.
      if (!k || guard_) return false;
      return std::any_of(rows_.begin(), rows_.end(),
                         [&](const KeyRow& row) { return row.matches(*k); });
    }
  }
  return false;
}

void Rule::write_json(std::string& out) const {
  switch (kind_) {
    // Nothing is appended here, so a caller that writes a member name first must check never() or
    // the JSON lacks a value.
    case Kind::Never:
      return;
    case Kind::Always:
      out += "true";
      return;
    case Kind::Keys: {
      out += "{\"keys\":[";
      for (size_t i = 0; i < keys_.size(); ++i) {
        if (i) out += ',';
        protocol::write_string(out, keys_[i]);
      }
      out += "]}";
      return;
    }
    case Kind::Table: {
      out += "{\"table\":[";
      for (size_t i = 0; i < rows_.size(); ++i) {
        if (i) out += ',';
        out += '[';
        protocol::write_string(out, rows_[i].code);
        out += ',';
        // The enumerator's number is the wire form: Any is 0, Yes 1, No 2. Reordering Held changes
        // the protocol, and one digit is all that fits.
        out += static_cast<char>('0' + static_cast<int>(rows_[i].command));
        out += ',';
        out += static_cast<char>('0' + static_cast<int>(rows_[i].shift));
        out += ']';
      }
      out += "],\"guard\":";
      out += guard_ ? "true" : "false";
      out += '}';
      return;
    }
  }
}

}  // namespace korvanta::ui
