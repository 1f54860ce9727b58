/*
 * Feeds recordings to one detached worker thread and hands the results back over an event channel.
 * The handle's methods change ScanQueues under its mutex, release it and then notify. The worker
 * loops in run: next_job picks a job under the same mutex, and run_job executes it with the mutex
 * free. A finished scan queues its own loudness job. Handle and worker share ScanQueues through a
 * shared_ptr, so it outlives whichever goes first.
 */
#include "audio/scanner.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/cache.hpp"
#include "core/text.hpp"
#include "platform/thread.hpp"

namespace korvanta::audio {

struct ScanQueues {
  std::mutex mutex;
  std::condition_variable work;  // a queue changed or the handle left
  // --- protected by mutex
  std::deque<std::filesystem::path> scans;
  std::deque<std::pair<std::filesystem::path, SharedScan>> loudness;
  bool closed = false;
};

namespace {

// One job of the scan thread: a scan when `scan` is null, else the loudness analysis of `scan`.
struct Job {
  std::filesystem::path path;
  SharedScan scan;
};

// Waits for work and takes it; nothing once the handle is gone.
std::optional<Job> next_job(ScanQueues& q) {
  std::unique_lock lock(q.mutex);
  // The predicate is tested before sleeping, so a notification sent while the worker was busy is
  // not lost.
  q.work.wait(lock, [&] { return q.closed || !q.scans.empty() || !q.loudness.empty(); });
  // Checked ahead of the queues, so jobs still waiting at close are dropped.
  if (q.closed) return std::nullopt;
  Job job;
  if (!q.scans.empty()) {
    job.path = std::move(q.scans.front());
    q.scans.pop_front();
  } else {
    job.path = std::move(q.loudness.front().first);
    job.scan = std::move(q.loudness.front().second);
    q.loudness.pop_front();
  }
  return job;
}

// Runs one job and sends its events; false when its result could not be delivered.
bool run_job(const Job& job, const ScanWork& work, ScanQueues& q, const Sender<ScanEvent>& events) {
  const std::filesystem::path& p = job.path;
  if (job.scan) {
    auto map = work.loudness(p, *job.scan);
    if (!map) {
      fmt::print(stderr, "korvanta: loudness analysis failed for {}: {}\n", utf8_lossy(p.native()),
                 map.error().message());
      // Still true: only an undeliverable result ends the thread, so one failed analysis does not
      // stop the jobs behind it.
      return true;
    }
    auto shared = std::make_shared<const core::LoudnessMap>(std::move(*map));
    return events.send({p, ScanEvent::Loudness{std::move(shared)}});
  }

  (void)events.send({p, ScanEvent::Started{}});
  auto scan = work.scan(p, [&](float f) { (void)events.send({p, ScanEvent::Progress{f}}); });
  if (!scan) return events.send({p, ScanEvent::Failed{scan.error().message()}});
  auto shared = std::make_shared<const Scan>(std::move(*scan));
  {
    std::lock_guard lock(q.mutex);
    // Queued before Scanned is sent: a receiver that reacts with prioritize_loudness then finds
    // this entry and moves it, where the other order could queue the file twice. No notify is
    // needed, as the only waiter is this very thread.
    q.loudness.emplace_back(p, shared);
  }
  return events.send({p, ScanEvent::Scanned{std::move(shared)}});
}

void run(const ScanWork& work, const std::shared_ptr<ScanQueues>& queues,
         const Sender<ScanEvent>& events) {
  platform::set_thread_name("korvanta-scan");
  while (auto job = next_job(*queues)) {
    if (!run_job(*job, work, *queues, events)) return;
  }
}

}  // namespace

ScanWork ScanWork::cached() {
  ScanWork w;
  w.scan = [](const std::filesystem::path& p, const ProgressFn& progress) {
    return scan::load_or_scan(p, progress);
  };
  w.loudness = [](const std::filesystem::path& p, const Scan& s) {
    return loudness::load_or_analyze(p, s, nullptr);
  };
  return w;
}

Scanner::Scanner() : Scanner(ScanWork::cached()) {}

Scanner::Scanner(ScanWork work) : Scanner(std::move(work), channel<ScanEvent>()) {}

Scanner::Scanner(ScanWork work, std::pair<Sender<ScanEvent>, Receiver<ScanEvent>> ch)
    : events_(std::move(ch.second)), queues_(std::make_shared<ScanQueues>()) {
  try {
    // The thread owns its copies of the arguments, which run borrows by reference until it
    // returns. Being detached, it never makes a destructor wait for a long scan.
    std::thread(run, std::move(work), queues_, std::move(ch.first)).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "spawn scan thread: {}\n", e.what());
    std::abort();
  }
}

UnconnectedScanner Scanner::unconnected() {
  auto [tx, rx] = channel<ScanEvent>();
  auto queues = std::make_shared<ScanQueues>();
  return UnconnectedScanner{Scanner(std::move(rx), queues), std::move(tx), ScanQueueReader(queues)};
}

Scanner& Scanner::operator=(Scanner&& other) noexcept {
  if (this != &other) {
    // The old worker holds its own reference to the old queues and would sleep on them forever if
    // they were replaced unclosed.
    close();
    events_ = std::move(other.events_);
    queues_ = std::move(other.queues_);
  }
  return *this;
}

Scanner::~Scanner() { close(); }

void Scanner::close() {
  if (!queues_) return;  // moved from
  {
    std::lock_guard lock(queues_->mutex);
    // Set under the mutex, or it could fall between the worker's predicate test and its sleep,
    // losing the wakeup.
    queues_->closed = true;
  }
  queues_->work.notify_one();
}

void Scanner::set_queue(std::vector<std::filesystem::path> paths) const {
  {
    std::lock_guard lock(queues_->mutex);
    queues_->scans.clear();
    for (auto& p : paths) queues_->scans.push_back(std::move(p));
    queues_->loudness.clear();
  }
  queues_->work.notify_one();
}

void Scanner::prioritize(const std::filesystem::path& path) const {
  {
    std::lock_guard lock(queues_->mutex);
    auto& q = queues_->scans;
    // With a, b, c queued, b gives b, a, c and an unknown d gives d, a, b, c. The entry takes the
    // spelling passed now.
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const std::filesystem::path& p) { return path_equal(p, path); }),
            q.end());
    q.push_front(path);
  }
  queues_->work.notify_one();
}

void Scanner::prioritize_loudness(const std::filesystem::path& path, SharedScan scan) const {
  {
    std::lock_guard lock(queues_->mutex);
    auto& q = queues_->loudness;
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const auto& e) { return path_equal(e.first, path); }),
            q.end());
    // scan must not be null: run_job would take a Job with a null scan for a scan request.
    q.emplace_front(path, std::move(scan));
  }
  queues_->work.notify_one();
}

std::optional<ScanEvent> Scanner::try_recv() { return events_.try_recv(); }

std::optional<ScanEvent> Scanner::recv_timeout(std::chrono::milliseconds timeout) {
  return events_.recv_timeout(timeout);
}

std::vector<std::filesystem::path> ScanQueueReader::scans() const {
  std::lock_guard lock(queues_->mutex);
  return {queues_->scans.begin(), queues_->scans.end()};
}

std::vector<std::pair<std::filesystem::path, SharedScan>> ScanQueueReader::loudness() const {
  std::lock_guard lock(queues_->mutex);
  // Copies the entries under the lock, but each copy still points to the same Scan as the queue.
  return {queues_->loudness.begin(), queues_->loudness.end()};
}

}  // namespace korvanta::audio
