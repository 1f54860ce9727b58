#include "audio/scanner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tests/support/data_home.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio {
namespace {

using namespace std::chrono_literals;
using testing::fixture;
using testing::TempDir;

// Generous: only a broken scanner makes a test wait this long.
constexpr auto kPatience = 20s;

// An event as a short text: "Started a", "Progress a 0.5", "Scanned a", "Failed a: why",
// "Loudness a".
std::string describe(const ScanEvent& e) {
  const std::string name = e.path.filename().string();
  return std::visit(
      [&](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ScanEvent::Started>) {
          return "Started " + name;
        } else if constexpr (std::is_same_v<P, ScanEvent::Progress>) {
          return "Progress " + name;
        } else if constexpr (std::is_same_v<P, ScanEvent::Scanned>) {
          return "Scanned " + name;
        } else if constexpr (std::is_same_v<P, ScanEvent::Failed>) {
          return "Failed " + name + ": " + p.message;
        } else {
          return "Loudness " + name;
        }
      },
      e.payload);
}

// The next `n` events as texts (fewer when the scanner falls silent for kPatience), with the
// events themselves for a closer look.
std::vector<std::string> next_events(Scanner& s, size_t n, std::vector<ScanEvent>* kept = nullptr) {
  std::vector<std::string> out;
  while (out.size() < n) {
    auto e = s.recv_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
    if (!e) break;
    out.push_back(describe(*e));
    if (kept) kept->push_back(std::move(*e));
  }
  return out;
}

// Events up to and including the first Loudness or Failed one.
std::vector<std::string> events_until_result(Scanner& s, std::vector<ScanEvent>& kept) {
  std::vector<std::string> out;
  while (out.empty() || !(out.back().starts_with("Loudness") || out.back().starts_with("Failed"))) {
    const size_t before = out.size();
    auto more = next_events(s, 1, &kept);
    if (more.empty()) break;
    out.push_back(more[0]);
    EXPECT_EQ(out.size(), before + 1);
  }
  return out;
}

// Nothing more arrives for a while.
void expect_quiet(Scanner& s) {
  auto e = s.recv_timeout(100ms);
  EXPECT_FALSE(e) << describe(*e);
}

// A door the test opens for work that waits at it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    ASSERT_TRUE(cv_.wait_for(lock, kPatience, [&] { return open_; }))
        << "the gate was never opened";
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Scans and loudness analyses made to order: a scan of a path named "bad..." fails, one of
// "slow..." reports progress, a loudness analysis of "broken..." fails; `scan_gate` and
// `loudness_gate` hold back the first scan and loudness analysis of one named file each. Every
// call is logged in order, with the address of the Scan a loudness analysis was given.
struct FakeWork {
  std::mutex m;
  std::vector<std::string> scans, analyses;
  std::vector<const Scan*> analysed;
  std::string held_scan, held_loudness;
  Gate scan_gate, loudness_gate;
  std::promise<void> loudness_held;  // set when the held loudness analysis starts waiting

  ScanWork work() {
    ScanWork w;
    w.scan = [this](const std::filesystem::path& p, const ProgressFn& progress) -> Result<Scan> {
      const std::string name = p.filename().string();
      if (log_and_hold(scans, held_scan, name)) scan_gate.wait();
      if (name.starts_with("bad")) return Error::format("opening {}", name).context("scanning");
      if (name.starts_with("slow")) progress(0.5f), progress(1.0f);
      Scan s;
      s.info.frames = name.size();
      return s;
    };
    w.loudness = [this](const std::filesystem::path& p,
                        const Scan& s) -> Result<core::LoudnessMap> {
      const std::string name = p.filename().string();
      {
        std::lock_guard lock(m);
        analysed.push_back(&s);
      }
      if (log_and_hold(analyses, held_loudness, name)) {
        loudness_held.set_value();
        loudness_gate.wait();
      }
      if (name.starts_with("broken")) return Error("meter broke");
      return core::LoudnessMap{4410, {1.0f}, {0.5f}};
    };
    return w;
  }
  // Logs the call; true (once) when it is the held one.
  bool log_and_hold(std::vector<std::string>& log, std::string& held, const std::string& name) {
    std::lock_guard lock(m);
    log.push_back(name);
    if (name != held) return false;
    held.clear();
    return true;
  }
  std::vector<std::string> scanned() {
    std::lock_guard lock(m);
    return scans;
  }
  std::vector<std::string> measured() {
    std::lock_guard lock(m);
    return analyses;
  }
};

using Texts = std::vector<std::string>;

TEST(ScannerTest, ScansComeFirstAndFailuresGetNoLoudness) {
  FakeWork fake;
  Scanner s(fake.work());
  ::testing::internal::CaptureStderr();
  s.set_queue({"/music/bad.mp3", "/music/slow.mp3", "/music/broken.wav", "/music/c.wav"});
  std::vector<ScanEvent> events;
  const Texts got = next_events(s, 12, &events);
  expect_quiet(s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (Texts{"Started bad.mp3", "Failed bad.mp3: scanning: opening bad.mp3",
                        "Started slow.mp3", "Progress slow.mp3", "Progress slow.mp3",
                        "Scanned slow.mp3", "Started broken.wav", "Scanned broken.wav",
                        "Started c.wav", "Scanned c.wav", "Loudness slow.mp3", "Loudness c.wav"}));

  // A failed scan is not analysed for loudness; a failed analysis sends nothing and says why.
  EXPECT_EQ(fake.measured(), (Texts{"slow.mp3", "broken.wav", "c.wav"}));
  EXPECT_EQ(err, "korvanta: loudness analysis failed for /music/broken.wav: meter broke\n");
  // Paths come back as given; the analysis gets the very Scan the Scanned event carried.
  EXPECT_EQ(events[0].path, std::filesystem::path("/music/bad.mp3"));
  EXPECT_EQ(std::get<ScanEvent::Progress>(events[3].payload).fraction, 0.5f);
  EXPECT_EQ(std::get<ScanEvent::Scanned>(events[5].payload).scan.get(), fake.analysed[0]);
}

TEST(ScannerTest, FreshScanThenCacheHit) {
  testing::PrivateDataHome data;
  TempDir work;
  const auto p = work / "tone.wav";
  std::filesystem::copy_file(fixture("sine440_44k_stereo.wav"), p);

  // A fresh scan reports its progress; its loudness map covers the recording.
  SharedLoudnessMap map;
  {
    Scanner s;
    s.set_queue({p});
    std::vector<ScanEvent> events;
    const Texts got = events_until_result(s, events);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.front(), "Started tone.wav");
    for (size_t i = 1; i + 2 < got.size(); ++i) EXPECT_EQ(got[i], "Progress tone.wav") << i;
    EXPECT_EQ(got[got.size() - 2], "Scanned tone.wav");
    ASSERT_EQ(got.back(), "Loudness tone.wav");
    map = std::get<ScanEvent::Loudness>(events.back().payload).map;
    const Scan& scanned = *std::get<ScanEvent::Scanned>(events[events.size() - 2].payload).scan;
    EXPECT_EQ(map->peak.size(), (scanned.info.frames + map->hop - 1) / map->hop);
    expect_quiet(s);
  }

  // A second scanner finds both analyses in the caches: no progress in between.
  Scanner again;
  again.set_queue({p});
  std::vector<ScanEvent> events;
  EXPECT_EQ(next_events(again, 3, &events),
            (Texts{"Started tone.wav", "Scanned tone.wav", "Loudness tone.wav"}));
  EXPECT_EQ(*std::get<ScanEvent::Loudness>(events[2].payload).map, *map);
  expect_quiet(again);
}

TEST(ScannerTest, PrioritizeMovesAFileToTheFront) {
  FakeWork fake;
  fake.held_scan = "first";
  Scanner s(fake.work());
  s.set_queue({"/m/first", "/m/a", "/m/b", "/m/c"});
  ASSERT_EQ(next_events(s, 1), Texts{"Started first"});
  // "first" is being scanned; the queue holds a, b, c. b is second: it moves to the front and
  // stays once; d was never queued; "/m/./c" is c written another way.
  s.prioritize("/m/b");
  s.prioritize("/m/d");
  s.prioritize("/m/./c");
  fake.scan_gate.open();
  const Texts got = next_events(s, 14);
  EXPECT_EQ(got, (Texts{"Scanned first", "Started c", "Scanned c", "Started d", "Scanned d",
                        "Started b", "Scanned b", "Started a", "Scanned a", "Loudness first",
                        "Loudness c", "Loudness d", "Loudness b", "Loudness a"}));
  expect_quiet(s);
  EXPECT_EQ(fake.scanned(), (Texts{"first", "c", "d", "b", "a"}));
}

TEST(ScannerTest, PrioritizeLoudnessQueuesItOnceAtTheFront) {
  FakeWork fake;
  fake.held_loudness = "a";
  Scanner s(fake.work());
  s.set_queue({"/m/a", "/m/b"});
  std::vector<ScanEvent> events;
  ASSERT_EQ(next_events(s, 4, &events),
            (Texts{"Started a", "Scanned a", "Started b", "Scanned b"}));
  ASSERT_EQ(fake.loudness_held.get_future().wait_for(kPatience), std::future_status::ready);
  // a's analysis runs; b waits. a again (already running), x (never queued) and b (queued:
  // moved, not doubled) each go to the front.
  const SharedScan scan_a = std::get<ScanEvent::Scanned>(events[1].payload).scan;
  s.prioritize_loudness("/m/a", scan_a);
  s.prioritize_loudness("/m/x", std::make_shared<const Scan>());
  s.prioritize_loudness("/m/b", std::get<ScanEvent::Scanned>(events[3].payload).scan);
  fake.loudness_gate.open();
  EXPECT_EQ(next_events(s, 4), (Texts{"Loudness a", "Loudness b", "Loudness x", "Loudness a"}));
  expect_quiet(s);
  EXPECT_EQ(fake.analysed.back(), scan_a.get());
}

TEST(ScannerTest, SetQueueDuringALoudnessAnalysis) {
  struct Case {
    std::vector<std::filesystem::path> queue;
    Texts after;  // the events after a's analysis ends
  };
  const Case cases[] = {
      // Nothing more to do: a's analysis ends normally, b's never starts, the thread waits.
      {{}, {}},
      // New work: the new scan comes first, b's analysis is dropped.
      {{"/m/c"}, {"Started c", "Scanned c", "Loudness c"}},
  };
  for (const Case& c : cases) {
    FakeWork fake;
    fake.held_loudness = "a";
    Scanner s(fake.work());
    s.set_queue({"/m/a", "/m/b"});
    ASSERT_EQ(next_events(s, 4), (Texts{"Started a", "Scanned a", "Started b", "Scanned b"}));
    ASSERT_EQ(fake.loudness_held.get_future().wait_for(kPatience), std::future_status::ready);
    s.set_queue(c.queue);
    fake.loudness_gate.open();
    Texts expected{"Loudness a"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(next_events(s, expected.size()), expected);
    expect_quiet(s);
    EXPECT_EQ(fake.measured().size(), 1 + (c.queue.empty() ? 0 : 1));
  }
}

// The work of `fake`, holding a witness that is destroyed only when the scan thread lets go of
// its work, which it does when it ends; the future is ready from then on.
std::pair<ScanWork, std::future<void>> witnessed(FakeWork& fake) {
  struct Witness {
    std::promise<void> ended;
    ~Witness() { ended.set_value(); }
  };
  auto witness = std::make_shared<Witness>();
  std::future<void> ended = witness->ended.get_future();
  ScanWork work = fake.work();
  work.scan = [inner = work.scan, witness](const auto& p, const auto& progress) {
    return inner(p, progress);
  };
  return {std::move(work), std::move(ended)};
}

TEST(ScannerTest, TheThreadEndsWhenItsEventsCannotBeDelivered) {
  // Busy when the handle goes: the job in hand finishes, its result cannot be delivered, and the
  // thread ends without starting the next file.
  {
    FakeWork fake;
    fake.held_scan = "a";
    auto [work, ended] = witnessed(fake);
    {
      Scanner s(std::move(work));
      s.set_queue({"/m/a", "/m/b"});
      ASSERT_EQ(next_events(s, 1), Texts{"Started a"});
    }
    fake.scan_gate.open();
    ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(fake.scanned(), Texts{"a"});
    EXPECT_TRUE(fake.measured().empty());
  }
  // Idle when the handle goes: the thread wakes and ends.
  {
    FakeWork fake;
    auto [work, ended] = witnessed(fake);
    {
      Scanner s(std::move(work));
      s.set_queue({"/m/a"});
      ASSERT_EQ(next_events(s, 3), (Texts{"Started a", "Scanned a", "Loudness a"}));
    }
    ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
  }
}

TEST(ScannerTest, AnUnconnectedHandleShowsItsQueuesAndPassesOnTheEventsItIsGiven) {
  UnconnectedScanner far = Scanner::unconnected();
  auto scan = std::make_shared<const Scan>();
  far.scanner.set_queue({"/m/a", "/m/b"});
  far.scanner.prioritize("/m/b");
  far.scanner.prioritize_loudness("/m/a", scan);
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_EQ(far.queues.scans(), (Paths{"/m/b", "/m/a"}));
  ASSERT_EQ(far.queues.loudness().size(), 1u);
  EXPECT_EQ(far.queues.loudness()[0].second, scan);

  far.events.send({"/m/a", ScanEvent::Started{}});
  auto e = far.scanner.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(describe(*e), "Started a");
  EXPECT_FALSE(far.scanner.try_recv());
}

}  // namespace
}  // namespace korvanta::audio
