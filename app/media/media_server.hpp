// The local media server: the web view cannot open files by path, so the application serves the
// recordings it previews itself, by unguessable tokens.
//
// - A process-wide registry maps tokens to file paths. `register_` adds a file and gives its
//   media URL, "http://127.0.0.1:{port}/{token}.{ext}"; `unregister` takes that URL back.
// - A small HTTP/1.1 server on 127.0.0.1 (and nowhere else), at a port the system picks, serves
//   each registered file by its token with byte ranges: GET and HEAD, persistent connections,
//   pipelined requests answered in order. The answers are fixed texts (see media_server.cpp);
//   every file is "video/mp4" and nothing is cached. A request that asks for its connection to
//   end ("Connection: close", or HTTP/1.0 without "Connection: keep-alive") gets its answer with
//   "Connection: close" as its last header line, and the connection is closed after it.
// - The page's "media" route (`kAssetRoute`, ui/bridge.hpp) reaches the same registry without a
//   socket: `serve_asset` answers one request with at most 4 MiB, always as a part (206).
//
// The server starts once per process, the first time any of `register_`, `unregister`,
// `serve_asset` (or `answer_asset`) runs, and lives until the process ends; when it cannot start
// (no listener, no thread) it stays absent for the run: `register_` gives nothing and the route
// answers 404. Its threads: the accept loop "korvanta-media", one "korvanta-http" per connection
// and one "korvanta-asset" per route request; none is joined.
//
// Hardening: a request line or header line is at most 8192 bytes (its line feed included) and a
// request has at most 100 header lines, or the connection is closed without an answer; so is a
// connection whose request head is not complete by its deadline (`Limits::head_deadline`), or
// that sends nothing for the idle time-out; one that takes no data of an answer for the send
// time-out is closed; at most `max_connections` are served at once: a newcomer at the cap closes
// the connection that has made no progress (no byte received or sent) for the longest time, once
// that is longer than `Limits::progress_grace`, so that one sending its head or taking its
// answer keeps its place while one stalled in a send goes like an idle one, and it waits while
// none has stalled that long; a failed accept is retried after a pause, and a
// connection whose thread cannot start is closed while the loop goes on; a file that ends before
// the promised length closes the connection; sockets never raise SIGPIPE and are never
// inherited by child processes; tokens come from the system's random source.
//
// Where it weakens: newcomers at the cap are let in in the order they are accepted, each closing
// one idle connection, so a flood of connections that reconnect as soon as they are closed and
// then stay idle delays every other request by its place in the accept queue, up to about
// flood / max_connections times `Limits::progress_grace` (with the defaults N / 128 s; 500 such
// connections were measured at about 3 s a request). Only programs of this machine can reach
// the server.
//
// Every function is safe to call from any thread; one mutex guards the registry and is held only
// to insert, remove, or look up and copy a path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ui/bridge.hpp"

namespace korvanta::media_server {

// --- registry -----------------------------------------------------------------------------------

// Registers a file under a fresh token and returns its media URL; absent when the server is
// absent (or the system gives no random bytes). The extension of the URL is the file's own,
// letter case kept, or "mp4" when the file has none or it is not UTF-8. The same path registered
// twice gets two tokens, each valid until it is unregistered.
std::optional<std::string> register_(const std::filesystem::path& path);

// Removes the registration whose token `token_of` finds in `url`; nothing when there is none.
void unregister(std::string_view url);

// The token in a media URL, an asset path or a request target: the text after the last "/" (all
// of it when there is none), cut before the first "?" or ".".
std::string token_of(std::string_view text);

// 64 random bits from getrandom(2), one half of a token; absent only when the system's random
// source fails.
std::optional<uint64_t> random_u64();

// "video/mp4", whatever the path.
std::string_view content_type(const std::filesystem::path& path);

// --- byte ranges --------------------------------------------------------------------------------

// Inclusive byte positions.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The part of a file of `length` bytes that a Range header value asks for; absent when it cannot
// be served (then the answer is 416). No header means the whole file; an empty file is never
// served. Only "bytes=" and the first range of a list count: "bytes=5-", "bytes=5-9" (an end
// past the file is cut to it), "bytes=-9" (the last 9 bytes, or all of a shorter file), with
// white space allowed around the numbers and an optional "+" before them.
std::optional<ByteRange> parse_range(std::optional<std::string_view> range, uint64_t length);

// --- the HTTP request reader --------------------------------------------------------------------

// The head of one request, as far as the server reads it.
struct Request {
  std::string method;  // the first word of the request line ("" when missing)
  std::string target;  // the second
  // The value of the last header line named "range" (any letter case), trimmed.
  std::optional<std::string> range;
  // The connection ends after the answer: a "close" in the comma-separated tokens of the
  // Connection lines (any letter case), or a request line of "HTTP/1.0" without "keep-alive"
  // there.
  bool close = false;
  friend bool operator==(const Request&, const Request&) = default;
};

// The time a request head may take, from its first byte (or from the end of the previous answer
// when its first bytes came while that was sent). A browser sends a head in one piece and on the
// loopback interface it arrives at once; a head still incomplete after a few seconds comes from a
// client that holds a connection by sending slowly, which would otherwise keep it for as long as
// each byte came within the idle time-out.
inline constexpr std::chrono::milliseconds kHeadDeadline{5'000};

// Reads request heads from a connection's bytes as they arrive; a pure state machine, so that
// it can be fed any split of a byte stream, and the time of each piece. Lines end with a line
// feed; the head ends with a line that is empty after trailing white space; a request body is
// never read (its bytes would count as the next request). Once refused it stays refused.
class RequestReader {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxLine = 8192;  // bytes of one line, its line feed included
  static constexpr size_t kMaxHeaders = 100;

  enum class Step {
    need_more,  // push more bytes (an end of stream now closes without an answer)
    request,    // one head is complete
    refused,    // a line too long or not UTF-8, or too many header lines: close, no answer
    late,       // bytes of a head came after its deadline: close, no answer
  };

  explicit RequestReader(std::chrono::milliseconds head_deadline = kHeadDeadline)
      : head_deadline_(head_deadline) {}

  // Bytes that arrived at `now`. The first byte of a head starts its deadline; a piece pushed
  // after the deadline of the head that it continues makes the reader refuse it as late.
  void push(std::string_view bytes, Clock::time_point now);
  // Parses as far as the pushed bytes go; on `request`, `out` holds the head and the bytes after
  // it stay for the next call.
  Step next(Request& out);
  // The answer to the last request ended at `now`: the deadline of a head whose first bytes
  // came before runs from now.
  void answered(Clock::time_point now);
  // When the head begun must be complete: what a connection waits for; none while no byte of a
  // head has come.
  std::optional<Clock::time_point> deadline() const;
  // Pushed bytes not yet consumed.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  Step refuse(Step why);

  std::string buffer_;
  size_t start_ = 0;    // the first byte not consumed
  size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
  bool in_head_ = false;
  size_t headers_ = 0;
  Request current_;
  bool http_1_0_ = false;        // the current head's request line says HTTP/1.0
  bool keep_alive_ = false;      // and its Connection lines "keep-alive"
  std::optional<Step> refused_;  // refused or late, for good
  std::chrono::milliseconds head_deadline_;
  std::optional<Clock::time_point> head_started_;  // the current head's deadline runs from here
};

// --- limits -------------------------------------------------------------------------------------

struct Limits {
  std::chrono::milliseconds idle_timeout{60'000};  // nothing received for this long: close
  // No data of an answer taken for this long, however the answer is split into system calls:
  // close.
  std::chrono::milliseconds send_timeout{60'000};
  size_t max_connections = 64;                             // served at once
  std::chrono::milliseconds head_deadline{kHeadDeadline};  // a request head takes longer: close
  // How long a connection must have moved no byte before a newcomer at the cap may close it: long
  // enough for a thread that is late to run to read a head that has come, short enough to be the
  // longest a newcomer waits when connections that stall fill the cap.
  std::chrono::milliseconds progress_grace{500};
};

// The limits apply to connections accepted from now on; a new connection cap and grace time
// apply at once.
void set_limits(const Limits& limits);
Limits limits();

// Waits until the server holds `held` connections, `idle` of which have made no progress for the
// grace time (so that a newcomer at the cap may close them), or until `limit` passes; whether it
// came to pass. For tests, which need to know which connection has stalled the longest before a
// newcomer comes, and that no connection is left from before.
bool wait_for_connections(size_t held, size_t idle, std::chrono::milliseconds limit);

// --- the page's "media" route -------------------------------------------------------------------

inline constexpr std::string_view kAssetRoute = "media";

// Answers one request of the route from the registry, with blocking file reads: 206 with
// "content-type", "accept-ranges", "content-range" and "content-length" in this order and at
// most 4 MiB of the file (a request without a Range header gets the first 4 MiB); 404 when the
// server is absent, the token is not registered or the file cannot be opened; 416 with
// "content-range" "bytes */{length}" when the range cannot be served (an empty file always);
// 500 when the file's length cannot be read or the file is shorter than it said. Only the path
// and the first Range header count, and that header only when it is visible ASCII text.
ui::RouteAnswer serve_asset(const ui::RouteRequest& request);
constexpr uint64_t kMaxAssetPart = 4'194'304;

// `serve_asset`, then the answer to `respond`.
void answer_asset(const ui::RouteRequest& request, const ui::RouteResponder& respond);

// The handler to register under `kAssetRoute`: it starts a thread "korvanta-asset" per request
// that runs `answer_asset`, and returns at once (a thread that cannot start answers 500).
ui::RouteHandler asset_route();

}  // namespace korvanta::media_server
