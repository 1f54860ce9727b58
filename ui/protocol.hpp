// The messages between this layer and the page script: patch batches that go to the page and
// the events, replies and ready signals that come back. docs/ui-protocol.md is the reference
// for both directions; keep it in step with this file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/json.hpp"
#include "ui/event.hpp"
#include "ui/node.hpp"

namespace korvanta::ui::protocol {

namespace json = core::json;

// Appends `text` as a quoted JSON string that is also a valid script literal: invalid UTF-8
// becomes U+FFFD (a WebSocket text frame must be UTF-8), and U+2028 and U+2029 are escaped as
// well as the control characters, because the desktop bridge hands each batch to the page as
// script source.
void write_string(std::string& out, std::string_view text);

// The JSON name of a DOM property.
std::string_view prop_name(Prop p);

// Collects the operations of one batch as compact JSON.
class PatchWriter {
 public:
  void create(uint64_t id, std::string_view tag, bool svg);
  void text(uint64_t id, std::string_view text);
  void placeholder(uint64_t id);
  // before: the sibling to insert before; none appends.
  void insert(uint64_t parent, uint64_t id, std::optional<uint64_t> before);
  void remove(uint64_t id);
  void attr(uint64_t id, std::string_view name, std::string_view value);
  void unattr(uint64_t id, std::string_view name);
  void prop(uint64_t id, const Property& p);
  void set_text(uint64_t id, std::string_view text);
  void listen(uint64_t id, std::string_view event, const Rules& rules);
  void unlisten(uint64_t id, std::string_view event);
  void focus(uint64_t id);
  void rect(uint64_t request, uint64_t id);
  // request 0: no answer wanted.
  void eval(uint64_t request, std::string_view script);
  void reset();

  void append(const PatchWriter& other);
  bool empty() const { return ops_.empty(); }
  void clear() { ops_.clear(); }
  size_t size() const { return ops_.size(); }
  // {"ack":N,"ops":[...]}: N is the sequence number of the last event handled before the batch.
  std::string batch(uint64_t ack) const;

 private:
  template <typename... Args>
  void op(std::string_view name, const Args&... args);
  std::string ops_;
};

// {"type":"ready"}: the page has loaded and holds nothing yet.
struct ReadyMessage {};

// {"type":"event","seq":N,"target":ID,"name":"click","data":{...}}
struct EventMessage {
  uint64_t seq = 0;
  uint64_t target = 0;
  std::string name;
  EventData data;
};

// {"type":"reply","req":N,"ok":true,"value":...} or
// {"type":"reply","req":N,"ok":false,"error":"..."}
struct ReplyMessage {
  uint64_t request = 0;
  bool ok = false;
  json::Value value;
  std::string error;
};

using PageMessage = std::variant<ReadyMessage, EventMessage, ReplyMessage>;

// Parses one message from the page. An event of an unknown name, or a message of an unknown
// type, is an error; missing or mistyped data fields take their defaults (numbers that the page
// sent as null, which is how a script writes NaN, are NaN).
Result<PageMessage> parse_page_message(std::string_view text);

// The JSON form of an event message, as the page writes it (for bridges that stand in for it).
std::string write_event_message(const EventMessage& m);

}  // namespace korvanta::ui::protocol
