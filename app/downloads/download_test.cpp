/*
 * Tests the yt-dlp downloader at three depths: its plain functions, whole jobs run against a
 * scripted fake yt-dlp, and the App commands that start, poll and cancel a job. A run test writes
 * the fake's steps first, then starts a job and reads what it sends through its event channel.
 * Events are turned into text so that a sequence compares as a list of strings. The App tests
 * reach the same fake through environment variables, or replace the job by a channel that the test
 * feeds by hand. The fake leaves its arguments and process ids as files in the tools folder, so
 * these are read after it has had time to write them.
 */
#include "app/downloads/download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/state/testing.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;
using testing::WriteLog;
using Names = std::vector<std::string>;
using Lines = std::vector<std::string>;
using S = DownloadStage;

// Signal 0 delivers nothing and just asks whether the process exists. A zombie still exists, so
// this turns true once the process has been reaped, not merely killed.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Polls with a pause of 5 ms between tries, for conditions that another thread or process brings
// about.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
  for (const auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  // A last look after the deadline, so that a condition that came true during the final sleep
  // still counts.
  return done();
}

// The fake yt-dlp (tests/fakes/yt-dlp) in a tools folder of its own, which receives its log.
class FakeYtDlp {
 public:
  // The parameter has been moved from by the time the body runs, so the folder is filled through
  // the member.
  explicit FakeYtDlp(fs::path tools) : tools_(std::move(tools)) {
    testing::fake_tools_folder(tools_, "yt-dlp");
  }
  const fs::path& tools() const { return tools_; }
  void steps(std::string_view text) const { write_file(tools_ / "yt-dlp.steps", text); }
  // The arguments lie in the file one after another, with a NUL after each, so spaces and line
  // feeds inside them survive. The bytes "a\0\0b\0" give "a", "" and "b"; a tail without its NUL
  // is left out.
  Lines args() const {
    const std::string bytes = read_file(tools_ / "yt-dlp.args");
    Lines parts;
    size_t from = 0;
    for (size_t nul; (nul = bytes.find('\0', from)) != std::string::npos; from = nul + 1) {
      parts.push_back(bytes.substr(from, nul - from));
    }
    return parts;
  }
  // The process ids of yt-dlp and of its sleeping grandchild; 0 while not written.
  pid_t pid() const { return id("yt-dlp.pid"); }
  pid_t grandchild() const { return id("yt-dlp.child"); }

 private:
  // A missing id is reported as 0, and callers test for it before using the value: to kill() and
  // waitpid() 0 means a process group, not one process.
  pid_t id(const char* name) const {
    const std::string text(trim(read_file(tools_ / name)));
    return text.empty() ? 0 : std::stoi(text);
  }
  fs::path tools_;
};

// An unknown fraction adds nothing, so "Downloading" and "Downloading 0" stay different texts. The
// tests compare these strings exactly, which ties them to the form shortest_text gives, such as
// 0.25 or 1.
std::string stage_text(const DownloadStage& s) {
  const auto fraction = [](const std::optional<float>& f) {
    return f ? " " + shortest_text(*f) : std::string();
  };
  // A local struct can't use the function's local variables, so the lambda is handed in as a
  // member. A new stage type stops std::visit from compiling until it gets an overload here.
  struct {
    decltype(fraction)& f;
    std::string operator()(const S::SettingUp& x) const {
      return "SettingUp " + shortest_text(x.fraction);
    }
    std::string operator()(const S::FetchingInfo&) const { return "FetchingInfo"; }
    std::string operator()(const S::Downloading& x) const { return "Downloading" + f(x.fraction); }
    std::string operator()(const S::Converting& x) const { return "Converting" + f(x.fraction); }
  } visit{fraction};
  return std::visit(visit, s.value);
}

// An event as one line of text, so that whole sequences compare at once.
std::string event_text(const DownloadEvent& e) {
  struct {
    std::string operator()(const DownloadEvent::Stage& x) const { return stage_text(x.stage); }
    // The prefix keeps a logged line that itself begins with "Done " or "Failed " from being taken
    // for a final event by is_final.
    std::string operator()(const DownloadEvent::Log& x) const { return "Log " + x.line; }
    std::string operator()(const DownloadEvent::Done& x) const { return "Done " + x.path.string(); }
    std::string operator()(const DownloadEvent::Failed& x) const { return "Failed " + x.message; }
  } visit;
  return std::visit(visit, e.payload);
}

// Every event of the job until its threads have ended.
Lines drain(const DownloadJob& job, std::chrono::seconds limit = 20s) {
  Lines events;
  // The loop runs until the channel disconnects, not until a final event: a cancelled job sends
  // none, and anything sent after one should show up in the list.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!job.events->disconnected()) {
    if (std::chrono::steady_clock::now() > until) {
      // Records the failure and still returns what arrived, so the caller's own checks show how
      // far the job got. The fakes that sleep do so for 300 seconds, far beyond this limit, so a
      // cancel that fails to stop them ends here.
      ADD_FAILURE() << "the job did not end";
      break;
    }
    // The short wait lets the loop come back to look at the deadline and the disconnection even
    // while the job is silent.
    if (auto e = job.events->recv_timeout(50ms)) events.push_back(event_text(*e));
  }
  return events;
}

// Waits for the first event for which `match` holds, keeping every event seen.
bool await_event(const DownloadJob& job, Lines& seen,
                 const std::function<bool(const std::string&)>& match) {
  // Returns false after 20 seconds without a match. The caller hands `seen` on to
  // expect_cancelled, which needs the events from before the cancel as well.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto e = job.events->recv_timeout(50ms)) {
      seen.push_back(event_text(*e));
      if (match(seen.back())) return true;
    }
  }
  return false;
}

// The final event of a finished job's events.
std::string final_event(const Lines& events) { return events.empty() ? "" : events.back(); }

bool is_final(const std::string& event) {
  return event.starts_with("Done ") || event.starts_with("Failed ");
}

// A test's own download and tools folders, and the environment pointing at them.
class DownloadFixture : public ::testing::Test {
 public:
  // The fixture doesn't create this folder; the job has to. It lies three levels below tmp, which
  // the test with ".." in the path counts on.
  fs::path downloads() const { return tmp / "music" / "Korvanta" / "Downloads"; }
  Result<DownloadJob> start(std::string link, bool video, Options options = {}) const {
    return download::start(std::move(link), video, downloads(), fake.tools(), std::move(options));
  }
  // Runs a job to its end and returns its events.
  Lines run_job(std::string link, bool video, Options options = {}) const {
    // A start that is refused yields no job, so it is recorded as a failure and gives an empty
    // list, for which final_event returns an empty text.
    auto job = start(std::move(link), video, std::move(options));
    if (!job) {
      ADD_FAILURE() << job.error().message();
      return {};
    }
    return drain(*job);
  }

  // Declared before the fake, whose folder is made inside it: members are initialized in this
  // order and destroyed in the reverse one.
  TempDir tmp;
  FakeYtDlp fake{tmp / "tools"};
};

// --- Records ------------------------------------------------------------------------------------

TEST(DownloadTest, StagesAreEqualBySameVariantAndEqualFractions) {
  // NaN is unequal to itself, so two Converting stages that both hold it must differ, whereas two
  // stages without a fraction are equal.
  const float nan = std::nanf("");
  struct Case {
    S a, b;
    bool equal;
  };
  const Case cases[] = {
      {{S::SettingUp{0.5f}}, {S::SettingUp{0.5f}}, true},
      {{S::SettingUp{0.5f}}, {S::SettingUp{0.25f}}, false},
      {{S::FetchingInfo{}}, {S::FetchingInfo{}}, true},
      {{S::Downloading{}}, {S::Downloading{}}, true},  // both unknown
      {{S::Downloading{0.5f}}, {S::Downloading{0.5f}}, true},
      {{S::Downloading{}}, {S::Downloading{0.0f}}, false},
      {{S::Downloading{0.5f}}, {S::Converting{0.5f}}, false},
      {{S::Converting{}}, {S::Converting{}}, true},
      {{S::Converting{nan}}, {S::Converting{nan}}, false},  // float equality
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a.value.index() << " " << c.b.value.index());
    // Compared in both directions, so that an equality that treats its two sides differently is
    // caught.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// Each row gives the panel before the call, the final phase, and the panel expected after it. A
// failure opens the log; success leaves it open or closed as it was. The lines are kept in both
// cases.
TEST(DownloadTest, FinishDownloadSetsThePhaseAndOpensTheLogOnFailure) {
  using P = DownloadPhase;
  struct Case {
    const char* name;
    std::optional<DownloadState> before;
    DownloadPhase phase;
    std::optional<DownloadState> after;
  };
  const DownloadState running{{P::Running{}}, {"line"}, false};
  const DownloadState shown{{P::Running{}}, {}, true};
  const Case cases[] = {
      {"no panel", std::nullopt, {P::Done{"a.m4a"}}, std::nullopt},
      {"done", running, {P::Done{"a.wav"}}, DownloadState{{P::Done{"a.wav"}}, {"line"}, false}},
      {"failed", running, {P::Failed{"no"}}, DownloadState{{P::Failed{"no"}}, {"line"}, true}},
      {"done keeps an open log",
       shown,
       {P::Done{"a.wav"}},
       DownloadState{{P::Done{"a.wav"}}, {}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.app.download_state.set(c.before);
    // Made after the panel is set, so that the list holds the writes of finish_download alone.
    WriteLog log(t.app);
    t.app.finish_download(c.phase);
    EXPECT_EQ(t.app.download_state.peek(), c.after);
    // Without a panel there must be no write at all, not even one that stores the same empty value
    // again.
    EXPECT_EQ(log.take(), c.before ? Names{"download_state"} : Names{});
  }
}

// --- Progress lines ---------------------------------------------------------------------------

TEST(DownloadProgressTest, ParsesTheProgressTemplate) {
  // The text after the marker is split at white space into status, downloaded bytes, total and
  // estimated total. The marker has to stand at the very start, in capitals, and needs no space
  // behind it.
  struct Case {
    const char* line;
    std::optional<DownloadStage> stage;
  };
  // "1024 NA 4096" has no total, so the estimate serves: 1024 / 4096 = 0.25. A total that is a
  // number but not positive, such as 0 or -1, gives no fraction even with an estimate beside it.
  // Quotients are clamped: 8192 / 4096 = 2 becomes 1, and 1e300 / 1e-300, too large for a double,
  // becomes 1 as well, while inf over inf gives no fraction.
  const Case cases[] = {
      {"KORVANTA-PROGRESS downloading 1024 NA 4096", S{S::Downloading{0.25f}}},
      {"KORVANTA-PROGRESS downloading 512 2048 NA", S{S::Downloading{0.25f}}},
      {"KORVANTA-PROGRESS downloading 512 NA NA", S{S::Downloading{}}},
      {"KORVANTA-PROGRESS finished 2048 2048 NA", S{S::Converting{}}},
      {"KORVANTA-PROGRESS finished NA NA NA", S{S::Converting{}}},
      {"KORVANTA-PROGRESS", S{S::Downloading{}}},         // the marker alone
      {"KORVANTA-PROGRESS   ", S{S::Downloading{}}},      // no tokens
      {"KORVANTA-PROGRESSfinished", S{S::Converting{}}},  // no space: the first token
      {"KORVANTA-PROGRESSdownloading 1 4", S{S::Downloading{0.25f}}},
      {"KORVANTA-PROGRESS downloading 8192 4096 NA", S{S::Downloading{1.0f}}},  // clamped
      {"KORVANTA-PROGRESS downloading -5 4096 NA", S{S::Downloading{0.0f}}},
      {"KORVANTA-PROGRESS downloading 1024 0 4096", S{S::Downloading{}}},  // 0 does not fall back
      {"KORVANTA-PROGRESS downloading 1024 -1 4096", S{S::Downloading{}}},
      {"KORVANTA-PROGRESS downloading 1024 NA", S{S::Downloading{}}},     // no estimate
      {"KORVANTA-PROGRESS downloading 1024 NA NA", S{S::Downloading{}}},  // neither total
      {"KORVANTA-PROGRESS downloading 1024 NA 0", S{S::Downloading{}}},
      {"KORVANTA-PROGRESS downloading NA 4096 NA", S{S::Downloading{}}},  // downloaded unknown
      {"KORVANTA-PROGRESS downloading 1024", S{S::Downloading{}}},        // fewer than three
      {"KORVANTA-PROGRESS downloading 1e300 1e-300 NA", S{S::Downloading{1.0f}}},
      {"KORVANTA-PROGRESS downloading inf inf NA", S{S::Downloading{}}},
      {"KORVANTA-PROGRESS downloading 1 3 NA", S{S::Downloading{static_cast<float>(1.0 / 3)}}},
      {"KORVANTA-PROGRESS\tdownloading\u00a01024 \u30004096 NA", S{S::Downloading{0.25f}}},
      {"KORVANTA-PROGRES downloading 1 2 NA", std::nullopt},  // 16 bytes of marker
      {" KORVANTA-PROGRESS downloading 1 2 NA", std::nullopt},
      {"korvanta-progress downloading 1 2 NA", std::nullopt},
      {"[download]  25.0% of 4.00KiB", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_progress(c.line), c.stage);
  }
}

// --- Runs of the fake yt-dlp ---------------------------------------------------------------------

TEST_F(DownloadFixture, YtDlpGetsItsWholeArgumentVector) {
  write_file(fake.tools() / "ffmpeg", "");  // installed, for video
  const std::string link = "https://example.com/watch?v=-x";
  // These come first for audio and video alike. --print makes yt-dlp quiet, so --progress is
  // needed to get progress at all, and --newline puts each report on a line of its own, which a
  // reader of lines depends on. --ignore-config keeps the user's own settings from changing the
  // run.
  const Lines common = {"--ignore-config",
                        "--no-playlist",
                        "--newline",
                        "--progress",
                        "--no-colors",
                        "--js-runtimes",
                        "deno:" + (fake.tools() / "deno").string(),
                        "-f"};
  // Each of these is one argument, written over several lines.
  const std::string progress_template =
      "download:KORVANTA-PROGRESS %(progress.status)s %(progress.downloaded_bytes)s "
      "%(progress.total_bytes)s %(progress.total_bytes_estimate)s";
  // The slash separates choices in order of preference: first a separate video and audio stream to
  // be merged, then a single file that already holds both.
  const std::string video_formats =
      "bv*[ext=mp4][vcodec^=avc1][height<=1080]+ba[ext=m4a]/"
      "b[ext=mp4][vcodec^=avc1][acodec^=mp4a]";
  // The after_move line is how the job learns the final path, once yt-dlp has put the file in
  // place. "--" ends the options, so the link can't be read as one whatever it begins with.
  const Lines tail = {"--progress-template",
                      progress_template,
                      "--print",
                      "after_move:KORVANTA-FILE %(filepath)s",
                      "-P",
                      downloads().string(),
                      "-o",
                      "%(title).150B [%(id)s].%(ext)s",
                      "--",
                      link};
  struct Case {
    bool video;
    Lines kind;
  };
  // Audio takes one stream as it is, with no merge and no fix-up, so its row names no ffmpeg.
  // Video may need two streams joined and is told where ffmpeg lies.
  const Case cases[] = {
      {false, {"ba[ext=m4a]/ba[ext=mp3]", "--fixup", "never"}},
      {true,
       {video_formats, "--ffmpeg-location", (fake.tools() / "ffmpeg").string(),
        "--merge-output-format", "mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video ? "video" : "audio");
    const Lines events = run_job(link, c.video);
    // Program path, common part, kind and tail are joined in this order and compared as a whole,
    // so an option that is added, dropped or moved in the downloader has to be changed here too.
    Lines expected = {(fake.tools() / "yt-dlp").string()};
    for (const Lines* part : {&common, &c.kind, &tail}) {
      expected.insert(expected.end(), part->begin(), part->end());
    }
    EXPECT_EQ(fake.args(), expected);
    // The folder is made with its parents; nothing was installed, so no SettingUp.
    EXPECT_TRUE(fs::is_directory(downloads()));
    // The fake has no steps here, so it exits with 0 and names no file. That counts as a failure:
    // an exit code of 0 is not enough for success.
    EXPECT_EQ(events, (Lines{"FetchingInfo",
                             fmt::format("Log Running yt-dlp (formats {}) into {}", c.kind[0],
                                         downloads().string()),
                             "Failed yt-dlp stopped (exit code: 0) without producing a file"}));
  }
}

TEST_F(DownloadFixture, ResultMessagesAndHints) {
  // The hints are suffixes, written with their leading space and dash, and are put behind the
  // whole error text.
  const std::string youtube =
      " — YouTube is refusing this network for now; yt-dlp updates itself daily, so try again "
      "later";
  const std::string removed = " — this video was removed, or isn't available where you are";
  const std::string members =
      " — this video is only for the channel's paying members, which the downloader can't sign "
      "in as";
  struct Case {
    const char* name;
    bool video;
    std::string steps;
    std::string message;
  };
  // With no ERROR line on stderr the message tells how the process ended. Otherwise the ERROR
  // texts, without prefix and outer spaces, are joined by line feeds and followed by at most one
  // hint. The order of the hints decides, not that of the errors: "HTTP Error 403" followed by
  // "Private video" gets the hint for private videos.
  const Case cases[] = {
      {"no file, no error", false, "", "yt-dlp stopped (exit code: 0) without producing a file"},
      {"an exit code", false, "exit 2", "yt-dlp stopped (exit code: 2) without producing a file"},
      {"a signal", false, "signal KILL", "yt-dlp stopped (signal: 9) without producing a file"},
      {"ERROR on stdout is no error text", false, "out ERROR: Private video",
       "yt-dlp stopped (exit code: 0) without producing a file"},
      {"a file that is not there", false, "out KORVANTA-FILE /nonexistent/a.mp3",
       "yt-dlp stopped (exit code: 0) without producing a file"},
      {"a file, then a failing exit", false,
       "file a.mp3\nout KORVANTA-FILE {}/a.mp3\nerr ERROR: Postprocessing: boom\nexit 1",
       "Download failed: Postprocessing: boom"},
      {"one error, no hint", false, "err ERROR:   [generic] x: Unable to download  \nexit 1",
       "Download failed: [generic] x: Unable to download"},
      {"private", false,
       "err ERROR: [youtube] abc: Private video. Sign in if you've been granted "
       "access\nexit 1",
       "Download failed: [youtube] abc: Private video. Sign in if you've been granted access — "
       "this video is private"},
      {"two errors, the second with 403", false,
       "err ERROR: unable to download webpage\nerr WARNING: retrying\n"
       "err ERROR: HTTP Error 403: Forbidden\nexit 1",
       "Download failed: unable to download webpage\nHTTP Error 403: Forbidden" + youtube},
      {"format, video", true, "err ERROR: [generic] x: Requested format is not available\nexit 1",
       "Download failed: [generic] x: Requested format is not available — this site offers no "
       "H.264 MP4 video for it; try Audio"},
      {"format, audio", false, "err ERROR: [generic] x: Requested format is not available\nexit 1",
       "Download failed: [generic] x: Requested format is not available — this site offers no "
       "M4A or MP3 audio for it"},
      {"members-only", false, "err ERROR: members-only content",
       "Download failed: members-only "
       "content" +
           members},
      {"join this channel", false, "err ERROR: Join this channel to get access",
       "Download failed: Join this channel to get access" + members},
      {"unavailable", false, "err ERROR: Video unavailable",
       "Download failed: Video unavailable" + removed},
      {"another wording is no match", false,
       "err ERROR: The uploader has not made this video available in your country",
       "Download failed: The uploader has not made this video available in your country"},
      {"not available in your country", false, "err ERROR: not available in your country",
       "Download failed: not available in your country" + removed},
      {"sign in", false, "err ERROR: Sign in to confirm you're not a bot",
       "Download failed: Sign in to confirm you're not a bot" + youtube},
      {"not a bot", false, "err ERROR: are you not a bot?",
       "Download failed: are you not a bot?" + youtube},
      {"case-sensitive", false, "err ERROR: private video", "Download failed: private video"},
      {"the first row wins", false, "err ERROR: HTTP Error 403\nerr ERROR: Private video",
       "Download failed: HTTP Error 403\nPrivate video — this video is private"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Video needs ffmpeg in the tools folder. The rows share one fixture, so the file stays there
    // for the audio rows that follow, which aren't affected by it.
    if (c.video) write_file(fake.tools() / "ffmpeg", "");
    std::string steps = c.steps;
    // The download folder isn't known when the table is built, so it is put in here. Replacing the
    // first "{}" is enough, as no row holds more than one.
    if (const size_t at = steps.find("{}"); at != std::string::npos) {
      steps.replace(at, 2, downloads().string());
    }
    fake.steps(steps);
    const Lines events = run_job("https://example.com/x", c.video);
    EXPECT_EQ(final_event(events), "Failed " + c.message);
    // Every stderr line is logged, ERROR lines as they were.
    for (const std::string_view line : {"ERROR: HTTP Error 403: Forbidden", "WARNING: retrying"}) {
      // Just the row with two errors contains these lines; the others have nothing to look for.
      // The log keeps the "ERROR: " prefix that the final message drops.
      if (steps.find(line) == std::string::npos) continue;
      EXPECT_NE(std::find(events.begin(), events.end(), "Log " + std::string(line)), events.end());
    }
  }
}

TEST_F(DownloadFixture, BothOutputsAreReadWithProgressAndLogLines) {
  // The fake gets the text \0377, octal for the byte 255, which can't occur in UTF-8; the log line
  // must show U+FFFD in its place. The fractions tell the outputs apart: 1024 / 4096 = 0.25 comes
  // from stderr and 2048 / 4096 = 0.5 from stdout.
  fake.steps(
      "err KORVANTA-PROGRESS downloading 1024 NA 4096\n"
      "out KORVANTA-PROGRESS downloading 2048 4096 NA\n"
      "err [download] Destination: x\n"
      "out not UTF-8: \\0377\n"
      "err KORVANTA-PROGRESS finished 4096 4096 NA\n"
      "exit 1");
  Lines events = run_job("https://example.com/x", false);
  // front() and back() need a list that isn't empty, so the test stops here if the job gave too
  // little.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "FetchingInfo");
  EXPECT_EQ(events.back(), "Failed yt-dlp stopped (exit code: 1) without producing a file");
  // The two outputs interleave in arrival order; each keeps its own.
  const auto order = [&](std::initializer_list<const char*> expected) {
    // Picks out the events that equal one of the expected texts and compares the result with the
    // list. This checks order and number at once, so an event that came twice fails, while events
    // of the other output in between don't matter.
    Lines seen;
    for (const std::string& e : events) {
      for (const char* x : expected) {
        if (e == x) seen.push_back(e);
      }
    }
    return seen == Lines(expected.begin(), expected.end());
  };
  EXPECT_TRUE(order({"Downloading 0.25", "Log [download] Destination: x", "Converting"}));
  EXPECT_TRUE(order({"Downloading 0.5", "Log not UTF-8: \uFFFD"}));
}

TEST_F(DownloadFixture, TheLastOfTwoFilesIsTheResultAndBothAreLogged) {
  const fs::path a = downloads() / "first [a].mp3";
  const fs::path b = downloads() / "second [b].mp3";
  // The second path is reported with blanks and a tab around it, which must be trimmed off, while
  // the space and brackets inside the names must survive.
  fake.steps(
      fmt::format("file first [a].mp3\nout KORVANTA-FILE {}\nfile second [b].mp3\n"
                  "out KORVANTA-FILE  \t{}  ",
                  a.string(), b.string()));
  const Lines events = run_job("https://example.com/x", false);
  const Lines saved = {"Log Saved " + a.string(), "Log Saved " + b.string()};
  Lines logged;
  for (const std::string& e : events) {
    if (e.starts_with("Log Saved ")) logged.push_back(e);
  }
  // Comparing the whole list shows that each file was logged once and in the order reported.
  EXPECT_EQ(logged, saved);
  EXPECT_EQ(final_event(events), "Done " + b.string());
  EXPECT_TRUE(fs::exists(a));
}

TEST_F(DownloadFixture, AnM4aInAnyCaseBecomesWavAndOtherFilesStay) {
  write_file(fake.tools() / "ffmpeg", "");
  const fs::path m4a = testing::fixture("aac.m4a");
  struct Case {
    const char* name;
    bool video;
    std::string steps;  // "{}" stands for the download folder
    std::string reported;
    std::optional<std::string> result;  // none: the message below
    std::string message;
    bool converts;
  };
  // The .M4A in capitals must be recognized and its ending replaced, giving "Song [x].wav". The
  // last row's file carries the .m4a name but isn't decodable audio, so the conversion starts and
  // then fails.
  const Case cases[] = {
      {"M4A in capitals", false, "copy " + m4a.string() + " Song [x].M4A", "Song [x].M4A",
       "Song [x].wav", "", true},
      {"mp3 kept", false, "file Song [y].mp3", "Song [y].mp3", "Song [y].mp3", "", false},
      {"a video's m4a kept", true, "copy " + m4a.string() + " Clip [z].m4a", "Clip [z].m4a",
       "Clip [z].m4a", "", false},
      {"an m4a that does not decode", false, "file Broken [w].m4a", "Broken [w].m4a", std::nullopt,
       "Could not convert the download to WAV: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path reported = downloads() / c.reported;
    fake.steps(c.steps + "\nout KORVANTA-FILE " + reported.string());
    const Lines events = run_job("https://example.com/x", c.video);
    if (c.result) {
      EXPECT_EQ(final_event(events), "Done " + (downloads() / *c.result).string());
      EXPECT_TRUE(fs::is_regular_file(downloads() / *c.result));
      // After a conversion the source must be gone; a file that was not converted is itself the
      // result and must still be there.
      EXPECT_EQ(fs::exists(reported), !c.converts);
    } else {
      // Only the start of the message is compared, because the reason that follows the colon comes
      // from the conversion.
      EXPECT_TRUE(final_event(events).starts_with("Failed " + c.message)) << final_event(events);
      EXPECT_TRUE(fs::exists(reported));  // the download stays for another try
    }
    // Converting(None) and the log line first, then the converter's fractions up to 1.
    const auto converting = std::find(events.begin(), events.end(), "Converting");
    // The steps print no progress line, so a "Converting" event can't stem from yt-dlp's
    // "finished" status here and shows that the converter was started.
    EXPECT_EQ(converting != events.end(), c.converts);
    if (converting != events.end()) {
      EXPECT_EQ(*std::next(converting), "Log Converting the AAC audio to WAV…");
      if (c.result) {
        // The last event is "Done", so the one before it must be the converter's full fraction.
        EXPECT_EQ(events[events.size() - 2], "Converting 1");
      }
    }
  }
}

TEST_F(DownloadFixture, AFileOutsideTheDownloadFolderIsNeverUsed) {
  const fs::path m4a = testing::fixture("aac.m4a");
  const fs::path outside = tmp / "elsewhere [x].m4a";
  struct Case {
    const char* name;
    std::string reported;  // as yt-dlp prints it
  };
  // The second path begins inside the folder, but its three ".." lead from
  // tmp/music/Korvanta/Downloads back to tmp. The third looks like a file inside and leads out
  // once the link is followed, so comparing the text of the paths isn't enough to refuse it.
  const Case cases[] = {
      {"an absolute path", outside.string()},
      {"up and out", (downloads() / ".." / ".." / ".." / "elsewhere [x].m4a").string()},
      {"a link inside to a file outside", (downloads() / "link [x].m4a").string()},
      {"the folder itself", downloads().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(downloads());
    // Each round restores the outside file and the link, so that no row depends on what the one
    // before it did. The old link has to go first, since create_symlink fails if the name exists.
    fs::copy_file(m4a, outside, fs::copy_options::overwrite_existing);
    fs::remove(downloads() / "link [x].m4a");
    fs::create_symlink(outside, downloads() / "link [x].m4a");
    fake.steps("out KORVANTA-FILE " + c.reported);
    const Lines events = run_job("https://example.com/x", false);
    // A refused path gives the same message as no path at all. The checks below make sure that the
    // outside file was neither converted nor removed, and that no WAV appeared beside it or beside
    // the link.
    EXPECT_EQ(final_event(events), "Failed yt-dlp stopped (exit code: 0) without producing a file");
    EXPECT_EQ(std::count(events.begin(), events.end(), "Converting"), 0);
    EXPECT_TRUE(fs::is_regular_file(outside));
    EXPECT_FALSE(fs::exists(tmp / "elsewhere [x].wav"));
    EXPECT_FALSE(fs::exists(downloads() / "link [x].wav"));
  }
}

// --- Cancelling ---------------------------------------------------------------------------------

// Makes this process the reaper of orphans for the scope, so that a killed grandchild's end can
// be seen and reaped here.
class Subreaper {
 public:
  // Without this, an orphan would go to init or another reaper above, and waitpid here could not
  // see how it ended.
  Subreaper() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  // The fake's own processes that ended after it was killed were adopted here: they are reaped,
  // so that the next test of this process finds no child of its own.
  ~Subreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const testing::ChildProcess& child : testing::child_processes()) {
      // Only children that have already ended are collected, and WNOHANG keeps the destructor from
      // blocking.
      if (child.state == 'Z') ::waitpid(child.pid, nullptr, WNOHANG);
    }
  }
  // The setting belongs to the whole process, so the destructor of a copy would switch it off
  // while the first object still needs it.
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

class DownloadCancelTest : public DownloadFixture {
 public:
  // After a cancel: the job ends without a final event, yt-dlp and its grandchild are gone, and
  // the installer left no ".part" file.
  void expect_cancelled(const DownloadJob& job, Lines seen) const {
    // Draining comes first: it lasts until the job's threads have ended, so the checks below look
    // at a settled state and need no wait for yt-dlp itself.
    const Lines rest = drain(job);
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), is_final), 0) << final_event(seen);
    // 0 means that yt-dlp never started, as when the cancel comes during the installation; there
    // is then nothing to check.
    if (const pid_t pid = fake.pid()) {
      EXPECT_TRUE(gone(pid));
    }
    if (const pid_t pid = fake.grandchild()) {
      // Reaped here once yt-dlp is gone, or already by yt-dlp's shell when the group's kill
      // reached the grandchild first; a grandchild that still runs fails both.
      int raw = 0;
      // Until yt-dlp has died the grandchild is not a child of this process, and waitpid fails; so
      // both conditions are tried again and again. Once either holds, the process is reaped and
      // the check below must pass.
      EXPECT_TRUE(eventually([&] { return ::waitpid(pid, &raw, WNOHANG) == pid || gone(pid); }));
      EXPECT_TRUE(gone(pid));
    }
    // This looks at the tools folder alone. Partial files in the download folder belong to yt-dlp
    // and are meant to stay.
    for (const auto& e : fs::directory_iterator(fake.tools())) {
      EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
  }

  // Runs a job whose worker pauses in the hook (after `first`, on the worker), cancels it there
  // and lets it go on.
  void cancel_in(std::function<void()> Options::*hook, const std::function<void()>& first = {}) {
    // `paused` tells the test that the worker has reached the hook, and `resume` holds it there
    // until cancel() has returned. The cancel therefore falls at the same point in each run,
    // without sleeps.
    std::latch paused(1);
    std::latch resume(1);
    Options options;
    // The hook refers to locals of this function, which is sound because expect_cancelled drains
    // the job before they go out of scope. It must run once per job, since a latch may not be
    // counted below zero.
    options.*hook = [&] {
      if (first) first();
      paused.count_down();
      resume.wait();
    };
    auto job = start("https://example.com/x", false, options);
    ASSERT_TRUE(job) << job.error().message();
    // This wait has no time limit, so the steps given to the fake must lead the job to the chosen
    // hook.
    paused.wait();
    job->cancel();
    resume.count_down();
    expect_cancelled(*job, {});
  }

  // A member of the derived class, so it is destroyed before the temporary folder: leftover
  // children are reaped while their folder still exists.
  Subreaper reaper;
};

TEST_F(DownloadCancelTest, WhileTheToolsInstall) {
  testing::ReleaseHost host;
  const std::string base = "/yt-dlp/yt-dlp/releases/latest/download";
  host.put(base + "/yt-dlp_linux", std::string(1 << 20, 'x'));
  host.put(base + "/SHA2-256SUMS", std::string(64, '0') + "  yt-dlp_linux\n");
  // Gives the JSON object {"/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux": {"stall": 60}},
  // so that the asset of 1 MiB stops partway while the list of checksums is served as usual.
  host.set_modes(R"({")" + base + R"(/yt-dlp_linux": {"stall": 60}})");
  // With the fake gone from the tools folder the job has to install yt-dlp before it can run it.
  fs::remove(fake.tools() / "yt-dlp");
  Options options;
  options.sources.host = host.url();
  options.sources.http.ca_file = host.ca_file();

  auto job = start("https://example.com/x", false, options);
  ASSERT_TRUE(job) << job.error().message();
  Lines seen;
  // Half the asset has arrived, in its ".part" file, when the transfer stalls.
  ASSERT_TRUE(await_event(*job, seen, [](const std::string& e) {
    // "SettingUp 0" can come before a single byte has arrived. A larger fraction shows that the
    // transfer is under way, which is when the cancel should strike.
    return e.starts_with("SettingUp ") && e != "SettingUp 0";
  }));
  job->cancel();
  expect_cancelled(*job, seen);
  EXPECT_FALSE(fs::exists(fake.tools() / "yt-dlp"));
  // No process id was written, so the job ended without ever running yt-dlp.
  EXPECT_EQ(fake.pid(), 0);
}

TEST_F(DownloadCancelTest, BetweenTheStartOfYtDlpAndItsStorage) {
  // Both sleeps last far longer than drain waits, so the job can end in time only if the processes
  // are killed.
  fake.steps("child 300\nsleep 300");
  // yt-dlp runs and has started its grandchild, and the slot is still empty.
  cancel_in(&Options::before_store,
            [&] { EXPECT_TRUE(eventually([&] { return fake.grandchild() != 0; })); });
  // expect_cancelled skips its process check for an id of 0; this makes sure that it had a process
  // to check.
  EXPECT_NE(fake.pid(), 0);
}

TEST_F(DownloadCancelTest, WhileYtDlpRunsWithAGrandchild) {
  // The order matters: the partial file and the grandchild come before the progress line, so both
  // exist by the time the test sees "Downloading 0.25" and cancels.
  fake.steps(
      "file partial [x].m4a.part\n"
      "child 300\n"
      "err KORVANTA-PROGRESS downloading 1 4 NA\n"
      "sleep 300");
  auto job = start("https://example.com/x", false);
  ASSERT_TRUE(job) << job.error().message();
  Lines seen;
  ASSERT_TRUE(
      await_event(*job, seen, [](const std::string& e) { return e == "Downloading 0.25"; }));
  // The worker's name cut to 15 bytes; its stderr reader inherits the name.
  EXPECT_GE(testing::threads_named("korvanta-downlo"), 1u);
  job->cancel();
  expect_cancelled(*job, seen);
  // Confirms that the check of the grandchild in expect_cancelled was not skipped.
  EXPECT_NE(fake.grandchild(), 0);
  EXPECT_TRUE(fs::exists(downloads() / "partial [x].m4a.part"));  // what yt-dlp wrote stays
}

TEST_F(DownloadCancelTest, DuringTheConversion) {
  const fs::path m4a = downloads() / "Song [x].m4a";
  // A real AAC file is copied, so that the job gets past yt-dlp and as far as the conversion,
  // where the hook holds it.
  fake.steps(fmt::format("copy {} Song [x].m4a\nout KORVANTA-FILE {}",
                         testing::fixture("aac.m4a").string(), m4a.string()));
  cancel_in(&Options::converting);
  EXPECT_TRUE(fs::is_regular_file(m4a));  // the download stays, as after a failure
}

// --- The download commands -------------------------------------------------------------------

// An App whose download folder and tools folder lie in the test's own folders: HOME, the
// configuration folder (with a music folder in its user-dirs.dirs) and the data folder, which
// holds the fake yt-dlp.
class AppDownloadTest : public ::testing::Test {
 public:
  AppDownloadTest() {
    // Set in the constructor, and so before a test makes its TestApp, because the App finds its
    // folders through these variables.
    env.set("HOME", (tmp / "home").c_str());
    env.set("XDG_CONFIG_HOME", (tmp / "config").c_str());
    env.set("XDG_DATA_HOME", (tmp / "data").c_str());
    fs::create_directories(tmp / "config");
    // "$HOME" is written to the file as it stands and must be resolved by the reader; with HOME
    // set above it gives the Music folder that downloads() names.
    write_file(tmp / "config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
  }
  fs::path downloads() const { return tmp / "home" / "Music" / "Korvanta" / "Downloads"; }

  TempDir tmp;
  testing::Env env;
  FakeYtDlp fake{tmp / "data" / "korvanta" / "tools"};
};

// Starts from a default DownloadState, which has the running phase and the closed log of a fresh
// download, and adds its one line.
DownloadState running_panel(std::string line) {
  DownloadState s;
  s.lines.push_back(std::move(line));
  return s;
}

TEST_F(AppDownloadTest, LinksAreTrimmedAndMustStartWithHttpOrHttps) {
  const std::string refused = "That doesn't look like a link (it should start with https://)";
  struct Case {
    const char* link;
    bool video;
    std::optional<std::string> accepted;  // the trimmed link; none: refused
  };
  const Case cases[] = {
      {"  https://example.com/watch?v=a b \n\t", false, "https://example.com/watch?v=a b"},
      {"\u00a0\u3000http://example.com/x\u2028", true, "http://example.com/x"},
      {"http://", false, "http://"},  // seven characters are enough
      {"https://", true, "https://"},
      {"HTTPS://example.com/x", false, std::nullopt},
      {"Http://example.com/x", false, std::nullopt},
      {"ftp://example.com/x", false, std::nullopt},
      {"example.com/x", false, std::nullopt},
      {"https:/example.com", false, std::nullopt},
      {"http:", false, std::nullopt},
      {"", false, std::nullopt},
      {" \n ", false, std::nullopt},
      {"x https://example.com", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // With ffmpeg in place there is nothing to install, so the job's first stage is FetchingInfo
    // for video too.
    if (c.video) write_file(fake.tools() / "ffmpeg", "");
    TestApp t;
    // An earlier panel, which a new download replaces and a refused link leaves.
    const DownloadState earlier{{DownloadPhase::Done{"old.wav"}}, {"a", "b"}, true};
    t.app.download_state.set(earlier);
    WriteLog log(t.app);
    t.app.start_download(c.link, c.video);
    if (!c.accepted) {
      // A refused link writes the error and nothing else: the earlier panel stays and no job is
      // made.
      EXPECT_EQ(log.take(), Names{"error"});
      EXPECT_EQ(t.app.error.peek(), refused);
      EXPECT_EQ(t.app.download_state.peek(), earlier);
      EXPECT_FALSE(t.app.download.peek());
      continue;
    }
    // The panel is written before the job, so whatever reacts to the new job finds its panel
    // already there.
    EXPECT_EQ(log.take(), (Names{"download_state", "download"}));
    EXPECT_EQ(t.app.error.peek(), std::nullopt);
    EXPECT_EQ(t.app.download_state.peek(),
              running_panel(fmt::format("Downloading the {} of {}", c.video ? "video" : "audio",
                                        *c.accepted)));
    ASSERT_TRUE(t.app.download.peek());
    EXPECT_EQ(t.app.download.peek()->stage, S{S::FetchingInfo{}});
    // Waits for the job to end, so that the arguments are fully written and this run can't overlap
    // with the next row's.
    drain(*t.app.download.peek());
    // yt-dlp got the trimmed link after "--", into the download folder.
    const Lines args = fake.args();
    // The check below steps back from the end of the list, which must be long enough for that.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(Lines(args.end() - 2, args.end()), (Lines{"--", *c.accepted}));
    EXPECT_NE(std::find(args.begin(), args.end(), downloads().string()), args.end());
  }
}

TEST_F(AppDownloadTest, CancelFailsThePanelAndOpensTheLogAtOnce) {
  fake.steps("sleep 300");
  TestApp t;
  t.app.start_download("https://example.com/x", false);
  ASSERT_TRUE(t.app.download.peek());
  // A copy of the job, because cancel_download clears the App's own. The copy keeps the event
  // channel alive, so that the end of the threads can still be watched.
  const DownloadJob job = *t.app.download.peek();
  ASSERT_TRUE(eventually([&] { return fake.pid() != 0; }));
  WriteLog log(t.app);
  t.app.cancel_download();
  // The job is dropped before the panel is marked as failed, and both happen within the call,
  // without waiting for yt-dlp to die.
  EXPECT_EQ(log.take(), (Names{"download", "download_state"}));
  EXPECT_FALSE(t.app.download.peek());
  EXPECT_EQ(t.app.download_state.peek(),
            (DownloadState{{DownloadPhase::Failed{"Download cancelled"}},
                           {"Downloading the audio of https://example.com/x"},
                           true}));
  const Lines events = drain(job);
  // The job itself reports no end after a cancel; the "Download cancelled" in the panel comes from
  // the App.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), is_final), 0) << final_event(events);
  EXPECT_TRUE(gone(fake.pid()));
}

TEST_F(AppDownloadTest, TheUrlDialogOpensOnlyWhileNoDownloadRuns) {
  fake.steps("sleep 300");
  TestApp t;
  WriteLog log(t.app);
  t.app.open_url_dialog();
  EXPECT_EQ(log.take(), Names{"url_dialog"});
  EXPECT_EQ(t.app.url_dialog.peek(), "");
  // Closes the dialog, so that the refusal below can be told from a dialog that was still open.
  t.app.url_dialog.set(std::nullopt);

  t.app.start_download("https://example.com/x", false);
  ASSERT_TRUE(t.app.download.peek());
  const DownloadJob job = *t.app.download.peek();
  // Throws away the writes made by start_download, so that the next take() shows those of
  // open_url_dialog alone.
  log.take();
  t.app.open_url_dialog();
  EXPECT_EQ(log.take(), Names{});
  EXPECT_EQ(t.app.url_dialog.peek(), std::nullopt);

  // Once the download has ended the dialog opens again beside the finished panel.
  t.app.cancel_download();
  log.take();
  t.app.open_url_dialog();
  EXPECT_EQ(log.take(), Names{"url_dialog"});
  EXPECT_EQ(t.app.url_dialog.peek(), "");
  EXPECT_TRUE(t.app.download_state.peek());
  // Lets the cancelled job's threads end before the test's folders are removed.
  drain(job);
}

TEST_F(AppDownloadTest, TheTickFollowsTheJobToItsFileAndOpensIt) {
  // Two equal stages, more log lines than the panel keeps, then the file.
  const fs::path song = downloads() / "Song [x].mp3";
  std::string steps =
      "err KORVANTA-PROGRESS downloading 1 4 NA\nerr KORVANTA-PROGRESS downloading 1 4 NA\n";
  for (int i = 0; i < 310; ++i) steps += fmt::format("out line {}\n", i);
  steps += "file Song [x].mp3\nout KORVANTA-FILE " + song.string();
  fake.steps(steps);
  TestApp t;
  t.app.start_download("https://example.com/x", false);
  // Made after the start, so the write that stored the job is not among those counted below.
  WriteLog log(t.app);
  // The App learns of events only when it is ticked, so each try ticks once and then looks whether
  // the job has been dropped, which happens at its final event.
  ASSERT_TRUE(eventually([&] {
    t.app.tick();
    return !t.app.download.peek();
  }));
  // The job's stage was written once for Downloading 0.25 (FetchingInfo it already had), and
  // the job dropped once at the end.
  const Names writes = log.take();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "download"), 2);

  // The panel's first line, "Running yt-dlp ..." and line 0 to 10 made room.
  const DownloadState& panel = *t.app.download_state.peek();
  EXPECT_EQ(panel.phase, (DownloadPhase{DownloadPhase::Done{"Song [x].mp3"}}));
  EXPECT_FALSE(panel.show_log);
  ASSERT_EQ(panel.lines.size(), 300u);
  EXPECT_EQ(panel.lines.front(), "line 11");
  EXPECT_EQ(panel.lines.back(), "Saved " + song.string());
  // The file is open in its folder and selected.
  EXPECT_EQ(t.app.folder.peek(), downloads());
  EXPECT_EQ(t.app.current(), song);
}

// A running job whose events the test sends.
Sender<DownloadEvent> running(const TestApp& t, bool panel = true) {
  auto [tx, rx] = channel<DownloadEvent>();
  // A default job is in the stage FetchingInfo, which is why sending that stage changes nothing.
  DownloadJob job;
  job.events = std::make_shared<Receiver<DownloadEvent>>(std::move(rx));
  t.app.download.set(std::move(job));
  if (panel) t.app.download_state.set(DownloadState{});
  // A name from a structured binding is not moved from on return by itself, so the move has to be
  // written out.
  return std::move(tx);
}

TEST(DownloadTest, PollStoresOnlyChangedStagesAndAppendsTheLog) {
  TestApp t;
  Sender<DownloadEvent> tx = running(t);
  tx.send({DownloadEvent::Stage{{S::FetchingInfo{}}}});  // the job's own stage
  tx.send({DownloadEvent::Log{"[info] fetching"}});
  tx.send({DownloadEvent::Stage{{S::Downloading{0.5f}}}});
  tx.send({DownloadEvent::Stage{{S::Downloading{0.5f}}}});
  // Sending alone writes nothing to the App; starting the log here leaves out the writes of the
  // setup above.
  WriteLog log(t.app);
  t.app.poll_download();
  // One poll takes all four events. FetchingInfo equals the job's stage and the second 0.5 equals
  // the first, so the job is written once and the log line accounts for the write of the panel.
  EXPECT_EQ(log.take(), (Names{"download_state", "download"}));
  EXPECT_EQ(t.app.download.peek()->stage, (S{S::Downloading{0.5f}}));
  EXPECT_EQ(t.app.download_state.peek()->lines, std::deque<std::string>{"[info] fetching"});

  // Without a panel a line has nowhere to go.
  t.app.download_state.set(std::nullopt);
  tx.send({DownloadEvent::Log{"dropped"}});
  log.take();
  t.app.poll_download();
  // The line is taken from the channel and dropped without a write, and the job goes on.
  EXPECT_TRUE(log.take().empty());
  EXPECT_TRUE(t.app.download.peek());
}

TEST(DownloadTest, TheLogKeepsItsNewest300Lines) {
  TestApp t;
  Sender<DownloadEvent> tx = running(t);
  // Fills the panel exactly to its limit. The two lines sent next make 302, so "0" and "1" have to
  // go and "2" becomes the first.
  t.app.download_state.update([](std::optional<DownloadState>& s) {
    for (int i = 0; i < 300; ++i) s->lines.push_back(std::to_string(i));
  });
  tx.send({DownloadEvent::Log{"300"}});
  tx.send({DownloadEvent::Log{"301"}});
  t.app.poll_download();
  const auto& lines = t.app.download_state.peek()->lines;
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "301");
}

TEST(DownloadTest, AFailureEndsTheJobAndLaterEventsAreDropped) {
  TestApp t;
  Sender<DownloadEvent> tx = running(t);
  tx.send({DownloadEvent::Failed{"HTTP Error 404"}});
  tx.send({DownloadEvent::Log{"after the end"}});
  t.app.poll_download();
  EXPECT_FALSE(t.app.download.peek());
  EXPECT_EQ(t.app.download_state.peek(),
            (DownloadState{{DownloadPhase::Failed{"HTTP Error 404"}}, {}, true}));
  // The receiver lived in the job, so dropping the job closes the channel and the sender can tell.
  // The line sent after the failure is missing from the panel above.
  EXPECT_FALSE(tx.connected());
}

TEST(DownloadTest, ADownloadedFileIsOpenedInItsFolderAndSelected) {
  TempDir music;
  // A second file that comes first by name, so that selecting the download can't be confused with
  // selecting the first entry.
  testing::write_file(music / "a.wav", "");
  testing::write_file(music / "b.m4a.wav", "");
  TestApp t;
  Sender<DownloadEvent> tx = running(t);
  tx.send({DownloadEvent::Done{music / "b.m4a.wav"}});
  tx.send({DownloadEvent::Log{"after the end"}});
  t.app.poll_download();
  EXPECT_FALSE(t.app.download.peek());
  // The event carries the full path, while the panel's phase keeps just the file name.
  EXPECT_EQ(t.app.download_state.peek()->phase, (DownloadPhase{DownloadPhase::Done{"b.m4a.wav"}}));
  EXPECT_EQ(t.app.folder.peek(), music.path());
  EXPECT_EQ(t.app.current(), music / "b.m4a.wav");
  // The line was already waiting in the channel when "Done" was handled, so events behind the
  // final one must not reach the panel.
  EXPECT_TRUE(t.app.download_state.peek()->lines.empty());
}

}  // namespace
}  // namespace korvanta::download
