// Blocking HTTPS GETs through libcurl, for the tool installer and the update check.
//
// Every request is https only, on the first hop and on every redirect it follows (at most
// `Options::max_redirects`); the server's certificate and host name are always checked, against
// `Options::ca_file` when one is given, else against the system's trust store; an answer with an
// error status (400 and above) is a failure. Errors carry the client's own one-line text
// ("The requested URL returned error: 404", "Operation too slow. ...") and never the URL: the
// caller adds the context that names it. A request runs wholly on the calling thread, and so do
// its callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/file.hpp"

namespace korvanta::http {

struct Options {
  // Trust anchors in PEM; empty: the system's store. Tests pass the certificate of a loopback
  // host made at test time.
  std::filesystem::path ca_file;
  // The whole request, connection to last byte; 0: no limit.
  std::chrono::milliseconds timeout{0};
  // A transfer that moves fewer than `low_speed_limit` bytes per second for `low_speed_time`
  // fails ("Operation too slow. ..."), so a stalled server cannot hold a caller for ever;
  // a time of 0 turns the check off.
  uint32_t low_speed_limit = 1024;
  std::chrono::seconds low_speed_time{30};
  long max_redirects = 10;
  // Sent as "User-Agent" when not empty.
  std::string user_agent;
};

// What a streamed GET hands to its caller.
struct Receiver {
  // Each chunk of the final answer's body (at most 64 KiB), with the length that answer announced
  // (`content_length` of its "content-length" header; absent without one or with an unusable
  // one). An error stops the transfer and becomes the request's result. Null: the body is
  // dropped.
  std::function<Result<void>(std::string_view bytes, std::optional<uint64_t> length)> chunk;
  // Asked before each chunk and, while the transfer waits for data, about once a second; true
  // stops the request, which then fails with the text "cancelled". Null: never.
  std::function<bool()> cancel;
};

// The largest body `get_text` accepts by default: 10 MiB.
inline constexpr uint64_t kTextLimit = 10 * 1024 * 1024;

// GET `url`, the body streamed to `receiver`.
Result<void> get(const std::string& url, const Options& options, const Receiver& receiver);

// GET `url`, the whole body as text: at most `max_bytes` (also when the answer has no length)
// and well-formed UTF-8, else a failure.
Result<std::string> get_text(const std::string& url, const Options& options,
                             uint64_t max_bytes = kTextLimit);

// GET `url` into `to`, a file open for writing at its position. `observe` sees every chunk after
// it was written and may stop the transfer as in `get`. Any failure, the file's own errors
// included (the system's text: "No space left on device"), leaves what was written for the
// file's owner to remove.
Result<void> get_file(const std::string& url, core::File& to, const Options& options,
                      const Receiver& observe);

// The value of a "content-length" header (surrounding spaces and tabs already removed) as a byte
// count: only visible ASCII, an unsigned 64-bit decimal with an optional leading "+". Absent
// otherwise ("", "+", "-1", "1 2", an overflow).
std::optional<uint64_t> content_length(std::string_view value);

}  // namespace korvanta::http
