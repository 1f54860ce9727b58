/*
 * Runs blocking GETs on a libcurl easy handle and turns curl's callbacks into calls on the
 * caller's Receiver. For each answer the header callback resets and refills the announced length,
 * then the body callback hands every chunk on together with that length. The callbacks share one
 * Transfer on the stack of `get`, where the first reason to stop is kept and later outranks curl's
 * own error code. The text and file variants are Receivers wrapped around the same `get`, one
 * collecting bytes under a cap, the other writing them to a file.
 */
#include "app/downloads/http.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>

#include "core/file.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::http {

namespace {

// It is a long because curl_easy_setopt is variadic and reads a long for this option; a plain int
// would not be converted.
constexpr long kBufferSize = 64 * 1024;

// curl_global_init is not safe to race with other threads' first requests: once per process.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds only A to Z ('A' is 65, plus 32 gives 97, 'a'), so the result does not depend on the
// process locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The line break is stripped too, because curl passes header lines with their ending: " 42\r\n"
// becomes "42". A value of nothing but blanks becomes empty.
std::string_view trim_ows(std::string_view s) {
  const auto ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && ows(s.back())) s.remove_suffix(1);
  return s;
}

// One request's state, shared with curl's callbacks.
struct Transfer {
  // Held by reference, so the Receiver must outlive the transfer; it does because `get` blocks
  // until curl is done.
  const Receiver& receiver;
  // The length announced by the answer whose headers arrive now: every status line (a redirect,
  // an interim 100, the final answer) starts a new answer, so what is left when the body starts
  // belongs to the final one.
  std::optional<uint64_t> length;
  bool length_seen = false;
  // Why a callback stopped the transfer.
  std::optional<Error> stopped;
};

// curl treats any return value other than the number of bytes given as a failure, so lines of no
// interest also return their full size. The data has no terminating zero, hence the view with an
// explicit length.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.length.reset();
    t.length_seen = false;
    return line.size();
  }
  const size_t colon = line.find(':');
  // The first "content-length" of an answer counts, as a header map's lookup would give it.
  if (colon != std::string_view::npos && !t.length_seen &&
      ascii_iequal(line.substr(0, colon), "content-length")) {
    // Set before the value is parsed, so an unusable first value still keeps a later duplicate
    // from taking its place.
    t.length_seen = true;
    t.length = content_length(trim_ows(line.substr(colon + 1)));
  }
  return line.size();
}

// Once a reason is stored it stays: the caller's cancel is not asked again, and "cancelled" cannot
// overwrite an error from the chunk callback.
bool cancelled(Transfer& t) {
  if (t.stopped) return true;
  if (t.receiver.cancel && t.receiver.cancel()) {
    t.stopped = Error("cancelled");
    return true;
  }
  return false;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (cancelled(t)) return CURL_WRITEFUNC_ERROR;
  const size_t n = size * count;
  if (t.receiver.chunk) {
    if (auto r = t.receiver.chunk(std::string_view(data, n), t.length); !r) {
      t.stopped = std::move(r).error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// Called often during a transfer and about once a second while it stalls, so a cancel is seen
// even when no data arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes curl abort the transfer; the reason is already in `stopped` by then.
  return cancelled(*static_cast<Transfer*>(user)) ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

Result<void> get(const std::string& url, const Options& options, const Receiver& receiver) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return Error("cannot start an HTTP request");
  CURL* c = handle.get();
  Transfer t{receiver, std::nullopt, false, std::nullopt};
  // Starts zeroed, so an empty first byte after the transfer means curl wrote no detail and the
  // generic text for the code is used.
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string ca = options.ca_file.string();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would affect the whole process when
  // requests run on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  if (!options.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (options.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_limit));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  }
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // curl leaves progress calls off by default; without this line on_progress would not run and a
  // cancel would wait for the next chunk.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(c);
  // Checked before the code, since curl reports a stopped callback only as a general write or
  // abort error.
  if (t.stopped) return std::move(*t.stopped);
  if (code != CURLE_OK) return Error(errbuf[0] ? errbuf : curl_easy_strerror(code));
  return ok();
}

Result<std::string> get_text(const std::string& url, const Options& options, uint64_t max_bytes) {
  std::string body;
  const Receiver receiver{
      [&](std::string_view bytes, std::optional<uint64_t> length) -> Result<void> {
        // The body never exceeds `max_bytes`, so the subtraction cannot wrap, whereas adding the
        // sizes could. With a limit of 1000 and 900 bytes held, a chunk of 200 fails because 200 >
        // 100. An announced length over the limit fails on the first chunk, before anything is
        // stored.
        if ((length && *length > max_bytes) || bytes.size() > max_bytes - body.size())
          return Error::format("the body is larger than {} bytes", max_bytes);
        body.append(bytes);
        return ok();
      },
      nullptr};
  KORVANTA_TRY(get(url, options, receiver));
  // Checked on the whole body, as a multi-byte character may be split between two chunks.
  if (!utf8_valid(body)) return Error("the body is not valid UTF-8 text");
  return body;
}

Result<void> get_file(const std::string& url, core::File& to, const Options& options,
                      const Receiver& observe) {
  const Receiver receiver{
      [&](std::string_view bytes, std::optional<uint64_t> length) -> Result<void> {
        // Written first, so the observer is not told of bytes that failed to reach the file; a
        // write error returns here and ends the transfer.
        KORVANTA_TRY(
            to.write_all(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
        return observe.chunk ? observe.chunk(bytes, length) : ok();
      },
      observe.cancel};
  return get(url, options, receiver);
}

std::optional<uint64_t> content_length(std::string_view value) {
  uint64_t n = 0;
  if (!parse_unsigned(value, n)) return std::nullopt;
  return n;
}

}  // namespace korvanta::http
