#include "app/media/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "tests/support/no_new_threads.hpp"
#include "tests/support/temp_dir.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::media_server {

void PrintTo(const Request& r, std::ostream* os) {
  *os << "{" << r.method << " " << r.target << " range " << r.range.value_or("(none)")
      << (r.close ? " close" : "") << "}";
}

void PrintTo(const ByteRange& r, std::ostream* os) { *os << r.first << "-" << r.last; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// Bytes that differ from position to position, so that a misplaced range shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 256 + 7) & 0xFF);
  return s;
}

// A sparse file of `size` bytes, zeros except for a few bytes of `marks` at their offsets.
void sparse_file(const fs::path& p, uint64_t size,
                 const std::vector<std::pair<uint64_t, char>>& marks) {
  write_file(p, "");
  fs::resize_file(p, size);
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [at, c] : marks) {
    f.seekp(static_cast<std::streamoff>(at));
    f.put(c);
  }
}

uint16_t port_of(const std::string& url) {
  std::smatch m;
  EXPECT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/[0-9a-f]{32}\..*)")))
      << url;
  return m.empty() ? 0 : static_cast<uint16_t>(std::stoi(m[1]));
}

// The request target of a media URL: "/{token}.{ext}".
std::string target_of(const std::string& url) { return url.substr(url.find('/', 7)); }

std::string get(const std::string& target, const std::string& headers = "",
                const std::string& method = "GET") {
  return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", method, target, headers);
}

std::string whole_head(uint64_t n) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n"
      "Content-Length: {}\r\nCache-Control: no-store\r\n\r\n",
      n);
}

std::string part_head(uint64_t first, uint64_t last, uint64_t length) {
  return fmt::format(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\nContent-Type: video/mp4\r\n"
      "Accept-Ranges: bytes\r\nContent-Length: {}\r\nCache-Control: no-store\r\n\r\n",
      first, last, length, last - first + 1);
}

std::string unsatisfiable(uint64_t length) {
  return fmt::format(
      "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\nContent-Length: "
      "0\r\n\r\n",
      length);
}

// A client on a plain socket, to see the server's exact bytes.
class RawClient {
 public:
  explicit RawClient(uint16_t port, const char* host = "127.0.0.1", int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) error_ = errno;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int connect_error() const { return error_; }
  int fd() const { return fd_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << system_error("send", errno).message();
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Reads until `n` bytes are there, the server closed, or `limit` passed.
  std::string read(size_t n, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (buffered_.size() < n && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0)
        closed_ = true;
      else
        buffered_.append(buf, static_cast<size_t>(got));
    }
    std::string out = buffered_.substr(0, std::min(n, buffered_.size()));
    buffered_.erase(0, out.size());
    return out;
  }

  // One answer: its head and the body its Content-Length announces (none after HEAD).
  std::string answer(bool head_only = false) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::string b = read(1);
      if (b.empty()) return head;
      head += b;
    }
    std::smatch m;
    if (head_only || !std::regex_search(head, m, std::regex("Content-Length: (\\d+)"))) return head;
    return head + read(std::stoull(m[1]));
  }

  // Whether the server closes the connection within `limit`; what came before goes to `got`.
  bool closes_within(std::chrono::milliseconds limit, std::string* got = nullptr) {
    const std::string rest = read(SIZE_MAX, limit);
    if (got) *got = rest;
    return closed_;
  }

  // Hangs up with a reset, as a browser that drops a video source does.
  void reset() {
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  bool closed_ = false;
  std::string buffered_;
};

// The threads of this process with this name.
std::vector<fs::path> tasks_named(std::string_view name) {
  std::vector<fs::path> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) found.push_back(task.path());
  }
  return found;
}

// The entries of a folder: of /proc/self/task the threads, of /proc/self/fd the descriptors.
size_t entries(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// Polls `done` until it holds or `limit` passes; whether it held.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The soft descriptor limit raised to the hard one for a scope, for tests with hundreds of
// sockets (a soft limit of 1024 is common).
class AllDescriptors {
 public:
  AllDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit all = old_;
    all.rlim_cur = all.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &all);
  }
  ~AllDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  AllDescriptors(const AllDescriptors&) = delete;
  AllDescriptors& operator=(const AllDescriptors&) = delete;

 private:
  rlimit old_{};
};

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = limits(); }
  void TearDown() override { set_limits(saved_); }

  // Registers a new file with these bytes.
  std::string add(const std::string& name, const std::string& bytes) {
    write_file(dir / name, bytes);
    auto url = register_(dir / name);
    EXPECT_TRUE(url) << "the server did not start";
    return url.value_or("");
  }

  TempDir dir;
  Limits saved_;
};

// --- pure parts -----------------------------------------------------------------------------------

TEST(MediaServerText, TokenOf) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:4000/0123abcd.mp4", "0123abcd"},
      {"/media/0123abcd.MOV", "0123abcd"},
      {"/a/b/0123abcd.m4v?x=1", "0123abcd"},
      {"/0123abcd?x.y", "0123abcd"},
      {"/x.y/0123abcd", "0123abcd"},
      {"0123abcd", "0123abcd"},
      {"/", ""},
      {"", ""},
      {".mp4", ""},
  };
  for (const auto& [text, token] : cases) EXPECT_EQ(token_of(text), token) << text;
  EXPECT_EQ(content_type("x.mov"), "video/mp4");
  EXPECT_EQ(content_type("x"), "video/mp4");
}

TEST(MediaServerText, ParseRange) {
  using R = std::optional<ByteRange>;
  const R none;
  struct Case {
    std::optional<std::string_view> value;
    uint64_t length;
    R want;
  };
  const Case cases[] = {
      {std::nullopt, 1000, ByteRange{0, 999}},
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=900-2000", 1000, ByteRange{900, 999}},
      {"bytes=-100", 1000, ByteRange{900, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=-1000", 1000, ByteRange{0, 999}},
      {"bytes=0-9,20-29", 1000, ByteRange{0, 9}},
      {"  bytes= 5 - 9 , x", 1000, ByteRange{5, 9}},
      {"bytes=+5-+9", 1000, ByteRange{5, 5 + 4}},
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"bytes=-0", 1000, none},
      {"bytes=1000-", 1000, none},
      {"bytes=5-2", 1000, none},
      {"bytes=a-b", 1000, none},
      {"bytes=5-b", 1000, none},
      {"items=0-1", 1000, none},
      {"Bytes=0-1", 1000, none},
      {"bytes=", 1000, none},
      {"bytes=-", 1000, none},
      {"bytes=5", 1000, none},
      {"bytes=++5-", 1000, none},
      {"bytes=-5-", 1000, none},
      {"bytes=0-18446744073709551616", 1000, none},
      {"bytes=18446744073709551616-", 1000, none},
      {std::nullopt, 0, none},
      {"bytes=0-", 0, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_range(c.value, c.length), c.want) << c.value.value_or("(none)");
  }
}

// What a reader makes of a byte stream, fed whole or a byte at a time: the requests it reads and
// the refusal that ends them.
using ReaderEvent = std::variant<Request, RequestReader::Step>;

std::vector<ReaderEvent> read_all(std::string_view bytes, bool bytewise) {
  RequestReader reader;
  std::vector<ReaderEvent> out;
  bool refused = false;
  const auto feed = [&](std::string_view part) {
    reader.push(part, {});
    for (;;) {
      Request r;
      const auto step = reader.next(r);
      if (step == RequestReader::Step::need_more) return;
      if (step == RequestReader::Step::refused) {
        out.emplace_back(step);
        refused = true;
        return;
      }
      out.emplace_back(std::move(r));
    }
  };
  if (!bytewise) feed(bytes);
  for (size_t i = 0; bytewise && i < bytes.size() && !refused; ++i) feed(bytes.substr(i, 1));
  return out;
}

TEST(MediaServerText, RequestReader) {
  using Step = RequestReader::Step;
  using Out = std::vector<ReaderEvent>;
  const std::string long_target(8192 - std::string_view("GET / HTTP/1.1\r\n").size() + 1, 'a');
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += fmt::format("X-{}: y\r\n", i);
  struct Case {
    std::string name;
    std::string bytes;
    Out want;
  };
  const Case cases[] = {
      {"plain", "GET /t.mp4 HTTP/1.1\r\nHost: x\r\n\r\n", {Request{"GET", "/t.mp4", {}}}},
      {"range in any case, trimmed; the last one counts",
       "GET /t HTTP/1.1\r\nrange: bytes=1-2\r\n  RANGE :  bytes=3-4  \r\nnocolon\r\n\r\n",
       {Request{"GET", "/t", "bytes=3-4"}}},
      {"value split at the first colon",
       "GET /t\r\nRange: a:b\r\n\r\n",
       {Request{"GET", "/t", "a:b"}}},
      {"white space between words, bare line feeds",
       "  HEAD \t /t  extra\n\n",
       {Request{"HEAD", "/t", {}}}},
      {"missing words", "GET\r\n\r\n\r\n\r\n", {Request{"GET", "", {}}, Request{"", "", {}}}},
      {"white space only ends the head",
       "GET /a\r\n \t\r\nGET /b\r\n\r\n",
       {Request{"GET", "/a", {}}, Request{"GET", "/b", {}}}},
      {"pipelined, each with its own range",
       "GET /a\r\nRange: bytes=0-1\r\n\r\nGET /b\r\n\r\nGET /c\r\nRange: bytes=2-\r\n\r\n",
       {Request{"GET", "/a", "bytes=0-1"}, Request{"GET", "/b", {}},
        Request{"GET", "/c", "bytes=2-"}}},
      {"incomplete head", "GET /a\r\nRange: bytes=0-1\r\n", {}},
      {"a line of 8192 bytes",
       "GET /" + long_target.substr(1) + " HTTP/1.1\r\n\r\n",
       {Request{"GET", "/" + long_target.substr(1), {}}}},
      {"a line of 8193 bytes", "GET /" + long_target + " HTTP/1.1\r\n\r\n", {Step::refused}},
      {"100 header lines", "GET /t\r\n" + hundred + "\r\n", {Request{"GET", "/t", {}}}},
      {"101 header lines", "GET /t\r\n" + hundred + "X: y\r\n\r\n", {Step::refused}},
      {"not UTF-8, after a good request",
       "GET /a\r\n\r\nGET /\xFF\r\n\r\n",
       {Request{"GET", "/a", {}}, Step::refused}},
      {"a header line that is not UTF-8", "GET /a\r\nX: \xC3\r\n\r\n", {Step::refused}},
      {"HTTP/1.0 ends the connection unless it asks to keep it",
       "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       {Request{"GET", "/a", {}, true}, Request{"GET", "/b", {}, false}}},
      {"a close token in any case, anywhere in the list, on any Connection line",
       "GET /a HTTP/1.1\r\nConnection: Upgrade,  CLOSE \r\n\r\n"
       "GET /b HTTP/1.1\r\nconnection: keep-alive\r\nConnection:close\r\n\r\n"
       "GET /c HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
       {Request{"GET", "/a", {}, true}, Request{"GET", "/b", {}, true},
        Request{"GET", "/c", {}, true}}},
      {"no close token",
       "GET /a HTTP/1.1\r\nConnection: closed, keep-alive\r\nX-Connection: close\r\n\r\n"
       "GET /b\r\nConnection:\r\n\r\nGET /c HTTP/1.1\r\n\r\n",
       {Request{"GET", "/a", {}}, Request{"GET", "/b", {}}, Request{"GET", "/c", {}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.bytes, false), c.want) << c.name;
    EXPECT_EQ(read_all(c.bytes, true), c.want) << c.name << " (a byte at a time)";
  }
}

TEST(MediaServerText, ReaderDeadline) {
  using Step = RequestReader::Step;
  using Out = std::vector<ReaderEvent>;
  const RequestReader::Clock::time_point t0{};
  // Bytes arriving at a time (ms after t0), or, with no bytes, the end of the last answer.
  struct Piece {
    int ms;
    std::string bytes;
  };
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
    Out want;
  };
  const Request a{"GET", "/a", {}}, b{"GET", "/b", {}};
  const Case cases[] = {
      {"counted from the first byte, however long it was awaited",
       {{5000, "GET /a"}, {5999, " HTTP/1.1\r\n"}, {6000, "\r\n"}},
       {a}},
      {"a piece past the deadline, and the reader stays refused",
       {{0, "GET /a"}, {1001, "\r\n\r\n"}, {1002, "GET /b\r\n\r\n"}},
       {Step::late}},
      {"the next head counts from its own first byte",
       {{0, "GET /a\r\n\r\n"}, {100, ""}, {3000, "GET /b\r\n"}, {4000, "\r\n"}},
       {a, b}},
      {"bytes that came during the answer count from its end",
       {{0, "GET /a\r\n\r\nGET /b\r\n"}, {5000, ""}, {6000, "\r\n"}},
       {a, b}},
      {"and not longer",
       {{0, "GET /a\r\n\r\nGET /b\r\n"}, {5000, ""}, {6001, "\r\n"}},
       {a, Step::late}},
      {"pipelined heads that came whole are never late",
       {{0, "GET /a\r\n\r\nGET /b\r\n\r\n"}, {9000, ""}, {9000, ""}},
       {a, b}},
  };
  for (const Case& c : cases) {
    RequestReader reader(1000ms);
    Out got;
    for (const Piece& p : c.pieces) {
      const auto at = t0 + std::chrono::milliseconds(p.ms);
      if (p.bytes.empty())
        reader.answered(at);
      else
        reader.push(p.bytes, at);
      for (Step step = Step::request; step == Step::request;) {
        Request r;
        step = reader.next(r);
        if (step == Step::request) got.emplace_back(std::move(r));
        if ((step == Step::refused || step == Step::late) &&
            (got.empty() || got.back() != ReaderEvent(step)))
          got.emplace_back(step);
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
  }

  // The time a connection waits for: none while no byte of a head has come.
  RequestReader reader(1000ms);
  Request r;
  EXPECT_EQ(reader.deadline(), std::nullopt);
  reader.push("GET /a\r\n", t0 + 5s);
  EXPECT_EQ(reader.deadline(), t0 + 6s);
  reader.push("\r\nGET", t0 + 5500ms);
  EXPECT_EQ(reader.next(r), Step::request);
  reader.answered(t0 + 7s);
  EXPECT_EQ(reader.deadline(), t0 + 8s) << "the next head's first bytes came during the answer";
  reader.push(" /b\r\n\r\n", t0 + 7s);
  EXPECT_EQ(reader.next(r), Step::request);
  reader.answered(t0 + 9s);
  EXPECT_EQ(reader.deadline(), std::nullopt);
}

TEST(MediaServerText, ReaderHoldsAtMostOneLineAndOneRead) {
  RequestReader reader;
  Request r;
  const std::string chunk(8191, 'a');
  reader.push("GET /", {});
  reader.push(chunk.substr(0, 8000), {});
  EXPECT_EQ(reader.next(r), RequestReader::Step::need_more);
  reader.push(chunk, {});
  EXPECT_EQ(reader.next(r), RequestReader::Step::refused);
  EXPECT_EQ(reader.buffered(), 0u);
  reader.push("\r\n\r\n", {});
  EXPECT_EQ(reader.next(r), RequestReader::Step::refused);
}

// --- registry and URLs ----------------------------------------------------------------------------

TEST_F(MediaServerTest, UrlsCarryAFreshTokenAndTheFilesExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.mp4", "mp4"}, {"b.MOV", "MOV"}, {"noext", "mp4"}, {"c.\xFF", "mp4"}, {"d.m4v", "m4v"}};
  for (const auto& [name, ext] : cases) {
    const std::string url = add(name, "x");
    EXPECT_NE(port_of(url), 0);
    EXPECT_EQ(url.substr(url.rfind('.') + 1), ext) << name;
  }
  write_file(dir / "same.mp4", pattern(10));
  const auto one = register_(dir / "same.mp4");
  const auto two = register_(dir / "same.mp4");
  ASSERT_TRUE(one && two);
  EXPECT_NE(token_of(*one), token_of(*two));
  EXPECT_EQ(port_of(*one), port_of(*two));

  RawClient c(port_of(*one));
  unregister(*one);
  c.send(get(target_of(*one)));
  EXPECT_EQ(c.answer(), kNotFound);
  c.send(get(target_of(*two)));
  EXPECT_EQ(c.answer(), whole_head(10) + pattern(10)) << "the other registration stays";
  unregister(*one);  // again: nothing happens
  unregister("http://127.0.0.1:1/nothing.mp4");
}

TEST(MediaServerRandom, TokensHalvesDiffer) {
  const auto a = random_u64(), b = random_u64();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

// --- the HTTP server ------------------------------------------------------------------------------

TEST_F(MediaServerTest, ServesTheWholeFileHeadAndRangesOnOneConnection) {
  const std::string bytes = pattern(1000);
  const std::string url = add("clip.mp4", bytes);
  RawClient c(port_of(url));
  const std::string t = target_of(url);

  c.send(get(t));
  EXPECT_EQ(c.answer(), whole_head(1000) + bytes);
  c.send(get(t, "", "HEAD"));
  EXPECT_EQ(c.answer(true), whole_head(1000));

  struct Case {
    const char* header;
    uint64_t first, last;  // last < first: 416
  };
  const Case cases[] = {
      {"Range: bytes=0-\r\n", 0, 999},
      {"Range: bytes=900-2000\r\n", 900, 999},
      {"Range: bytes=-100\r\n", 900, 999},
      {"Range: bytes=-5000\r\n", 0, 999},
      {"Range: bytes=0-9,20-29\r\n", 0, 9},
      {"RANGE:    bytes=10-19   \r\n", 10, 19},
      {"Range: bytes=0-1\r\nX-Other: 1\r\nrange: bytes=20-29\r\n", 20, 29},
      {"Range: bytes=-0\r\n", 1, 0},
      {"Range: bytes=1000-\r\n", 1, 0},
      {"Range: bytes=5-2\r\n", 1, 0},
      {"Range: bytes=a-b\r\n", 1, 0},
      {"Range: items=0-1\r\n", 1, 0},
      {"Range: bytes=\r\n", 1, 0},
      {"Range: bytes=100-199\r\n", 100, 199},  // served again after the 416s
  };
  for (const Case& k : cases) {
    c.send(get(t, k.header));
    const std::string want = k.last < k.first ? unsatisfiable(1000)
                                              : part_head(k.first, k.last, 1000) +
                                                    bytes.substr(k.first, k.last - k.first + 1);
    EXPECT_EQ(c.answer(), want) << k.header;
  }
  c.send(get(t, "Range: bytes=0-4\r\n", "HEAD"));
  EXPECT_EQ(c.answer(true), part_head(0, 4, 1000));
}

TEST_F(MediaServerTest, MethodsTokensAndTargets) {
  const std::string bytes = pattern(50);
  const std::string url = add("clip.mp4", bytes);
  const std::string token = token_of(url);
  RawClient c(port_of(url));
  struct Case {
    std::string request;
    bool served;
  };
  const Case cases[] = {
      {get("/" + token + ".mp4", "", "POST"), false},
      {get("/" + token + ".mp4", "", "get"), false},
      {get("/" + token + ".mp4", "", "PUT"), false},
      {get("/0123456789abcdef0123456789abcdef.mp4"), false},
      {get("/0123456789abcdef0123456789abcdef.mp4", "", "HEAD"), false},
      {get("/"), false},
      {get("/media/x/" + token + ".mp4"), true},
      {get("/" + token + ".webm"), true},
      {get("/" + token + "?t=1.5"), true},
      {get("/" + token), true},
  };
  for (const Case& k : cases) {
    c.send(k.request);
    EXPECT_EQ(c.answer(), k.served ? whole_head(50) + bytes : std::string(kNotFound)) << k.request;
  }
}

TEST_F(MediaServerTest, AnswersPipelinedRequestsInOrder) {
  const std::string bytes = pattern(100);
  const std::string url = add("clip.mp4", bytes);
  const std::string t = target_of(url);
  RawClient c(port_of(url));
  c.send(get(t, "Range: bytes=0-9\r\n") + get("/unknown.mp4") + get(t, "", "HEAD") +
         get(t, "Range: bytes=-5\r\n") + get(t, "Range: bytes=500-\r\n") + get(t));
  const std::string want = part_head(0, 9, 100) + bytes.substr(0, 10) + std::string(kNotFound) +
                           whole_head(100) + part_head(95, 99, 100) + bytes.substr(95) +
                           unsatisfiable(100) + whole_head(100) + bytes;
  EXPECT_EQ(c.read(want.size()), want);
}

TEST_F(MediaServerTest, EmptyRemovedAndUnregisteredFiles) {
  const std::string empty = add("empty.mp4", "");
  const std::string gone = add("gone.mp4", "abc");
  fs::create_directory(dir / "folder.mp4");
  const std::string folder = register_(dir / "folder.mp4").value_or("");
  RawClient c(port_of(empty));
  c.send(get(target_of(empty)));
  EXPECT_EQ(c.answer(), unsatisfiable(0));
  c.send(get(target_of(empty), "Range: bytes=0-\r\n"));
  EXPECT_EQ(c.answer(), unsatisfiable(0));
  fs::remove(dir / "gone.mp4");
  c.send(get(target_of(gone)));
  EXPECT_EQ(c.answer(), kNotFound);
  c.send(get(target_of(folder)));
  EXPECT_EQ(c.answer(), kNotFound) << "a folder is not a file";
  write_file(dir / "gone.mp4", "abcd");  // back again: served from its path
  c.send(get(target_of(gone)));
  EXPECT_EQ(c.answer(), whole_head(4) + "abcd");
}

TEST_F(MediaServerTest, ListensOnlyOn127001AndLeavesNoSocketToChildren) {
  const std::string url = add("clip.mp4", "x");
  RawClient other(port_of(url), "127.0.0.2");
  EXPECT_EQ(other.connect_error(), ECONNREFUSED);
  RawClient own(port_of(url));
  own.send(get(target_of(url)));
  EXPECT_EQ(own.answer(), whole_head(1) + "x");
  // With the listener and an accepted connection open, a child process sees no socket.
  std::string fds;
  FILE* child = ::popen("ls -l /proc/self/fd", "r");
  ASSERT_NE(child, nullptr);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, child)) > 0;) fds.append(buf, n);
  ::pclose(child);
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

TEST_F(MediaServerTest, OversizedRequestsGetNoAnswer) {
  const std::string url = add("clip.mp4", "x");
  const std::string t = target_of(url);
  std::string pads;  // with the Host line, 100 header lines
  for (int i = 0; i < 99; ++i) pads += "X-Pad: 1\r\n";
  // The line of exactly 8192 bytes and the 100 header lines are still served.
  const std::string fits = "GET " + t + "?" + std::string(8176 - t.size(), 'a') + " HTTP/1.1\r\n";
  ASSERT_EQ(fits.size(), 8192u);
  struct Case {
    std::string name;
    std::string request;
    bool answered;
  };
  const Case cases[] = {
      {"a line of 8192 bytes", fits + "\r\n", true},
      {"a line of 8193 bytes",
       "GET " + t + "?" + std::string(8177 - t.size(), 'a') + " HTTP/1.1\r\n\r\n", false},
      {"a header line of 8193 bytes", get(t, "X: " + std::string(8188, 'b') + "\r\n"), false},
      {"an endless line", "GET " + t + std::string(20000, 'a'), false},
      {"100 header lines", get(t, pads), true},
      {"101 header lines", get(t, pads + "X-Pad: 1\r\n"), false},
      {"not UTF-8", get(t + "\xC0\xAF"), false},
  };
  for (const Case& k : cases) {
    RawClient c(port_of(url));
    c.send(k.request);
    std::string got;
    if (k.answered) {
      EXPECT_EQ(c.answer(), whole_head(1) + "x") << k.name;
    } else {
      EXPECT_TRUE(c.closes_within(5s, &got)) << k.name;
      EXPECT_EQ(got, "") << k.name;
    }
  }
}

TEST_F(MediaServerTest, AClientThatHangsUpMidBodyLeavesTheServerServing) {
  const std::string url = add("big.mp4", "");
  fs::resize_file(dir / "big.mp4", 64 << 20);
  for (int i = 0; i < 3; ++i) {
    RawClient c(port_of(url), "127.0.0.1", 4096);
    c.send(get(target_of(url)));
    EXPECT_EQ(c.read(1000).size(), 1000u);
    c.reset();  // the server's next sendfile meets a reset connection (EPIPE, no SIGPIPE)
  }
  RawClient c(port_of(url));
  c.send(get(target_of(url), "Range: bytes=0-3\r\n"));
  EXPECT_EQ(c.answer(), part_head(0, 3, 64 << 20) + std::string(4, '\0'));
}

TEST_F(MediaServerTest, AFileCutShortWhileItIsSentClosesTheConnection) {
  const std::string url = add("big.mp4", "");
  const uint64_t length = 256 << 20;
  fs::resize_file(dir / "big.mp4", length);
  RawClient c(port_of(url), "127.0.0.1", 4096);
  c.send(get(target_of(url)));
  const std::string head = c.read(whole_head(length).size());
  EXPECT_EQ(head, whole_head(length));
  fs::resize_file(dir / "big.mp4", 1 << 20);
  std::string body;
  EXPECT_TRUE(c.closes_within(20s, &body)) << "the connection stays open after a short body";
  EXPECT_LT(body.size(), length);
}

TEST_F(MediaServerTest, IdleAndSendTimeOuts) {
  const std::string url = add("big.mp4", "");
  fs::resize_file(dir / "big.mp4", 256 << 20);
  Limits l = limits();
  l.idle_timeout = 200ms;
  l.send_timeout = 300ms;
  set_limits(l);

  // Idle before the first request and after one.
  for (bool first : {true, false}) {
    RawClient c(port_of(url));
    if (!first) {
      c.send(get(target_of(url), "Range: bytes=0-0\r\n"));
      EXPECT_EQ(c.answer(), part_head(0, 0, 256 << 20) + std::string(1, '\0'));
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closes_within(5s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
  }

  // A client that stops reading: the server gives up on the answer once its send stalls.
  RawClient slow(port_of(url), "127.0.0.1", 4096);
  slow.send(get(target_of(url)));
  std::this_thread::sleep_for(1500ms);
  std::string got;
  EXPECT_TRUE(slow.closes_within(20s, &got));
  EXPECT_LT(got.size(), 256u << 20);
}

// At the cap a newcomer closes the connection that has made no progress for the longest time,
// whether it waits for a request or is stalled in a send, and never one that is still sending its
// head: of one accepted first that has sent half a head since, one that took the head of a long
// answer and nothing after, and one whose answer ended after that, the newcomer closes the
// stalled one, and the next newcomer the idle one.
TEST_F(MediaServerTest, AtTheCapANewcomerClosesTheConnectionStalledLongest) {
  const std::string url = add("clip.mp4", "abc");
  const std::string t = target_of(url);
  const uint16_t port = port_of(url);
  const uint64_t length = 256 << 20;
  const std::string big = add("big.mp4", "");
  fs::resize_file(dir / "big.mp4", length);
  // Connections left from earlier tests would count against the lowered cap.
  ASSERT_TRUE(wait_for_connections(0, 0, 20s));
  Limits l = limits();
  l.max_connections = 3;
  set_limits(l);
  const std::string request = get(t);
  const std::string answer = whole_head(3) + "abc";

  RawClient half(port);
  RawClient stalled(port, "127.0.0.1", 4096);
  stalled.send(get(target_of(big)));
  EXPECT_EQ(stalled.read(whole_head(length).size()), whole_head(length));
  ASSERT_TRUE(wait_for_connections(2, 2, 20s));
  RawClient idle(port);
  idle.send(request);
  EXPECT_EQ(idle.answer(), answer);
  ASSERT_TRUE(wait_for_connections(3, 3, 20s));
  half.send(request.substr(0, request.size() / 2));
  ASSERT_TRUE(wait_for_connections(3, 2, 20s)) << "the half head was not read";

  RawClient first(port);
  first.send(request);
  EXPECT_EQ(first.answer(), answer) << "the first newcomer was not served";
  std::string got;
  EXPECT_TRUE(stalled.closes_within(20s, &got)) << "the connection stalled in a send stays open";
  EXPECT_LT(got.size(), length);
  RawClient second(port);
  second.send(request);
  EXPECT_EQ(second.answer(), answer) << "the second newcomer was not served";
  EXPECT_TRUE(idle.closes_within(5s, &got)) << "the idle connection stays open";
  EXPECT_EQ(got, "");
  half.send(request.substr(request.size() / 2));
  EXPECT_EQ(half.answer(), answer) << "the connection part-way through its head was closed";
  first.send(request);
  EXPECT_EQ(first.answer(), answer);
}

// A connection that keeps taking its answer keeps its place at the cap, however long the answer
// takes: the newcomer waits until the answer is taken and its client has gone. The grace time is
// raised above the pauses of a loaded machine, and the answer takes longer than it.
TEST_F(MediaServerTest, AtTheCapAConnectionTakingItsAnswerKeepsItsPlace) {
  const std::string url = add("clip.mp4", "abc");
  const uint16_t port = port_of(url);
  const uint64_t length = 256 << 20;
  const std::string big = add("big.mp4", "");
  fs::resize_file(dir / "big.mp4", length);
  ASSERT_TRUE(wait_for_connections(0, 0, 20s));
  Limits l = limits();
  l.max_connections = 1;
  l.progress_grace = 2s;
  set_limits(l);
  RawClient reader(port);
  reader.send(get(target_of(big)));
  ASSERT_EQ(reader.read(whole_head(length).size()), whole_head(length));
  RawClient newcomer(port);
  newcomer.send(get(target_of(url)));
  // A MiB at a time, with a pause after each: the answer takes longer than the grace time.
  uint64_t body = 0;
  for (std::string part; body < length && !(part = reader.read(1 << 20)).empty();) {
    body += part.size();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(body, length) << "the answer was cut short";
  reader.reset();
  EXPECT_EQ(newcomer.answer(), whole_head(3) + "abc");
}

// Clients that each write as much of `pipelined` as their socket takes, over and over, and read
// nothing, until the flood ends; it counts those that the server has closed.
class Flood {
 public:
  Flood(uint16_t port, size_t clients, const std::string& pipelined) {
    thread_ = std::thread([this, port, clients, &pipelined] {
      std::vector<std::unique_ptr<RawClient>> flood;
      for (size_t i = 0; i < clients; ++i) {
        flood.push_back(std::make_unique<RawClient>(port, "127.0.0.1", 4096));
        ::fcntl(flood.back()->fd(), F_SETFL, O_NONBLOCK);
      }
      std::vector<size_t> sent(clients, 0);
      std::vector<pollfd> polls(clients);
      for (size_t i = 0; i < clients; ++i) polls[i] = {flood[i]->fd(), POLLOUT | POLLRDHUP, 0};
      while (!stop_) {
        if (::poll(polls.data(), clients, 10) <= 0) continue;
        for (size_t i = 0; i < clients; ++i) {
          if (polls[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            polls[i].fd = -1;  // polled no more
            ++closed_;
          } else if (polls[i].revents & POLLOUT) {
            const size_t at = sent[i] % pipelined.size();
            const ssize_t n =
                ::send(polls[i].fd, pipelined.data() + at, pipelined.size() - at, MSG_NOSIGNAL);
            if (n > 0) sent[i] += static_cast<size_t>(n);
          }
        }
      }
    });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  size_t closed() const { return closed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> closed_{0};
  std::thread thread_;
};

// Clients that pipeline requests for a file and read none of the answers stall in a send once
// the answers fill both sides' buffers, and fill the cap: a request that comes then is answered
// within a second, and so is each of the next ones while its client stays, every one of them in
// the place of a stalled flood client. The cap is lowered to 16 and each answer carries 256 KiB,
// so that the flood stalls in a few seconds even where the system lets a socket buffer grow to
// megabytes, under a sanitizer; the send time-out and the idle time-out are the defaults, a
// minute, so no place is freed by either.
TEST_F(MediaServerTest, AStallFloodLeavesOtherRequestsAnsweredWithinASecond) {
  const std::string url = add("clip.mp4", "abc");
  const std::string large = add("large.mp4", pattern(256 << 10));
  const uint16_t port = port_of(url);
  ASSERT_TRUE(wait_for_connections(0, 0, 20s));
  const size_t flood_clients = 16;
  Limits l = limits();
  ASSERT_EQ(l.send_timeout, 60s);
  ASSERT_EQ(l.idle_timeout, 60s);
  l.max_connections = flood_clients;
  set_limits(l);
  std::string pipelined;
  while (pipelined.size() < (64 << 10)) pipelined += get(target_of(large));

  const Flood flood(port, flood_clients, pipelined);
  ASSERT_TRUE(wait_for_connections(flood_clients, flood_clients, 60s)) << "the flood did not stall";
  auto longest = 0ms;
  std::vector<std::unique_ptr<RawClient>> served;
  for (size_t i = 0; i < flood_clients - 1; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    RawClient& c = *served.emplace_back(std::make_unique<RawClient>(port));
    c.send(get(target_of(url)));
    const std::string got = c.answer();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    longest = std::max(longest, took);
    ASSERT_EQ(got, whole_head(3) + "abc") << "request " << i << " after " << took.count() << " ms";
  }
  EXPECT_LT(longest, 1s) << "the longest wait, " << longest.count() << " ms";
  EXPECT_TRUE(eventually([&] { return flood.closed() == served.size(); })) << flood.closed();
}

// A seeking player needs its next range at once, whatever else holds connections to the server:
// hundreds that connected and said nothing, and a full cap of clients that send a header byte a
// second, which stall for longer than the grace time between their bytes. The idle time-out and
// the head deadline are set far beyond the test's length, so the request gets its place only
// because a newcomer closes the connection that has made no progress the longest, never because
// one timed out; with the rest of the churn done before the clock starts, the 2 s bound guards
// against a newcomer waiting for a time-out, with a wide margin on a loaded machine.
TEST_F(MediaServerTest, ARangeIsServedWhile500IdleAnd64SlowConnectionsAreOpen) {
  const AllDescriptors descriptors;
  const std::string bytes = pattern(1000);
  const std::string url = add("clip.mp4", bytes);
  const uint16_t port = port_of(url);
  const std::string t = target_of(url);
  Limits l = limits();
  l.max_connections = 64;
  l.idle_timeout = 60s;
  l.head_deadline = 60s;
  set_limits(l);
  const size_t threads = entries("/proc/self/task");
  const size_t descriptors_open = entries("/proc/self/fd");
  {
    std::vector<std::unique_ptr<RawClient>> idle, slow;
    for (int i = 0; i < 500; ++i) idle.push_back(std::make_unique<RawClient>(port));
    for (int i = 0; i < 64; ++i) slow.push_back(std::make_unique<RawClient>(port));
    for (const auto& c : idle) ASSERT_EQ(c->connect_error(), 0);
    for (const auto& c : slow) ASSERT_EQ(c->connect_error(), 0);
    std::mutex mutex;
    std::condition_variable stop_asked;
    bool stop = false;
    std::thread trickle([&] {
      const std::string head = get(t, "Range: bytes=0-9\r\n");
      std::unique_lock lock(mutex);
      for (const char& byte : head) {
        for (const auto& c : slow) ::send(c->fd(), &byte, 1, MSG_NOSIGNAL);
        if (stop_asked.wait_for(lock, 1s, [&] { return stop; })) break;
      }
    });

    // The idle clients came first, so the slow ones have closed every one of them.
    const auto end = std::chrono::steady_clock::now() + 30s;
    size_t still_open = 0;
    for (const auto& c : idle) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (!c->closes_within(std::max(left, 0ms))) ++still_open;
    }
    EXPECT_EQ(still_open, 0u) << "idle connections the server still holds";

    const auto t0 = std::chrono::steady_clock::now();
    RawClient player(port);
    player.send(get(t, "Range: bytes=100-199\r\n"));
    EXPECT_EQ(player.answer(), part_head(100, 199, 1000) + bytes.substr(100, 100));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    size_t closed = 0;
    EXPECT_TRUE(eventually([&] {
      closed =
          std::count_if(slow.begin(), slow.end(), [](auto& c) { return c->closes_within(10ms); });
      return closed > 0;
    }));
    EXPECT_EQ(closed, 1u) << "slow clients closed for one newcomer";

    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    stop_asked.notify_all();
    trickle.join();
  }
  // Every client is gone: the server's threads and sockets go too.
  EXPECT_TRUE(eventually([&] {
    return entries("/proc/self/task") <= threads && entries("/proc/self/fd") <= descriptors_open;
  })) << entries("/proc/self/task")
      << " threads (" << threads << " before), " << entries("/proc/self/fd") << " descriptors ("
      << descriptors_open << " before)";
}

// A client that sends its head slowly holds its connection only until the head deadline, counted
// from the head's first byte; a wait before that byte is the idle time-out's.
TEST_F(MediaServerTest, ARequestHeadMustBeCompleteWithinItsDeadline) {
  const std::string url = add("clip.mp4", "x");
  const std::string request = get(target_of(url));
  Limits l = limits();
  l.head_deadline = 500ms;
  l.idle_timeout = 10s;
  set_limits(l);

  // A byte every 50 ms: the head would take over 2 s.
  RawClient slow(port_of(url));
  const auto t0 = std::chrono::steady_clock::now();
  std::string got;
  bool closed = false;
  for (size_t i = 0; i <= request.size() && !closed; ++i) {
    if (i < request.size()) slow.send(request.substr(i, 1));
    std::string more;
    closed = slow.closes_within(i < request.size() ? 50ms : 5s, &more);
    got += more;
  }
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, "") << "a late head was answered";
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3500ms);

  // On a kept connection the next head's deadline starts with its first byte.
  RawClient kept(port_of(url));
  kept.send(request);
  EXPECT_EQ(kept.answer(), whole_head(1) + "x");
  EXPECT_FALSE(kept.closes_within(1s)) << "closed while idle, before the idle time-out";
  kept.send(request);
  EXPECT_EQ(kept.answer(), whole_head(1) + "x");
}

// The send time-out counts from the last data of an answer that the client took, over all the
// system calls of the answer. A client that takes nothing is dropped once it has passed, and so
// is one that takes a little every second: never enough to make room for the server's next send,
// but a time-out per call would restart with each small room the kernel finds and keep it for as
// long as it reads.
TEST_F(MediaServerTest, TheSendTimeOutHoldsOverTheWholeAnswer) {
  const std::string url = add("big.mp4", "");
  fs::resize_file(dir / "big.mp4", 256 << 20);
  Limits l = limits();
  l.send_timeout = 2s;
  set_limits(l);
  for (const size_t each_second : {size_t{0}, size_t{4096}}) {
    // The connections of earlier cases and tests end once their clients are gone.
    ASSERT_TRUE(wait_for_connections(0, 0, 20s));
    RawClient c(port_of(url), "127.0.0.1", 4096);
    ASSERT_TRUE(wait_for_connections(1, 1, 20s)) << "not accepted";
    c.send(get(target_of(url)));
    const auto t0 = std::chrono::steady_clock::now();
    bool dropped = false;
    std::vector<char> buffer(std::max<size_t>(each_second, 1));
    for (int second = 0; second < 20 && !dropped; ++second) {
      dropped = wait_for_connections(0, 0, 1s);
      if (each_second > 0) (void)::recv(c.fd(), buffer.data(), each_second, MSG_DONTWAIT);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(dropped) << each_second << " bytes a second: still served after 20 s";
    EXPECT_GE(took, 2s) << each_second;
    EXPECT_LT(took, 2s + 3s) << each_second << " bytes a second: the time-out was not held";
  }
}

// "Connection: close", or HTTP/1.0 without keep-alive: the answer says so, and the server then
// closes; every other answer stays as it was, and its connection open.
TEST_F(MediaServerTest, ConnectionCloseAndHttp10EndTheConnection) {
  const std::string bytes = pattern(100);
  const std::string url = add("clip.mp4", bytes);
  const std::string empty = add("empty.mp4", "");
  const std::string t = target_of(url);
  const auto closing = [](std::string head) {
    return head.insert(head.size() - 2, "Connection: close\r\n");
  };
  const auto request = [](const std::string& version, const std::string& target,
                          const std::string& headers, const std::string& method = "GET") {
    return fmt::format("{} {} {}\r\nHost: 127.0.0.1\r\n{}\r\n", method, target, version, headers);
  };
  struct Case {
    std::string request;
    std::string want;
    bool closes;
  };
  const Case cases[] = {
      {request("HTTP/1.0", t, ""), closing(whole_head(100)) + bytes, true},
      {request("HTTP/1.1", t, "Connection: close\r\n"), closing(whole_head(100)) + bytes, true},
      {request("HTTP/1.1", t, "Range: bytes=10-19\r\nconnection: Upgrade, CLOSE\r\n"),
       closing(part_head(10, 19, 100)) + bytes.substr(10, 10), true},
      {request("HTTP/1.0", t, "Connection: close\r\n", "HEAD"), closing(whole_head(100)), true},
      {request("HTTP/1.0", "/unknown.mp4", ""), closing(std::string(kNotFound)), true},
      {request("HTTP/1.1", target_of(empty), "Connection: close\r\n"), closing(unsatisfiable(0)),
       true},
      {request("HTTP/1.0", t, "Connection: keep-alive\r\n"), whole_head(100) + bytes, false},
      {request("HTTP/1.1", t, "Connection: keep-alive\r\n"), whole_head(100) + bytes, false},
      {request("HTTP/1.1", "/unknown.mp4", ""), std::string(kNotFound), false},
  };
  for (const Case& k : cases) {
    RawClient c(port_of(url));
    c.send(k.request);
    const bool head = k.request.starts_with("HEAD");
    EXPECT_EQ(c.answer(head), k.want) << k.request;
    std::string rest;
    if (k.closes) {
      EXPECT_TRUE(c.closes_within(5s, &rest)) << k.request;
      EXPECT_EQ(rest, "") << k.request;
    } else {
      c.send(get(t, "Range: bytes=0-1\r\n"));
      EXPECT_EQ(c.answer(), part_head(0, 1, 100) + bytes.substr(0, 2)) << k.request;
    }
  }
}

// --- a fresh process: accept failures and threads that cannot start -------------------------------

// The CPU time of the accept thread so far, in clock ticks, read from an open /proc stat file.
long cpu_ticks(int stat) {
  char buf[1024] = {};
  ::lseek(stat, 0, SEEK_SET);
  const ssize_t n = ::read(stat, buf, sizeof buf - 1);
  const char* p = n > 0 ? std::strrchr(buf, ')') : nullptr;
  long utime = 0, stime = 0;
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                        &stime) != 2)
    return -1;
  return utime + stime;
}

// The thread names itself once it runs, so it is looked for a while.
int open_accept_thread_stat() {
  std::vector<fs::path> found;
  if (!eventually([&] { return !(found = tasks_named("korvanta-media")).empty(); }, 1s)) return -1;
  return ::open((found[0] / "stat").c_str(), O_RDONLY);
}

// Both scenarios run in a process of their own (a death test re-runs the program), since they
// starve the whole process of descriptors or memory, and exit 0 when every check held.
[[noreturn]] void exit_with(const std::vector<std::string>& problems) {
  for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  std::fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

std::vector<std::string> out_of_descriptors() {
  std::vector<std::string> problems;
  TempDir dir;
  write_file(dir / "a.mp4", "abc");
  const std::string url = register_(dir / "a.mp4").value_or("");
  const uint16_t port = port_of(url);
  const std::string request = get(target_of(url));
  const int stat = open_accept_thread_stat();
  if (stat < 0) return {"no thread korvanta-media"};
  // A blocked accept would take its descriptor before it waits; the loop waits in poll instead,
  // so that every accept fails while the descriptors are out. The holder, served at a cap of one
  // connection, leaves meanwhile.
  Limits one = limits();
  one.max_connections = 1;
  set_limits(one);
  RawClient holder(port);
  holder.send(request);
  if (holder.answer() != whole_head(3) + "abc") return {"the holder was not served"};
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  rlimit none = old;
  none.rlim_cur = 0;  // no new descriptor at all, also where the holder's is freed
  // From here until the limit is restored nothing may need a descriptor (the sanitizers' own
  // checks among them), so every value is made before.
  ::setrlimit(RLIMIT_NOFILE, &none);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    problems.push_back("connect failed");
  holder.reset();
  // Every accept fails with EMFILE now; a loop that retried at once would burn its CPU.
  std::this_thread::sleep_for(200ms);
  const long before = cpu_ticks(stat);
  std::this_thread::sleep_for(1000ms);
  const long spent = cpu_ticks(stat) - before;

  ::setrlimit(RLIMIT_NOFILE, &old);
  if (before < 0 || spent > 10)
    problems.push_back(fmt::format("the accept thread used {} ticks in 1 s of EMFILE", spent));
  ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  pollfd p{client, POLLIN, 0};
  while (got.size() < whole_head(3).size() + 3 && ::poll(&p, 1, 5000) > 0) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  if (got != whole_head(3) + "abc")
    problems.push_back("after EMFILE the waiting client got: " + got);
  ::close(client);
  ::close(stat);
  return problems;
}

TEST(MediaServerProcess, AFailedAcceptPausesTheLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with(out_of_descriptors()), ::testing::ExitedWithCode(0), "");
}

std::vector<std::string> no_thread_for_a_connection() {
  std::vector<std::string> problems;
  TempDir dir;
  write_file(dir / "a.mp4", "abc");
  const std::string url = register_(dir / "a.mp4").value_or("");
  const uint16_t port = port_of(url);
  {
    // Not a limit on the address space: how much room a thread needs depends on the stack limit
    // the process was started with (under `ulimit -s 1024` one fits into any small room left for
    // mallocs) and on the stacks of ended threads kept for reuse.
    const testing::NoNewThreads no_threads;
    if (!no_threads.ok()) return {"the default stack size could not be set"};
    RawClient refused(port);  // accepted at once, by a loop that now gets no thread for it
    refused.send(get(target_of(url)));
    std::string got;
    const bool closed = refused.closes_within(5s, &got);
    if (!closed || !got.empty())
      problems.push_back("without a thread the connection got \"" + got + "\"" +
                         (closed ? "" : " and stayed open"));
  }
  RawClient c(port);
  c.send(get(target_of(url)));
  const std::string got = c.answer();
  if (got != whole_head(3) + "abc") problems.push_back("the next connection got: " + got);
  return problems;
}

TEST(MediaServerProcess, AConnectionWithoutAThreadIsClosedAndTheLoopGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with(no_thread_for_a_connection()), ::testing::ExitedWithCode(0), "");
}

// --- the page's route -----------------------------------------------------------------------------

class AssetRouteTest : public MediaServerTest {
 protected:
  ui::RouteAnswer ask(const std::string& path, ui::Headers headers = {}) {
    return serve_asset(ui::RouteRequest{"korvanta://app" + path, path, std::move(headers)});
  }
  static std::string media_path(const std::string& url) { return "/media" + target_of(url); }
};

ui::Headers part_headers(uint64_t first, uint64_t last, uint64_t length) {
  return {{"content-type", "video/mp4"},
          {"accept-ranges", "bytes"},
          {"content-range", fmt::format("bytes {}-{}/{}", first, last, length)},
          {"content-length", std::to_string(last - first + 1)}};
}

TEST_F(AssetRouteTest, ServesAtMost4MiBOfASparse10MiBFile) {
  const uint64_t length = 10 << 20;
  const std::vector<std::pair<uint64_t, char>> marks = {
      {0, 'a'}, {4194303, 'b'}, {4194304, 'c'}, {5000000, 'd'}, {9194303, 'e'}, {length - 1, 'f'}};
  sparse_file(dir / "big.mp4", length, marks);
  const std::string url = register_(dir / "big.mp4").value_or("");
  const std::string whole = testing::read_file(dir / "big.mp4");
  ASSERT_EQ(whole.size(), length);

  struct Case {
    ui::Headers headers;
    uint64_t first, last;
  };
  const Case cases[] = {
      {{}, 0, 4194303},
      {{{"Range", "bytes=5000000-"}}, 5000000, 9194303},
      {{{"range", "bytes=-10"}}, length - 10, length - 1},
      {{{"Range", "bytes=4194303-4194304"}}, 4194303, 4194304},
      {{{"Range", "bytes=0-9"}, {"Range", "bytes=20-29"}}, 0, 9},
      {{{"Range",
         "bytes=\x01"
         "0-9"}},
       0,
       4194303},  // not visible text: as if none
      {{{"Range", "bytes=0-9\xC3\xA9"}}, 0, 4194303},
      {{{"Range", "\tbytes=0-9"}}, 0, 9},                         // a tab is text
      {{{"Range", "\x7F"}, {"Range", "bytes=0-9"}}, 0, 4194303},  // only the first counts
  };
  for (const Case& c : cases) {
    const ui::RouteAnswer a = ask(media_path(url), c.headers);
    const std::string what = c.headers.empty() ? "(none)" : c.headers[0].second;
    EXPECT_EQ(a.status, 206u) << what;
    EXPECT_EQ(a.headers, part_headers(c.first, c.last, length)) << what;
    EXPECT_TRUE(a.body == whole.substr(c.first, c.last - c.first + 1)) << what;
  }
}

TEST_F(AssetRouteTest, SmallEmptyMissingAndUnsatisfiable) {
  const std::string bytes = pattern(1000);
  const std::string url = add("clip.MOV", bytes);
  const std::string empty = add("empty.mp4", "");
  const std::string gone = add("gone.mp4", "x");
  fs::remove(dir / "gone.mp4");
  const std::string token = token_of(url);

  for (const std::string& path :
       {media_path(url), "/media/" + token + ".mp4?v=2", "/media/" + token, "/media/a/" + token}) {
    const ui::RouteAnswer a = ask(path, {{"Range", "bytes=100-199"}});
    EXPECT_EQ(a.status, 206u) << path;
    EXPECT_EQ(a.headers, part_headers(100, 199, 1000)) << path;
    EXPECT_EQ(a.body, bytes.substr(100, 100)) << path;
  }
  struct Case {
    std::string path;
    ui::Headers headers;
    unsigned status;
    ui::Headers want;
  };
  const Case cases[] = {
      {media_path(empty), {}, 416, {{"content-range", "bytes */0"}}},
      {media_path(url), {{"Range", "bytes=1000-"}}, 416, {{"content-range", "bytes */1000"}}},
      {media_path(gone), {}, 404, {}},
      {"/media/0123456789abcdef0123456789abcdef.mp4", {}, 404, {}},
      {"/media/", {}, 404, {}},
  };
  for (const Case& c : cases) {
    const ui::RouteAnswer a = ask(c.path, c.headers);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.headers, c.want) << c.path;
    EXPECT_EQ(a.body, "") << c.path;
  }
  unregister(url);
  EXPECT_EQ(ask(media_path(url)).status, 404u);
}

TEST_F(AssetRouteTest, AFileShorterThanItsLengthIs500) {
  // A kernel attribute file reports a length of a page and holds a few bytes.
  const fs::path attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code ec;
  if (!fs::is_regular_file(attribute, ec) || fs::file_size(attribute, ec) < 4096)
    GTEST_SKIP() << attribute << " is not there";
  const std::string url = register_(attribute).value_or("");
  EXPECT_EQ(ask(media_path(url)).status, 500u);
}

TEST_F(AssetRouteTest, TheRouteAnswersOnAThreadOfItsOwn) {
  const std::string url = add("clip.mp4", pattern(10));
  ui::MemoryBridge bridge;
  const uint64_t id = bridge.add_route(std::string(kAssetRoute), asset_route());
  std::promise<std::pair<ui::RouteAnswer, std::string>> answered;
  bridge.request(ui::RouteRequest{"", media_path(url), {{"Range", "bytes=2-3"}}},
                 [&](ui::RouteAnswer a) {
                   char name[16] = {};
                   pthread_getname_np(pthread_self(), name, sizeof name);
                   answered.set_value({std::move(a), name});
                 });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto [answer, thread] = future.get();
  EXPECT_EQ(answer.status, 206u);
  EXPECT_EQ(answer.body, pattern(10).substr(2, 2));
  EXPECT_EQ(thread, "korvanta-asset");
  bridge.remove_route(id);
}

}  // namespace
}  // namespace korvanta::media_server
