// The local media server under the load of a seeking player: CLIENTS keep-alive connections
// each fetch REQUESTS random ranges of PART bytes of FILE, one after another, and the same
// ranges are read with pread by as many threads in the same run. Every answer is checked: its
// head to the byte, its body's length, and (for a sample) its bytes against pread's.
//
//   bench_media_server FILE [CLIENTS REQUESTS PART RUNS]
//
// Prints the best wall-clock time of each side over RUNS runs, their ratio and the throughput;
// exits 1 on any failed or short answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/media/media_server.hpp"

namespace {

using namespace korvanta;
using Clock = std::chrono::steady_clock;

struct Range {
  uint64_t first, last;
};

std::string expected_head(const Range& r, uint64_t length) {
  return fmt::format(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\nContent-Type: video/mp4\r\n"
      "Accept-Ranges: bytes\r\nContent-Length: {}\r\nCache-Control: no-store\r\n\r\n",
      r.first, r.last, length, r.last - r.first + 1);
}

class Connection {
 public:
  explicit Connection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One range; false on any difference from the expected answer. The body lands in `body`.
  bool fetch(const std::string& target, const Range& r, uint64_t length, std::vector<char>& body) {
    if (!ok_) return false;
    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes={}-{}\r\n\r\n", target,
                    r.first, r.last);
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return false;
    const std::string want = expected_head(r, length);
    const size_t n = r.last - r.first + 1;
    body.resize(n);
    // The head, and whatever of the body came with it.
    while (head_.size() < want.size()) {
      char buf[65536];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return ok_ = false;
      head_.append(buf, static_cast<size_t>(got));
    }
    if (head_.compare(0, want.size(), want) != 0) return ok_ = false;
    size_t have = std::min(head_.size() - want.size(), n);
    std::memcpy(body.data(), head_.data() + want.size(), have);
    head_.erase(0, want.size() + have);
    while (have < n) {
      const ssize_t got = ::recv(fd_, body.data() + have, n - have, MSG_WAITALL);
      if (got <= 0) return ok_ = false;
      have += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string head_;  // bytes received past the last answer
};

bool pread_range(int fd, const Range& r, std::vector<char>& out) {
  const size_t n = r.last - r.first + 1;
  out.resize(n);
  for (size_t done = 0; done < n;) {
    const ssize_t got =
        ::pread(fd, out.data() + done, n - done, static_cast<off_t>(r.first + done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Runs `work(client)` on one thread per client and gives the wall-clock seconds.
template <typename F>
double timed(size_t clients, F work) {
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (size_t c = 0; c < clients; ++c) threads.emplace_back([&work, c] { work(c); });
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_media_server FILE [CLIENTS REQUESTS PART RUNS]\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const size_t clients = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
  const size_t requests = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
  const uint64_t part = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1 << 20;
  const int runs = argc > 5 ? std::atoi(argv[5]) : 3;
  const uint64_t length = std::filesystem::file_size(file);
  if (length < part) {
    std::fprintf(stderr, "%s is shorter than one part\n", file.c_str());
    return 2;
  }

  const auto url = media_server::register_(file);
  if (!url) {
    std::fprintf(stderr, "the media server did not start\n");
    return 1;
  }
  const auto port = static_cast<uint16_t>(std::stoi(url->substr(url->rfind(':') + 1)));
  const std::string target = url->substr(url->find('/', 7));

  std::mt19937_64 random(20240601);
  std::uniform_int_distribution<uint64_t> start(0, length - part);
  std::vector<std::vector<Range>> ranges(clients);
  for (auto& list : ranges)
    for (size_t i = 0; i < requests; ++i) {
      const uint64_t first = start(random);
      list.push_back({first, first + part - 1});
    }

  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Once through the file, so that both sides read from the page cache.
  {
    std::vector<char> buf;
    for (uint64_t at = 0; at < length; at += part)
      pread_range(fd, {at, std::min(at + part, length) - 1}, buf);
  }

  std::atomic<size_t> failed{0};
  // A sample of the server's bytes against pread's, outside the timing.
  {
    Connection c(port);
    std::vector<char> ours, theirs;
    for (size_t i = 0; i < std::min<size_t>(requests, 16); ++i)
      for (size_t k = 0; k < clients; ++k)
        if (!c.fetch(target, ranges[k][i], length, ours) ||
            !pread_range(fd, ranges[k][i], theirs) || ours != theirs)
          ++failed;
  }

  double best_server = 1e9, best_pread = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double server = timed(clients, [&](size_t c) {
      Connection conn(port);
      std::vector<char> body;
      for (const Range& r : ranges[c])
        if (!conn.fetch(target, r, length, body)) ++failed;
    });
    const double direct = timed(clients, [&](size_t c) {
      std::vector<char> body;
      for (const Range& r : ranges[c])
        if (!pread_range(fd, r, body)) ++failed;
    });
    std::printf("run %d: server %.3f s, pread %.3f s\n", run + 1, server, direct);
    best_server = std::min(best_server, server);
    best_pread = std::min(best_pread, direct);
  }
  ::close(fd);

  const double mib = static_cast<double>(clients * requests * part) / (1 << 20);
  std::printf("%zu clients x %zu ranges of %llu bytes of a %.1f GiB file: %.0f MiB per run\n",
              clients, requests, static_cast<unsigned long long>(part),
              static_cast<double>(length) / (1 << 30), mib);
  std::printf("server %.3f s (%.0f MiB/s), pread %.3f s (%.0f MiB/s), ratio %.2f (goal <= 4)\n",
              best_server, mib / best_server, best_pread, mib / best_pread,
              best_server / best_pread);
  std::printf("failed or short answers: %zu\n", failed.load());
  return failed.load() == 0 ? 0 : 1;
}
