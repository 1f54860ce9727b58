// The scan thread: every recording of the open folder is analysed once in the background, first
// its scan (through the scan cache) and then its loudness map (through the loudness cache), one
// file at a time, in an order the user-interface thread steers through the `Scanner` handle.
//
// Two threads take part:
//   user-interface thread  owns the one `Scanner`; changes the queues and polls the events; never
//                          waits for the worker's current job
//   scan thread            "korvanta-scan": takes one job at a time, runs it without the lock,
//                          reports through the event channel
//
// The work queues, under one mutex with one condition variable (`ScanQueues`):
//   scan queue      paths, front first
//   loudness queue  (path, shared Scan), front first; the Scan is the object the Scanned event
//                   carried
//   closed          set when the `Scanner` is destroyed
// Their states, as the thread sees them at the top of its loop:
//   scans waiting      the scan queue is not empty: its front path is taken, whatever the
//                      loudness queue holds (scans always go before loudness analyses)
//   loudness waiting   only the loudness queue holds entries: its front entry is taken
//   idle               both are empty: the thread waits on the condition variable
//   closed             the handle is gone: the thread ends (nobody can add work or read events)
// A job taken off a queue is no longer in it: reordering or replacing the queues never touches
// the job that runs, which finishes and reports normally. A successful scan appends its file at
// the back of the loudness queue before its Scanned event is sent.
//
// Reset order of `set_queue`: the scan queue is emptied, the new paths appended in order, the
// loudness queue emptied, then the thread woken, all under one hold of the lock.
//
// Events, each with the file's path as the caller gave it:
//   Started    the file was taken from the scan queue, before it is analysed
//   Progress   the scan reports its fraction (only when the scan cache misses)
//   Scanned    the scan succeeded, from the cache or freshly
//   Failed     the scan failed: the error's chain joined with ": "; no loudness analysis follows
//   Loudness   a loudness analysis succeeded; a failed one sends nothing and prints
//              "korvanta: loudness analysis failed for {path}: {error}" to standard error
// Started and Progress that cannot be delivered are dropped; the first Scanned, Failed or
// Loudness that cannot be delivered (the handle and its receiver are gone) ends the thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio/loudness.hpp"
#include "audio/progress.hpp"
#include "audio/scan.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/loudness.hpp"

namespace korvanta::audio {

struct ScanEvent {
  struct Started {};
  struct Progress {
    float fraction = 0.0f;  // 0 to 1
  };
  struct Scanned {
    SharedScan scan;
  };
  struct Failed {
    std::string message;
  };
  struct Loudness {
    SharedLoudnessMap map;
  };

  std::filesystem::path path;
  std::variant<Started, Progress, Scanned, Failed, Loudness> payload;
};

// What the scan thread runs for each job. The defaults are the cached scan and the cached
// loudness analysis; tests put work of their own in their place.
struct ScanWork {
  std::function<Result<Scan>(const std::filesystem::path&, const ProgressFn&)> scan;
  std::function<Result<core::LoudnessMap>(const std::filesystem::path&, const Scan&)> loudness;

  static ScanWork cached();
};

// The work queues the handle and the thread share (scanner.cpp).
struct ScanQueues;
struct UnconnectedScanner;

// The handle of the scan thread. Move-only (it owns the event receiver); used on one thread.
class Scanner {
 public:
  // Empty queues, a new event channel and the detached thread "korvanta-scan"; a thread that
  // cannot be started ends the process ("spawn scan thread").
  Scanner();
  explicit Scanner(ScanWork work);
  // A handle without a scan thread, for tests of the code that steers the scanner.
  static UnconnectedScanner unconnected();
  Scanner(Scanner&&) noexcept = default;
  Scanner& operator=(Scanner&& other) noexcept;
  // Marks the queues closed and wakes the thread, which ends once its current job is done.
  ~Scanner();

  // Replaces all work: the scan queue becomes `paths` in order and the loudness queue empty.
  void set_queue(std::vector<std::filesystem::path> paths) const;
  // Puts the path at the front of the scan queue, removing every other entry equal to it
  // (component by component).
  void prioritize(const std::filesystem::path& path) const;
  // Puts (path, scan) at the front of the loudness queue, removing every other entry with an
  // equal path; also when its analysis was done already or never queued.
  void prioritize_loudness(const std::filesystem::path& path, SharedScan scan) const;

  // The next event without waiting; absent when none is pending.
  std::optional<ScanEvent> try_recv();
  // The next event, waiting at most `timeout` for one.
  std::optional<ScanEvent> recv_timeout(std::chrono::milliseconds timeout);

 private:
  Scanner(ScanWork work, std::pair<Sender<ScanEvent>, Receiver<ScanEvent>> ch);
  Scanner(Receiver<ScanEvent> events, std::shared_ptr<ScanQueues> queues)
      : events_(std::move(events)), queues_(std::move(queues)) {}
  void close();

  Receiver<ScanEvent> events_;
  std::shared_ptr<ScanQueues> queues_;
};

// What the queues of an unconnected scanner hold now, front first.
class ScanQueueReader {
 public:
  explicit ScanQueueReader(std::shared_ptr<ScanQueues> queues) : queues_(std::move(queues)) {}
  std::vector<std::filesystem::path> scans() const;
  std::vector<std::pair<std::filesystem::path, SharedScan>> loudness() const;

 private:
  std::shared_ptr<ScanQueues> queues_;
};

// The far end of an unconnected handle: the test sends events as the scan thread would and reads
// the queues that the handle's calls changed.
struct UnconnectedScanner {
  Scanner scanner;
  Sender<ScanEvent> events;
  ScanQueueReader queues;
};

}  // namespace korvanta::audio
