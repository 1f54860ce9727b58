/*
 * Turns tree changes into JSON for the page, and the page's JSON into typed messages. PatchWriter
 * holds one string of comma-separated op arrays without outer brackets, so writers can be joined
 * and batch() can wrap the result last. In the other direction, parse_page_message is strict about
 * the envelope (type, whole-number ids, a known event name) but lenient about event data, where
 * each field has a default. write_event_message writes the form that event_data reads, so the
 * field names in the two must change together.
 */
#include "ui/protocol.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::ui::protocol {

void write_string(std::string& out, std::string_view text) {
  // `out` may already hold other text, such as earlier operations; the search below starts here so
  // that it touches just what this call appends.
  const size_t start = out.size();
  if (utf8_valid(text))
    json::append_quoted(out, text);
  else
    json::append_quoted(out, utf8_lossy(text));
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; in valid UTF-8, E2 always starts a sequence.
  for (size_t i = out.find('\xE2', start); i != std::string::npos; i = out.find('\xE2', i + 1)) {
    // Other sequences that start with E2 stay as they are: the euro sign, E2 82 AC, fails the test
    // of the second byte. After a replacement, i is at the backslash of a six-character escape, so
    // searching on from i + 1 misses nothing.
    if (i + 2 < out.size() && out[i + 1] == '\x80' &&
        (out[i + 2] == '\xA8' || out[i + 2] == '\xA9'))
      out.replace(i, 3, out[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
  }
}

std::string_view prop_name(Prop p) {
  switch (p) {
    case Prop::Value:
      return "value";
    case Prop::Selected:
      return "selected";
    case Prop::Muted:
      return "muted";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new enumerator has no case.
  return "value";
}

namespace {

// Already JSON text.
struct Raw {
  // Borrowed: the text must outlive the op() call that writes it.
  std::string_view json;
};

void put(std::string& out, uint64_t n) { fmt::format_to(std::back_inserter(out), "{}", n); }
void put(std::string& out, std::string_view s) { write_string(out, s); }
// Pass text as a string_view, not as a bare literal: a char pointer converts to bool in preference
// to string_view, so this overload would be chosen and write true.
void put(std::string& out, bool b) { out += b ? "true" : "false"; }
void put(std::string& out, Raw r) { out += r.json; }
void put(std::string& out, std::optional<uint64_t> n) {
  if (n)
    put(out, *n);
  else
    out += "null";
}

}  // namespace

// Appends one operation, with the arguments in the order given: insert(1, 5, nullopt) adds
// ["insert",1,5,null], after a comma if an operation precedes it. The overloads of put() choose
// the JSON form from each argument's type. `name` is written without escaping, so it has to be a
// plain literal.
template <typename... Args>
void PatchWriter::op(std::string_view name, const Args&... args) {
  if (!ops_.empty()) ops_ += ',';
  ops_ += "[\"";
  ops_ += name;
  ops_ += '"';
  ((ops_ += ',', put(ops_, args)), ...);
  ops_ += ']';
}

void PatchWriter::create(uint64_t id, std::string_view tag, bool svg) {
  op(svg ? "create_svg" : "create", id, tag);
}
void PatchWriter::text(uint64_t id, std::string_view t) { op("text", id, t); }
void PatchWriter::placeholder(uint64_t id) { op("placeholder", id); }
void PatchWriter::insert(uint64_t parent, uint64_t id, std::optional<uint64_t> before) {
  op("insert", parent, id, before);
}
void PatchWriter::remove(uint64_t id) { op("remove", id); }
void PatchWriter::attr(uint64_t id, std::string_view name, std::string_view value) {
  op("attr", id, name, value);
}
void PatchWriter::unattr(uint64_t id, std::string_view name) { op("unattr", id, name); }
void PatchWriter::prop(uint64_t id, const Property& p) {
  if (p.prop == Prop::Value)
    op("prop", id, prop_name(p.prop), std::string_view(p.text));
  else
    op("prop", id, prop_name(p.prop), p.flag);
}
void PatchWriter::set_text(uint64_t id, std::string_view t) { op("set_text", id, t); }

void PatchWriter::listen(uint64_t id, std::string_view event, const Rules& rules) {
  std::string r = "{";
  if (!rules.prevent_default.never()) {
    r += "\"prevent\":";
    rules.prevent_default.write_json(r);
  }
  if (!rules.stop_propagation.never()) {
    // More than the opening brace means that "prevent" was written, so a comma is due. Rules that
    // never apply are left out, and a listener with neither sends {}.
    if (r.size() > 1) r += ',';
    r += "\"stop\":";
    rules.stop_propagation.write_json(r);
  }
  r += '}';
  // Raw, because r is JSON already; as a string it would be quoted and escaped.
  op("listen", id, event, Raw{r});
}

void PatchWriter::unlisten(uint64_t id, std::string_view event) { op("unlisten", id, event); }
void PatchWriter::focus(uint64_t id) { op("focus", id); }
void PatchWriter::rect(uint64_t request, uint64_t id) { op("rect", request, id); }
void PatchWriter::eval(uint64_t request, std::string_view script) { op("eval", request, script); }
void PatchWriter::reset() { op("reset"); }

void PatchWriter::append(const PatchWriter& other) {
  // Without this check, joining an empty writer would leave a trailing comma and make the batch
  // invalid JSON.
  if (other.ops_.empty()) return;
  if (!ops_.empty()) ops_ += ',';
  ops_ += other.ops_;
}

// Leaves the collected operations in place; the caller clears the writer before the next batch.
std::string PatchWriter::batch(uint64_t ack) const {
  std::string out;
  // The wrapper takes 17 characters plus the digits of ack, so 32 is enough for 15 digits; a
  // longer number merely lets the string grow.
  out.reserve(ops_.size() + 32);
  fmt::format_to(std::back_inserter(out), "{{\"ack\":{},\"ops\":[", ack);
  out += ops_;
  out += "]}";
  return out;
}

// --- messages from the page ---------------------------------------------------------------------

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A whole number in 0 .. 2^53 (what a script counts exactly); a script may write a whole
// number with an exponent, which reads as a float.
bool whole_number(const json::Value* v, uint64_t& out) {
  if (!v) return false;
  if (v->kind() == json::Value::Kind::Unsigned) {
    out = v->as_u64();
    return true;
  }
  if (v->kind() != json::Value::Kind::Float) return false;
  const double d = v->as_f64();
  // Written as !(d >= 0) so that NaN is refused along with negative numbers. The trip through an
  // integer catches fractions: 1.2e1 comes back as 12 and passes, 1.5 cannot come back equal.
  if (!(d >= 0) || d > 9007199254740992.0 || d != static_cast<double>(sat_u64(d))) return false;
  out = sat_u64(d);
  return true;
}

double number_field(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  if (!v) return 0;
  // Null has to be told apart from a missing or mistyped field, which reads as 0.
  if (v->is_null()) return kNaN;
  return v->is_number() ? v->number() : 0;
}

uint32_t bits_field(const json::Value& data, std::string_view key) {
  uint64_t n = 0;
  if (!whole_number(data.find(key), n)) return 0;
  // Keeps the low 32 bits: 4294967297 (2^32 + 1) reads as 1.
  return static_cast<uint32_t>(n & 0xFFFFFFFFu);
}

std::string string_field(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// The case numbers must agree with data_index in the event table. A wrong pairing would build
// another alternative of EventData, and the wrapper made by Node::on would then skip the handler
// without a word. Numbers not listed give an empty MediaEvent.
EventData event_data(size_t index, const json::Value& d) {
  switch (index) {
    case 0:
      return MouseEvent{number_field(d, "x"), number_field(d, "y"), bits_field(d, "buttons"),
                        Modifiers{bits_field(d, "mods")}};
    case 1:
      return WheelEvent{number_field(d, "dx"), number_field(d, "dy"),
                        Modifiers{bits_field(d, "mods")}};
    case 2:
      return KeyEvent{string_field(d, "key"), string_field(d, "code"),
                      Modifiers{bits_field(d, "mods")}};
    case 3:
      return FormEvent{string_field(d, "value")};
    case 4:
      return FocusEvent{};
    case 5:
      return ResizeEvent{number_field(d, "width"), number_field(d, "height")};
    case 8:
      return ScrollEvent{number_field(d, "top"), number_field(d, "height")};
    default:
      return MediaEvent{};
  }
}

// The strict counterpart of the field readers above: a missing or mistyped number is an error,
// because a default would pass for a real id or sequence number.
Result<uint64_t> index_field(const json::Value& m, std::string_view key) {
  uint64_t n = 0;
  if (!whole_number(m.find(key), n)) return Error::format("\"{}\" is not a whole number", key);
  return n;
}

}  // namespace

Result<PageMessage> parse_page_message(std::string_view text) {
  json::Value m = KORVANTA_TRY_CTX(json::parse(text), "reading a message from the page");
  const json::Value* type = m.find("type");
  if (!type) return Error("a message from the page has no type");
  // A type that is not a string becomes empty and is reported at the end as an unknown message
  // type.
  const std::string t = type->is_string() ? type->as_string() : std::string();
  if (t == "ready") return PageMessage(ReadyMessage{});
  if (t == "event") {
    EventMessage e;
    e.seq = KORVANTA_TRY(index_field(m, "seq"));
    e.target = KORVANTA_TRY(index_field(m, "target"));
    e.name = string_field(m, "name");
    const EventInfo* info = find_event(e.name);
    // Names that this layer raises itself, such as "mounted", are refused with the same error as
    // unknown ones.
    if (!info || !info->from_page) return Error::format("unknown event \"{}\"", e.name);
    const json::Value* data = m.find("data");
    // Without data an empty Value stands in, so the same readers supply the defaults.
    e.data = event_data(info->data_index, data ? *data : json::Value());
    return PageMessage(std::move(e));
  }
  if (t == "reply") {
    ReplyMessage r;
    r.request = KORVANTA_TRY(index_field(m, "req"));
    const json::Value* ok = m.find("ok");
    // Only a literal true counts as success; a missing or mistyped "ok" makes the reply a failure.
    r.ok = ok && ok->is_bool() && ok->as_bool();
    if (const json::Value* v = m.find("value")) r.value = *v;
    r.error = string_field(m, "error");
    return PageMessage(std::move(r));
  }
  return Error::format("unknown message type \"{}\"", t);
}

namespace {

// JSON has no NaN or infinity, so both are written as null. number_field reads null as NaN, which
// means that an infinity does not survive the round trip.
void write_number(std::string& out, double v) {
  if (std::isfinite(v))
    out += shortest_text(v);
  else
    out += "null";
}

}  // namespace

std::string write_event_message(const EventMessage& m) {
  std::string out =
      fmt::format("{{\"type\":\"event\",\"seq\":{},\"target\":{},\"name\":", m.seq, m.target);
  write_string(out, m.name);
  out += ",\"data\":{";
  // The caller says which field is first, since only that one goes without a leading comma.
  const auto field = [&](std::string_view key, bool first) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
  };
  // Alternatives without a branch, such as FocusEvent, write no fields and leave "data" as {}.
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, MouseEvent>) {
          field("x", true);
          write_number(out, d.client_x);
          field("y", false);
          write_number(out, d.client_y);
          field("buttons", false);
          out += std::to_string(d.buttons);
          field("mods", false);
          out += std::to_string(d.modifiers.bits);
        } else if constexpr (std::is_same_v<D, WheelEvent>) {
          field("dx", true);
          write_number(out, d.delta_x);
          field("dy", false);
          write_number(out, d.delta_y);
          field("mods", false);
          out += std::to_string(d.modifiers.bits);
        } else if constexpr (std::is_same_v<D, KeyEvent>) {
          field("key", true);
          write_string(out, d.key);
          field("code", false);
          write_string(out, d.code);
          field("mods", false);
          out += std::to_string(d.modifiers.bits);
        } else if constexpr (std::is_same_v<D, FormEvent>) {
          field("value", true);
          write_string(out, d.value);
        } else if constexpr (std::is_same_v<D, ResizeEvent>) {
          field("width", true);
          write_number(out, d.width);
          field("height", false);
          write_number(out, d.height);
        } else if constexpr (std::is_same_v<D, ScrollEvent>) {
          field("top", true);
          write_number(out, d.top);
          field("height", false);
          write_number(out, d.height);
        }
      },
      m.data);
  // Not a format string, so these are two real braces: one closes "data", the other the message.
  out += "}}";
  return out;
}

}  // namespace korvanta::ui::protocol
