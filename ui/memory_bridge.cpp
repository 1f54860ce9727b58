/*
 * Plays the page's side of the protocol on recorded text. Outgoing batches are read back for their
 * operations or their ack, and events and replies are built as JSON messages and passed to
 * receive, the same entry that ready and message use. Event numbers come from seq_, which ready
 * resets.
 */
#include "ui/memory_bridge.hpp"

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "ui/protocol.hpp"

namespace korvanta::ui {

namespace {

// The text between the brackets of "ops":[...] in a batch.
std::string_view ops_of(std::string_view batch) {
  // Relies on ops being the last member: 7 skips the key and the opening bracket, and 9 also takes
  // off the closing "]}".
  const size_t start = batch.find("\"ops\":[");
  if (start == std::string_view::npos || batch.size() < start + 9) return {};
  return batch.substr(start + 7, batch.size() - start - 9);
}

}  // namespace

std::string MemoryBridge::take_ops() {
  std::string out = "[";
  for (; taken_ < batches_.size(); ++taken_) {
    const std::string_view ops = ops_of(batches_[taken_]);
    // Batches without operations are skipped, or they would leave stray commas in the array.
    if (ops.empty()) continue;
    if (out.size() > 1) out += ',';
    out += ops;
  }
  out += ']';
  return out;
}

uint64_t MemoryBridge::last_ack() const {
  if (batches_.empty()) return 0;
  // A batch that does not parse, or whose ack is missing or not an unsigned number, also gives 0.
  auto v = protocol::json::parse(batches_.back());
  const protocol::json::Value* ack = v ? v->find("ack") : nullptr;
  return ack && ack->kind() == protocol::json::Value::Kind::Unsigned ? ack->as_u64() : 0;
}

EventPath MemoryBridge::fire(const Dom& dom, uint64_t target, std::string_view name,
                             EventData data) {
  // The path must be worked out before data is moved into the message. Without handlers the method
  // returns early and uses up no sequence number.
  EventPath path = dom.event_path(target, name, data);
  if (path.handlers.empty()) return path;
  protocol::EventMessage m;
  m.seq = ++seq_;
  m.target = target;
  m.name = std::string(name);
  m.data = std::move(data);
  receive(protocol::write_event_message(m));
  return path;
}

void MemoryBridge::reply_rect(uint64_t request, const Rect& r) {
  receive(fmt::format(
      R"({{"type":"reply","req":{},"ok":true,"value":{{"x":{},"y":{},"width":{},"height":{}}}}})",
      request, shortest_text(r.x), shortest_text(r.y), shortest_text(r.width),
      shortest_text(r.height)));
}

void MemoryBridge::reply_eval(uint64_t request, std::string_view json_value) {
  std::string m = fmt::format(R"({{"type":"reply","req":{},"ok":true,"value":)", request);
  // The JSON text travels as a string, so it is quoted once more: 1 is sent as "1".
  protocol::write_string(m, json_value);
  m += '}';
  receive(m);
}

void MemoryBridge::reply_error(uint64_t request, std::string_view message) {
  std::string m = fmt::format(R"({{"type":"reply","req":{},"ok":false,"error":)", request);
  protocol::write_string(m, message);
  m += '}';
  receive(m);
}

}  // namespace korvanta::ui
