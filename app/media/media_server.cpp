#include "app/media/media_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "platform/thread.hpp"

namespace korvanta::media_server {

namespace fs = std::filesystem;

// --- the process-wide server ----------------------------------------------------------------------

// The registry and the port. Made once and never freed: the detached threads may use it until
// the process ends, after static destructors would have run.
struct MediaServer {
  std::mutex mutex;  // guards `registry`, and nothing else
  std::map<std::string, fs::path, std::less<>> registry;
  uint16_t port = 0;
};

using Clock = std::chrono::steady_clock;

// When bytes last moved on a connection, either way: its accept, then every receive and every
// send that moved any. Marked without a lock, by the accept loop before the connection's thread
// starts and then by that thread alone; read under the connections' mutex by a newcomer looking
// for room, which needs no more than a recent value.
class Progress {
 public:
  void mark(Clock::time_point now) {
    at_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }
  Clock::time_point at() const {
    return Clock::time_point(Clock::duration(at_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<Clock::rep> at_{};
};

// The connections being served, and the limits; apart from the registry, so that counting
// connections never waits for a lookup. Never freed, like the server.
struct Connections {
  struct Slot {
    int socket = -1;  // open while the slot exists: only its own thread closes it, after removal
    bool closing = false;  // shut down to make room for a newcomer; its thread is ending
    Progress progress;
  };
  std::mutex mutex;
  // A connection ended, or the limits changed. Progress is not told: it only puts off the time
  // at which a connection may be closed, and the waiting newcomer wakes then to look again.
  std::condition_variable changed;
  // --- protected by mutex
  std::map<uint64_t, Slot> slots;  // by the order of their accept; a slot never moves
  uint64_t next_id = 0;
  size_t closing_slots = 0;  // slots whose `closing` is set
  Limits limits;
};

Connections& connections() {
  static Connections* c = new Connections();
  return *c;
}

namespace {

constexpr std::chrono::milliseconds kAcceptBackoff{100};

// Answers of the HTTP server.
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

std::string unsatisfiable(uint64_t length) {
  return fmt::format(
      "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\nContent-Length: "
      "0\r\n\r\n",
      length);
}

// An answer's head for a connection that ends after it: "Connection: close" as its last line.
std::string closing_head(std::string_view head) {
  head.remove_suffix(2);  // the empty line that ends the head
  return fmt::format("{}Connection: close\r\n\r\n", head);
}

std::string served_head(bool partial, ByteRange r, uint64_t length, std::string_view type) {
  const std::string status =
      partial ? fmt::format("206 Partial Content\r\nContent-Range: bytes {}-{}/{}", r.first, r.last,
                            length)
              : std::string("200 OK");
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\n\r\n",
      status, type, r.last - r.first + 1);
}

using core::Fd;

// A registered file opened for one answer. A path that is not a regular file counts as one that
// cannot be opened: a FIFO would block the open, a device never ends.
struct OpenFile {
  enum class State { opened, not_found, no_length } state = State::not_found;
  Fd fd;
  uint64_t length = 0;
};

OpenFile open_file(const fs::path& path) {
  OpenFile f;
  f.fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!f.fd) return f;
  struct stat st {};
  if (::fstat(f.fd.get(), &st) != 0) {
    f.state = OpenFile::State::no_length;
    return f;
  }
  if (!S_ISREG(st.st_mode)) return f;
  f.state = OpenFile::State::opened;
  f.length = static_cast<uint64_t>(st.st_size);
  return f;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The next word of a text split at white space, from `pos`; "" when none is left.
std::string_view next_word(std::string_view text, size_t& pos) {
  const auto space_at = [&](size_t at, size_t& after) {
    after = at;
    return is_white_space(utf8_next(text, after));
  };
  size_t after = 0;
  while (pos < text.size() && space_at(pos, after)) pos = after;
  const size_t start = pos;
  while (pos < text.size() && !space_at(pos, after)) pos = after;
  return text.substr(start, pos - start);
}

}  // namespace

MediaServer* start();
void accept_loop(int listener);
Result<void> serve_connection(int socket, Progress& progress, const Limits& limits);

// The server after its one start; null when it could not start.
MediaServer* server() {
  static std::once_flag once;
  static MediaServer* slot = nullptr;
  std::call_once(once, [] { slot = start(); });
  return slot;
}

namespace {

std::optional<fs::path> lookup(std::string_view token) {
  MediaServer* s = server();
  if (!s) return std::nullopt;
  const std::lock_guard lock(s->mutex);
  const auto it = s->registry.find(token);
  if (it == s->registry.end()) return std::nullopt;
  return it->second;
}

// Waits until the socket is ready for `events` or `until` passes; false when it passed. An error
// or a hang-up counts as ready: the next call on the socket reports it.
Result<bool> wait_for(int socket, short events, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return system_error("waiting for the connection", errno);
  }
}

// The socket of one connection, what it has moved, and the send time-out of its answers.
struct Link {
  int socket;
  Progress& progress;
  std::chrono::milliseconds stall;
};

// Sends `count` bytes through `send_some` (which sends up to its argument's bytes and returns
// what a send returns, 0 when the source has ended) on the connection's non-blocking socket. The
// send time-out counts from the last byte that the client took, over all the calls of one answer:
// a blocking send's own time-out would restart with each call, and with each small room the
// kernel finds inside one sendfile call.
template <typename SendSome>
Result<void> send_paced(const Link& link, uint64_t count, SendSome send_some) {
  auto until = Clock::now() + link.stall;
  while (count > 0) {
    const ssize_t n = send_some(count);
    if (n > 0) {
      count -= static_cast<uint64_t>(n);
      const auto now = Clock::now();
      link.progress.mark(now);
      until = now + link.stall;
      continue;
    }
    // The file is shorter than its length said: the answer can never be completed.
    if (n == 0) return Error("the file ended early");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return system_error("sending", errno);
    if (!KORVANTA_TRY(wait_for(link.socket, POLLOUT, until)))
      return Error("the client took nothing for the send time-out");
  }
  return ok();
}

Result<void> send_all(const Link& link, std::string_view bytes, int flags = 0) {
  return send_paced(link, bytes.size(), [&](uint64_t left) {
    return ::send(link.socket, bytes.data() + (bytes.size() - left), static_cast<size_t>(left),
                  MSG_NOSIGNAL | flags);
  });
}

// Streams `count` bytes of the file from `first` by the kernel, without copying them through
// this process, a MiB per call: one call goes on for as long as a reading client makes room, and
// the connection's progress is marked between calls. sendfile takes no MSG_NOSIGNAL: the
// connection threads block SIGPIPE instead.
Result<void> send_file(const Link& link, int file, uint64_t first, uint64_t count) {
  auto offset = static_cast<off_t>(first);
  return send_paced(link, count, [&](uint64_t left) {
    return ::sendfile(link.socket, file, &offset,
                      static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
  });
}

// Reads exactly out.size() bytes from `first`; false on an error or an early end.
bool read_exact(int file, std::string& out, uint64_t first) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(file, out.data() + done, out.size() - done, static_cast<off_t>(first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One answer of the HTTP server; an error closes the connection.
Result<void> answer(const Link& link, const Request& request) {
  const auto send_head = [&](std::string_view text, int flags = 0) {
    return request.close ? send_all(link, closing_head(text), flags) : send_all(link, text, flags);
  };
  const std::optional<fs::path> path = lookup(token_of(request.target));
  if (!path) return send_head(kNotFound);
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") return send_head(kNotFound);
  OpenFile file = open_file(*path);
  if (file.state == OpenFile::State::not_found) return send_head(kNotFound);
  if (file.state == OpenFile::State::no_length) return Error("the file's length is unknown");
  const auto r = parse_range(request.range, file.length);
  if (!r) return send_head(unsatisfiable(file.length));
  const std::string text =
      served_head(request.range.has_value(), *r, file.length, content_type(*path));
  if (head) return send_head(text);
  // The head waits for the body's first bytes, so that both leave in one segment.
  KORVANTA_TRY(send_head(text, MSG_MORE));
  return send_file(link, file.fd.get(), r->first, r->last - r->first + 1);
}

// Frees the slot of `id` and closes its socket.
void connection_ended(uint64_t id) {
  Connections& c = connections();
  int socket = -1;
  {
    const std::lock_guard lock(c.mutex);
    const auto it = c.slots.find(id);
    socket = it->second.socket;
    if (it->second.closing) --c.closing_slots;
    c.slots.erase(it);
  }
  ::close(socket);
  c.changed.notify_all();
}

// The time from which a newcomer at the cap may close the connection of `slot`.
Clock::time_point closable_from(const Connections& c, const Connections::Slot& slot) {
  return slot.progress.at() + c.limits.progress_grace;
}

// Returns once a newcomer fits under the cap, with the lock held. At the cap it shuts down the
// connection that has made no progress for the longest time, once that is longer than the grace
// time, and waits for its thread to end and free the slot: a wait for a request wakes to an end
// of stream, a stalled send to a broken pipe. While every connection has made progress within
// the grace time it waits until the first of them may have stalled that long, or one ends.
void wait_for_room(Connections& c, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    const size_t cap = std::max<size_t>(c.limits.max_connections, 1);
    if (c.slots.size() < cap) return;
    std::optional<Clock::time_point> wake;
    // Unless the connections being closed already make room for this newcomer.
    if (c.slots.size() - c.closing_slots >= cap) {
      Connections::Slot* stalled = nullptr;
      for (auto& [id, slot] : c.slots)
        if (!slot.closing && (!stalled || slot.progress.at() < stalled->progress.at()))
          stalled = &slot;
      if (stalled && closable_from(c, *stalled) <= Clock::now()) {
        ::shutdown(stalled->socket, SHUT_RDWR);
        stalled->closing = true;
        ++c.closing_slots;
        continue;
      }
      if (stalled) wake = closable_from(c, *stalled);
    }
    if (wake)
      c.changed.wait_until(lock, *wake);
    else
      c.changed.wait(lock);
  }
}

}  // namespace

// --- start, accept loop, connections --------------------------------------------------------------

MediaServer* start() {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;  // the system picks a free port
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    return nullptr;
  auto s = std::make_unique<MediaServer>();
  s->port = ntohs(addr.sin_port);
  try {
    std::thread([fd = listener.get()] {
      platform::set_thread_name("korvanta-media");
      accept_loop(fd);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  listener.release();  // the loop owns it now
  return s.release();
}

void accept_loop(int listener) {
  Connections& c = connections();
  for (;;) {
    // The loop waits for a newcomer in poll, not in accept: a waiting accept holds a descriptor
    // reserved for the newcomer, so the server would keep one of the process's descriptors for
    // as long as nobody connects, and out of descriptors it would still take a connection.
    pollfd p{listener, POLLIN, 0};
    const int ready = ::poll(&p, 1, -1);
    const int fd =
        ready > 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
    if (fd < 0) {
      // The newcomer gave up before its accept: wait for the next.
      if (ready > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // Out of descriptors (or memory) the same connection fails again at once: pause instead
      // of spinning.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    uint64_t id = 0;
    Progress* progress = nullptr;
    Limits l;
    {
      // At the cap the newcomer waits here for the slot it makes free; the kernel's backlog
      // holds those after it.
      std::unique_lock lock(c.mutex);
      wait_for_room(c, lock);
      id = c.next_id++;
      Connections::Slot& slot = c.slots.try_emplace(id).first->second;
      slot.socket = fd;
      slot.progress.mark(Clock::now());
      progress = &slot.progress;
      l = c.limits;
    }
    try {
      std::thread([fd, id, progress, l] {
        platform::set_thread_name("korvanta-http");
        try {
          (void)serve_connection(fd, *progress, l);
        } catch (...) {
          // Whatever went wrong ends this connection only.
        }
        connection_ended(id);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for this connection: it is closed unanswered, and the loop goes on.
      connection_ended(id);
    }
  }
}

Result<void> serve_connection(int socket, Progress& progress, const Limits& limits) {
  // A broken connection makes sendfile raise SIGPIPE at this thread; blocked, the signal stays
  // pending with the thread and ends with it.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  const int one = 1;
  if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return system_error("setting up the connection", errno);

  RequestReader reader(limits.head_deadline);
  char buffer[8192];
  auto idle_until = Clock::now() + limits.idle_timeout;
  for (;;) {
    Request request;
    RequestReader::Step step;
    while ((step = reader.next(request)) == RequestReader::Step::need_more) {
      const auto deadline = reader.deadline();
      if (!KORVANTA_TRY(
              wait_for(socket, POLLIN, deadline ? std::min(*deadline, idle_until) : idle_until)))
        return Error("no request within the time-outs");
      const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
      if (n == 0) return ok();  // the client is done, or the connection made room for another
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return system_error("receiving", errno);
      }
      const auto now = Clock::now();
      progress.mark(now);
      reader.push(std::string_view(buffer, static_cast<size_t>(n)), now);
      idle_until = now + limits.idle_timeout;
    }
    if (step != RequestReader::Step::request) return Error("an oversized, invalid or late request");
    KORVANTA_TRY(answer(Link{socket, progress, limits.send_timeout}, request));
    if (request.close) return ok();
    const auto now = Clock::now();
    reader.answered(now);
    idle_until = now + limits.idle_timeout;
  }
}

// --- the pure parts -------------------------------------------------------------------------------

std::string token_of(std::string_view text) {
  const size_t slash = text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  return std::string(last.substr(0, last.find_first_of("?.")));
}

std::string_view content_type(const fs::path&) { return "video/mp4"; }

std::optional<ByteRange> parse_range(std::optional<std::string_view> range, uint64_t length) {
  if (length == 0) return std::nullopt;
  if (!range) return ByteRange{0, length - 1};
  std::string_view v = trim(*range);
  constexpr std::string_view kUnit = "bytes=";
  if (!v.starts_with(kUnit)) return std::nullopt;
  v.remove_prefix(kUnit.size());
  v = trim(v.substr(0, v.find(',')));  // only the first range of a list is served
  const size_t dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view s = trim(v.substr(0, dash));
  const std::string_view e = trim(v.substr(dash + 1));
  ByteRange r;
  if (!s.empty()) {
    const auto first = parse_u64(s);
    if (!first) return std::nullopt;
    r.first = *first;
    r.last = length - 1;
    if (!e.empty()) {
      const auto last = parse_u64(e);
      if (!last) return std::nullopt;
      r.last = std::min(*last, length - 1);
    }
  } else {
    // A suffix: the last e bytes.
    const auto suffix = e.empty() ? std::nullopt : parse_u64(e);
    if (!suffix || *suffix == 0) return std::nullopt;
    r.first = *suffix > length ? 0 : length - *suffix;
    r.last = length - 1;
  }
  if (r.first >= length || r.last < r.first) return std::nullopt;
  return r;
}

void RequestReader::push(std::string_view bytes, Clock::time_point now) {
  if (refused_ || bytes.empty()) return;
  if (head_started_ && now - *head_started_ > head_deadline_) {
    refuse(Step::late);
    return;
  }
  if (!head_started_) head_started_ = now;
  buffer_.append(bytes);
}

void RequestReader::answered(Clock::time_point now) {
  if (!refused_ && (in_head_ || buffered() > 0)) head_started_ = now;
}

std::optional<RequestReader::Clock::time_point> RequestReader::deadline() const {
  if (!head_started_) return std::nullopt;
  return *head_started_ + head_deadline_;
}

RequestReader::Step RequestReader::refuse(Step why) {
  refused_ = why;
  buffer_.clear();
  start_ = scanned_ = 0;
  head_started_.reset();
  return why;
}

RequestReader::Step RequestReader::next(Request& out) {
  if (refused_) return *refused_;
  for (;;) {
    const size_t window = std::min(buffer_.size() - start_, kMaxLine);
    const void* hit = scanned_ < window
                          ? std::memchr(buffer_.data() + start_ + scanned_, '\n', window - scanned_)
                          : nullptr;
    if (!hit) {
      if (window == kMaxLine) return refuse(Step::refused);
      scanned_ = window;
      buffer_.erase(0, start_);
      start_ = 0;
      return Step::need_more;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(hit) - buffer_.data()) + 1;
    const std::string_view line(buffer_.data() + start_, end - start_);
    start_ = end;
    scanned_ = 0;
    if (!utf8_valid(line)) return refuse(Step::refused);
    if (!in_head_) {
      current_ = Request{};
      size_t pos = 0;
      current_.method = next_word(line, pos);
      current_.target = next_word(line, pos);
      http_1_0_ = next_word(line, pos) == "HTTP/1.0";
      keep_alive_ = false;
      in_head_ = true;
      headers_ = 0;
      continue;
    }
    if (trim_end(line).empty()) {
      in_head_ = false;
      current_.close = current_.close || (http_1_0_ && !keep_alive_);
      out = std::move(current_);
      current_ = Request{};
      buffer_.erase(0, start_);
      start_ = 0;
      // Bytes already here begin the next head; its deadline runs from the end of this answer.
      head_started_.reset();
      return Step::request;
    }
    if (++headers_ > kMaxHeaders) return refuse(Step::refused);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equal_ignoring_ascii_case(name, "range")) current_.range = std::string(value);
    if (!equal_ignoring_ascii_case(name, "connection")) continue;
    for (size_t from = 0; from <= value.size();) {
      const size_t comma = std::min(value.find(',', from), value.size());
      const std::string_view token = trim(value.substr(from, comma - from));
      current_.close = current_.close || equal_ignoring_ascii_case(token, "close");
      keep_alive_ = keep_alive_ || equal_ignoring_ascii_case(token, "keep-alive");
      from = comma + 1;
    }
  }
}

// --- registry -------------------------------------------------------------------------------------

std::optional<uint64_t> random_u64() {
  uint64_t v = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&v);
  size_t got = 0;
  while (got < sizeof v) {
    const ssize_t n = ::getrandom(bytes + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  return v;
}

std::optional<std::string> register_(const fs::path& path) {
  MediaServer* s = server();
  if (!s) return std::nullopt;
  const auto high = random_u64();
  const auto low = random_u64();
  if (!high || !low) return std::nullopt;
  std::string token = fmt::format("{:016x}{:016x}", *high, *low);
  const std::optional<std::string> ext = path_extension(path);
  const std::string_view shown = ext && utf8_valid(*ext) ? std::string_view(*ext) : "mp4";
  std::string url = fmt::format("http://127.0.0.1:{}/{}.{}", s->port, token, shown);
  const std::lock_guard lock(s->mutex);
  s->registry.insert_or_assign(std::move(token), path);
  return url;
}

void unregister(std::string_view url) {
  MediaServer* s = server();
  if (!s) return;
  const std::string token = token_of(url);
  const std::lock_guard lock(s->mutex);
  const auto it = s->registry.find(token);
  if (it != s->registry.end()) s->registry.erase(it);
}

// --- limits ---------------------------------------------------------------------------------------

void set_limits(const Limits& l) {
  Connections& c = connections();
  {
    const std::lock_guard lock(c.mutex);
    c.limits = l;
  }
  c.changed.notify_all();
}

Limits limits() {
  Connections& c = connections();
  const std::lock_guard lock(c.mutex);
  return c.limits;
}

bool wait_for_connections(size_t held, size_t idle, std::chrono::milliseconds limit) {
  Connections& c = connections();
  const auto end = Clock::now() + limit;
  // Looked at every few milliseconds: progress is not told to anyone, and a test can wait.
  for (;;) {
    {
      const std::lock_guard lock(c.mutex);
      const auto now = Clock::now();
      const auto stalled = std::count_if(c.slots.begin(), c.slots.end(), [&](const auto& s) {
        return !s.second.closing && closable_from(c, s.second) <= now;
      });
      if (c.slots.size() == held && static_cast<size_t>(stalled) == idle) return true;
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// --- the page's route -----------------------------------------------------------------------------

ui::RouteAnswer serve_asset(const ui::RouteRequest& request) {
  ui::RouteAnswer answer;  // 404
  if (!server()) return answer;
  const std::optional<fs::path> path = lookup(token_of(request.path));
  if (!path) return answer;
  OpenFile file = open_file(*path);
  if (file.state == OpenFile::State::not_found) return answer;
  if (file.state == OpenFile::State::no_length) {
    answer.status = 500;
    return answer;
  }
  // The first Range header counts, and only as plain visible text.
  std::optional<std::string_view> value;
  const auto header =
      std::find_if(request.headers.begin(), request.headers.end(),
                   [](const auto& h) { return equal_ignoring_ascii_case(h.first, "range"); });
  if (header != request.headers.end() &&
      std::all_of(header->second.begin(), header->second.end(),
                  [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }))
    value = header->second;
  const auto r = parse_range(value, file.length);
  if (!r) {
    answer.status = 416;
    answer.headers = {{"content-range", fmt::format("bytes */{}", file.length)}};
    return answer;
  }
  const uint64_t last = std::min(r->last, r->first + (kMaxAssetPart - 1));
  const uint64_t n = last - r->first + 1;
  std::string body(static_cast<size_t>(n), '\0');
  if (!read_exact(file.fd.get(), body, r->first)) {
    answer.status = 500;
    return answer;
  }
  answer.status = 206;
  answer.headers = {{"content-type", std::string(content_type(*path))},
                    {"accept-ranges", "bytes"},
                    {"content-range", fmt::format("bytes {}-{}/{}", r->first, last, file.length)},
                    {"content-length", fmt::format("{}", n)}};
  answer.body = std::move(body);
  return answer;
}

void answer_asset(const ui::RouteRequest& request, const ui::RouteResponder& respond) {
  ui::RouteAnswer answer;
  try {
    answer = serve_asset(request);
  } catch (...) {
    answer = ui::RouteAnswer{500, {}, {}};  // out of memory for the part, say
  }
  respond(std::move(answer));
}

ui::RouteHandler asset_route() {
  return [](ui::RouteRequest request, const ui::RouteResponder& respond) {
    try {
      // `respond` is copied, so that the answer below still reaches it when no thread starts.
      std::thread([request = std::move(request), respond] {
        platform::set_thread_name("korvanta-asset");
        answer_asset(request, respond);
      }).detach();
    } catch (const std::system_error&) {
      respond(ui::RouteAnswer{500, {}, {}});
    }
  };
}

}  // namespace korvanta::media_server
