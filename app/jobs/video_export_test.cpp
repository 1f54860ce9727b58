#include "app/jobs/video_export.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "tests/support/env.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/planted.hpp"
#include "tests/support/run.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::video_export {
namespace {

namespace fs = std::filesystem;
using audio::ExportTrack;
using testing::read_file;
using testing::write_file;
using Args = std::vector<std::string>;

// A fake ffmpeg (tests/fakes/ffmpeg) started through a link in a folder of its own, which holds
// its steps and what it logs; the folder also has room for the test's files.
class FakeFfmpeg {
 public:
  FakeFfmpeg() {
    fs::create_directories(bin());
    fs::create_symlink(testing::fake_program("ffmpeg"), program());
  }
  fs::path program() const { return bin() / "ffmpeg"; }
  fs::path operator/(std::string_view name) const { return dir_ / name; }

  // Must be written before the run starts. Without a steps file the fake still makes its output
  // and succeeds, which several tests below rely on.
  void steps(std::string_view text) const { write_file(bin() / "steps", text); }
  // Makes the fake stop before it writes its output, until `resume`.
  void pause_before_output() const { write_file(bin() / "pause", ""); }
  // Whether it stopped there within a few seconds.
  bool paused() const {
    // Looks up to 1000 times, 10 ms apart, so about 10 s at worst, and stops as soon as the file
    // is there. The check after the loop decides the answer, so a timeout gives false instead of
    // hanging the test.
    for (int i = 0; i < 1000 && !fs::exists(bin() / "paused"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(bin() / "paused");
  }
  void resume() const { write_file(bin() / "go", ""); }
  // The argument log doubles as the sign of life: it serves as a cancel callback that turns true
  // once the fake runs, and as proof that a run never got as far as ffmpeg.
  bool started() const { return fs::exists(bin() / "args"); }
  Args args() const {
    const std::string bytes = read_file(bin() / "args");
    Args parts;
    size_t from = 0;
    // A NUL ends each argument, so spaces, quotes and line feeds inside one survive and an empty
    // one is kept: "a\0\0b\0" gives "a", "" and "b". Bytes after the last NUL are dropped.
    for (size_t nul; (nul = bytes.find('\0', from)) != std::string::npos; from = nul + 1) {
      parts.push_back(bytes.substr(from, nul - from));
    }
    return parts;
  }
  // Whether the fake's process has ended and been reaped (true when it never started).
  bool gone() const {
    const std::string pid = read_file(bin() / "pid");
    // Signal 0 only asks whether the process exists. A child that has ended but was not waited for
    // still exists, so ESRCH also proves that the run reaped it. The empty check comes first
    // because std::stoi throws on an empty string.
    return pid.empty() || (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH);
  }

 private:
  fs::path bin() const { return dir_ / "bin"; }
  testing::TempDir dir_;
};

// Appended to the whole name, extension included, as `run_ffmpeg` does: "clip.mp4" gives
// "clip.mp4.part", not "clip.part".
fs::path part_of(const fs::path& out) { return fs::path(out.string() + ".part"); }

// Takes the first vector by value, so the shared constants below are never changed by the
// appending.
Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only `cut_clip` and `concat_kept` put these first; tests that call `run_ffmpeg` directly pass no
// arguments of their own.
const Args kFirst = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
// The 23 is the crf that the tests here pass in, not a default of the exporter.
const Args kEncode = {"-c:v",    "libx264", "-preset", "medium", "-crf", "23",        "-pix_fmt",
                      "yuv420p", "-c:a",    "aac",     "-b:a",   "192k", "-movflags", "+faststart"};
// The output is the file made for ffmpeg, by its inherited descriptor, whatever the output's name.
const Args kTail = {"-progress", "pipe:1", "-nostats", "-f", "mp4", "/proc/self/fd/3"};

// The callback holds a pointer to this object, which must therefore stay in place until the run
// returns. No lock is needed, because `run_ffmpeg` calls it on the thread that called
// `run_ffmpeg`.
struct Progress {
  std::vector<float> seen;
  ProgressFn fn() {
    return [this](float f) { seen.push_back(f); };
  }
};

// --- Argument vectors ------------------------------------------------------------------------

constexpr uint32_t kRate = 48000;

// `start` and `end` are frames at `kRate`, `offset` is in seconds; `ss` and `t` are the expected
// start and duration as text, the second being a length and not an end time.
struct ClipCase {
  const char* name;
  uint64_t start, end;
  double offset, gain_db;
  const char* ss;
  const char* t;
  const char* volume;           // nullptr: no "-af"
  std::vector<float> progress;  // for out_time_us=750000
};

// In the first case 96000 / 48000 - 0.5 = 1.5 s and 168000 / 48000 - 0.5 = 3 s, so the duration is
// 1.5 s and 750000 microseconds are half of it. A start before the offset is clamped to 0, which
// shortens the clip: 0 to 1.5 s. When the end is clamped as well (0.25 - 0.5), the duration is 0
// and no progress is reported. The gain limit is strict, so exactly 0.005 adds no filter, while
// 0.0051 does and is rounded to 0.01.
const ClipCase kClipCases[] = {
    {"2 s to 3.5 s after an offset of 0.5 s",
     96000,
     168000,
     0.5,
     0.004,
     "1.500000",
     "1.500000",
     nullptr,
     {0.5f}},
    {"a gain of -3.256 dB",
     96000,
     168000,
     0.5,
     -3.256,
     "1.500000",
     "1.500000",
     "volume=-3.26dB",
     {0.5f}},
    {"a gain of 0.005 dB is none",
     96000,
     168000,
     0.5,
     0.005,
     "1.500000",
     "1.500000",
     nullptr,
     {0.5f}},
    {"a gain just above it",
     96000,
     168000,
     0.5,
     0.0051,
     "1.500000",
     "1.500000",
     "volume=0.01dB",
     {0.5f}},
    {"a gain just below minus it",
     96000,
     168000,
     0.5,
     -0.0051,
     "1.500000",
     "1.500000",
     "volume=-0.01dB",
     {0.5f}},
    {"a track starting before the audio offset",
     0,
     96000,
     0.5,
     0,
     "0.000000",
     "1.500000",
     nullptr,
     {0.5f}},
    {"a track ending before it", 0, 12000, 0.5, 0, "0.000000", "0.000000", nullptr, {}},
};

// Returns void because ASSERT_TRUE leaves the function with a plain return. It leaves only this
// helper; the calling test goes on with its next step.
void expect_clip_vectors() {
  for (const ClipCase& c : kClipCases) {
    // A new fake for each case, so that the arguments read back can only come from this case's
    // run.
    FakeFfmpeg ffmpeg;
    ffmpeg.steps("out out_time_us=750000\n");
    ExportTrack track;
    // The "Live" folder does not exist yet, so each case also needs `run_ffmpeg` to create it.
    track.out = ffmpeg / "Live" / "01 - Intro.mp4";
    track.start = c.start;
    track.end = c.end;
    track.gain_db = c.gain_db;
    // Characters that a shell would act on, and something that looks like an option: the title has
    // to arrive unchanged inside one argument.
    track.title = "Intro; -y \"x\" $(id)";
    track.album = "Live";
    track.n = 1;
    track.count = 12;
    // This file is never created. The exporter only turns the path into text, and making a path
    // absolute does not need the file to exist.
    const fs::path source = ffmpeg / "Live.mp4";
    Progress progress;
    const Result<void> r =
        cut_clip(ffmpeg.program(), source, c.offset, kRate, track, 23, never_cancel, progress.fn());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();

    // The log begins with the program's own path, ahead of the real arguments.
    Args expected = concat({ffmpeg.program().string()}, kFirst);
    expected = concat(expected, {"-ss", c.ss, "-i", source.string(), "-t", c.t, "-map", "0:v:0",
                                 "-map", "0:a:0", "-map_metadata", "-1", "-sn", "-dn"});
    expected = concat(expected, kEncode);
    if (c.volume) expected = concat(expected, {"-af", c.volume});
    expected = concat(expected, {"-metadata", "title=Intro; -y \"x\" $(id)", "-metadata",
                                 "album=Live", "-metadata", "track=1/12"});
    EXPECT_EQ(ffmpeg.args(), concat(expected, kTail)) << c.name;
    EXPECT_EQ(progress.seen, c.progress) << c.name;
    // The fake's text at the final name shows that the ".part" file was written through the
    // descriptor and then renamed.
    EXPECT_EQ(read_file(track.out), "made by the fake ffmpeg\n") << c.name;
  }
}

void expect_join_vector() {
  FakeFfmpeg ffmpeg;
  ffmpeg.steps("out out_time_us=1250000\n");
  const fs::path source = ffmpeg / "Live.mp4";
  const fs::path out = ffmpeg / "Live (cleaned).mp4";
  // With the offset of 0.5 s these become 0.5 to 1.5 s and 2.5 to 4 s of the file, 1 s and 1.5 s
  // long. Progress is measured against their sum of 2.5 s, not against the length of the source.
  const std::vector<core::SampleRange> kept = {{48000, 96000}, {144000, 216000}};
  Progress progress;
  const Result<void> r =
      concat_kept(ffmpeg.program(), source, 0.5, kRate, kept, 23, out, progress.fn());
  ASSERT_TRUE(r) << r.error().message();
  const std::string graph =
      "[0:v:0]split=2[sv0][sv1];[0:a:0]asplit=2[sa0][sa1];"
      "[sv0]trim=start=0.500000:end=1.500000,setpts=PTS-STARTPTS[v0];"
      "[sa0]atrim=start=0.500000:end=1.500000,asetpts=PTS-STARTPTS[a0];"
      "[sv1]trim=start=2.500000:end=4.000000,setpts=PTS-STARTPTS[v1];"
      "[sa1]atrim=start=2.500000:end=4.000000,asetpts=PTS-STARTPTS[a1];"
      "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]";
  Args expected = concat({ffmpeg.program().string()}, kFirst);
  expected = concat(expected, {"-i", source.string(), "-filter_complex", graph, "-map", "[v]",
                               "-map", "[a]", "-map_metadata", "-1"});
  expected = concat(concat(expected, kEncode), kTail);
  EXPECT_EQ(ffmpeg.args(), expected);
  EXPECT_EQ(progress.seen, std::vector<float>{0.5f}) << "1.25 s of the 2.5 s kept";
}

TEST(VideoExportTest, ArgumentVectors) {
  expect_clip_vectors();
  expect_join_vector();
  EXPECT_EQ(split_labels("sa", 3), "[sa0][sa1][sa2]");
  EXPECT_EQ(split_labels("sv", 0), "");
  EXPECT_EQ(concat_labels(0), "");
}

// A locale that writes decimal commas, made at test time (no such locale is installed here), for
// the whole process, so that the runner's own threads see it too. (glibc's newlocale leaks inside
// itself under LeakSanitizer once LOCPATH names a folder; setlocale does not.)
class CommaLocale {
 public:
  // The order matters: the locale has to be built and LOCPATH has to name its parent folder before
  // setlocale looks it up. A failure of any step is not reported here; setlocale then leaves the
  // locale as it was, which the test using this class notices by printing a number.
  CommaLocale() {
    testing::run("localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "'");
    env_.set("LOCPATH", dir_.path().c_str());
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the runs start their threads
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): reset after the runs' threads have ended
  ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
  // A copy would reset the locale in its own destructor while the first object still counts on it.
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

 private:
  // The destructor's body runs before the members go, and these go in reverse order, so the
  // process leaves the locale first, then `env_` ends, and the folder that LOCPATH names ends
  // last.
  testing::TempDir dir_;
  testing::Env env_;
};

TEST(VideoExportTest, ArgumentVectorsUnderACommaDecimalLocale) {
  CommaLocale locale;
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  // Without this check a locale that failed to load would let the test pass with decimal points
  // and prove nothing.
  ASSERT_STREQ(printed, "1,5") << "the locale is in effect";
  expect_clip_vectors();
  expect_join_vector();
}

TEST(VideoExportTest, RelativeNamesReachFfmpegAsAbsolutePaths) {
  FakeFfmpeg ffmpeg;
  // The current folder belongs to the whole process. It is put back before the first ASSERT below,
  // since an early return would leave later tests in this test's temporary folder.
  const fs::path before = fs::current_path();
  fs::current_path(ffmpeg / "");
  ExportTrack track;
  track.out = "concat:-clip.mp4";  // a protocol and an option, were it not for the folder
  track.end = kRate;
  const Result<void> r =
      cut_clip(ffmpeg.program(), "-in.mp4", 0, kRate, track, 23, never_cancel, nullptr);
  // Asked from the system rather than taken from the fake, so that it matches what fs::absolute
  // builds on even when the temporary folder is reached through a link.
  const fs::path here = fs::current_path();
  fs::current_path(before);
  ASSERT_TRUE(r) << r.error().message();
  const Args args = ffmpeg.args();
  ASSERT_GE(args.size(), 10u);
  // Index 9 is the source: the program at 0, the five common options at 1 to 5, "-ss" and its
  // value at 6 and 7, "-i" at 8.
  EXPECT_EQ(args[9], (here / "-in.mp4").string());
  EXPECT_EQ(args.back(), "/proc/self/fd/3");
  EXPECT_EQ(read_file(here / "concat:-clip.mp4"), "made by the fake ffmpeg\n");
  // symlink_status does not follow links, so a dangling link left at the name would count as
  // existing too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(here / "concat:-clip.mp4.part")));
}

// --- Progress and outcomes -------------------------------------------------------------------

TEST(VideoExportTest, ProgressLines) {
  struct Case {
    const char* name;
    const char* steps;
    double duration;
    std::vector<float> progress;
  };
  // A duration of 4 s makes 1000000 microseconds 0.25. The key must open the line, so a leading
  // space or an "x" rules it out, and a number followed by junk is refused rather than read in
  // part. In the last case the pieces "out_time", "_us=100" and "0000" join into one line of
  // 1000000, and the pauses make them arrive separately.
  const Case cases[] = {
      {"values in microseconds, trimmed, a CR dropped",
       "out out_time_us=1000000\nout out_time_us= 2000000 \nout out_time_us=3000000\r\n",
       4,
       {0.25f, 0.5f, 0.75f}},
      {"N/A, junk and non-finite values are skipped",
       "out out_time_us=N/A\nout out_time_us=12abc\nout out_time_us=\nout out_time_us=nan\n"
       "out out_time_us=inf\nout out_time_us=-inf\n",
       4,
       {}},
      {"other keys and look-alikes",
       "out progress=continue\nout out_time_ms=1000\nout out_time=00:00:01.000000\n"
       "out  out_time_us=1000000\nout xout_time_us=1000000\n",
       4,
       {}},
      {"a negative value gives 0", "out out_time_us=-5000000\n", 4, {0.0f}},
      {"a value beyond the duration gives 1", "out out_time_us=9000000\n", 4, {1.0f}},
      {"a zero duration reports nothing", "out out_time_us=1000000\n", 0, {}},
      {"a line split across reads",
       "part out_time\nsleep 0.1\npart _us=100\nsleep 0.1\nout 0000\n",
       4,
       {0.25f}},
  };
  for (const Case& c : cases) {
    FakeFfmpeg ffmpeg;
    ffmpeg.steps(c.steps);
    Progress progress;
    const Result<void> r = run_ffmpeg(platform::Command{ffmpeg.program(), {}}, ffmpeg / "out.mp4",
                                      c.duration, never_cancel, progress.fn());
    EXPECT_TRUE(r) << c.name;
    EXPECT_EQ(progress.seen, c.progress) << c.name;
  }
}

TEST(VideoExportTest, Outcomes) {
  struct Place {
    fs::path out;
    std::string message;
    fs::path older;  // a file that was there before and must stay as it was
  };
  struct Case {
    const char* name;
    const char* steps;  // nullptr: no program where ffmpeg should be
    // A function rather than plain values, because the paths and some messages depend on the
    // temporary folder of the fake made for the case.
    std::function<Place(const FakeFfmpeg&)> prepare;
  };
  // The message is captured by copy, as the returned function outlives this call's parameter.
  auto older_output = [](const std::string& message) {
    return [message](const FakeFfmpeg& f) {
      write_file(f / "out.mp4", "older");
      return Place{f / "out.mp4", message, f / "out.mp4"};
    };
  };
  // Stderr is trimmed as a whole before its last line is taken, so the blank line and the trailing
  // spaces after "the last one counts" vanish. In the cancelled case the first line reports
  // progress, which sets the flag, and the second line is where the cancel callback next gets
  // asked.
  const Case cases[] = {
      {"a non-zero exit with nothing on stderr", "exit 1",
       older_output("ffmpeg failed (exit code: 1): no details")},
      {"a non-zero exit after several stderr lines",
       "err first problem\nerr the last one counts  \nerr \nexit 2",
       older_output("ffmpeg failed (exit code: 2): the last one counts")},
      {"killed by a signal", "err about to go\nsignal KILL",
       older_output("ffmpeg failed (signal: 9): about to go")},
      {"cancelled after the first progress line",
       "out out_time_us=1000000\nout progress=continue\nsleep 30\nout progress=end",
       older_output("cancelled")},
      {"ffmpeg cannot start", nullptr,
       older_output("Could not start ffmpeg: No such file or directory")},
      {"the rename meets a folder", "exit 0",
       [](const FakeFfmpeg& f) {
         // A file cannot be renamed onto a folder, so this run fails only at its last step, after
         // ffmpeg has succeeded.
         fs::create_directories(f / "out.mp4");
         write_file(f / "out.mp4" / "kept", "older");
         return Place{f / "out.mp4",
                      "Could not write " + (f / "out.mp4").string() + ": Is a directory",
                      f / "out.mp4" / "kept"};
       }},
      {"the output folder cannot be made", "exit 0",
       [](const FakeFfmpeg& f) {
         // A plain file stands where a parent folder is needed, so creating the folders fails
         // before ffmpeg is started.
         write_file(f / "blocker", "older");
         return Place{f / "blocker" / "sub" / "out.mp4",
                      "Could not create " + (f / "blocker" / "sub").string() + ": Not a directory",
                      f / "blocker"};
       }},
  };
  for (const Case& c : cases) {
    FakeFfmpeg ffmpeg;
    if (c.steps) ffmpeg.steps(c.steps);
    const Place place = c.prepare(ffmpeg);
    const fs::path program = c.steps ? ffmpeg.program() : ffmpeg / "missing";
    // A plain bool is enough: both callbacks run on this thread.
    bool reported = false;
    const auto started = std::chrono::steady_clock::now();
    // The default `Existing::replace` is in force, so the older file survives because the run
    // failed and not because replacing was refused.
    const Result<void> r = run_ffmpeg(
        platform::Command{program, {}}, place.out, 4, [&] { return reported; },
        [&](float) { reported = true; });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), place.message) << c.name;
    // The cancelled case has a 30 s sleep in its steps, so finishing in time shows that the fake
    // was killed and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    EXPECT_TRUE(ffmpeg.gone()) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(part_of(place.out)))) << c.name;
    EXPECT_EQ(read_file(place.older), "older") << c.name;
    if (place.message.starts_with("Could not create")) {
      EXPECT_FALSE(ffmpeg.started()) << "ffmpeg never starts without its output folder";
    }
  }
}

// ffmpeg writes the ".part" file by its name: that name holds a file of the run's own by then,
// whatever held it before.
TEST(VideoExportTest, FfmpegNeverWritesThroughWhatHoldsTheTemporaryName) {
  for (const testing::Plant plant : testing::kPlants) {
    SCOPED_TRACE(testing::plant_name(plant));
    FakeFfmpeg ffmpeg;
    const testing::Planted planted(plant, ffmpeg / "clip.mp4.part");
    const Result<void> r = planted.run([&] {
      // `Existing::refuse` concerns only the final name, which is free here; whatever holds the
      // ".part" name is still cleared away.
      return run_ffmpeg(platform::Command{ffmpeg.program(), {}}, ffmpeg / "clip.mp4", 1,
                        never_cancel, nullptr, core::Existing::refuse);
    });
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(testing::plain_file(ffmpeg / "clip.mp4"));
    EXPECT_EQ(read_file(ffmpeg / "clip.mp4"), "made by the fake ffmpeg\n");
    planted.expect_untouched();
  }
}

// Another program that can write in the folder takes the ".part" name after the run made it and
// before ffmpeg opens its output: a link to a file of the user's, a FIFO, another name of such a
// file. ffmpeg still writes only the file made for it and nothing waits; the file elsewhere keeps
// its bytes, and what the other program put at the name stays there, renamed onto nothing.
TEST(VideoExportTest, ANameTakenBeforeFfmpegOpensItIsNeitherWrittenThroughNorPublished) {
  for (const testing::Plant plant : testing::kPlants) {
    SCOPED_TRACE(testing::plant_name(plant));
    FakeFfmpeg ffmpeg;
    ffmpeg.pause_before_output();
    const fs::path out = ffmpeg / "clip.mp4";
    // The run needs a thread of its own, since this one changes the folder while the fake is
    // paused. The future is declared after `ffmpeg` and `out`, and its destructor waits for the
    // run, so the references stay valid on every way out.
    auto running = std::async(std::launch::async, [&] {
      return run_ffmpeg(platform::Command{ffmpeg.program(), {}}, out, 1, never_cancel, nullptr);
    });
    // EXPECT and not ASSERT: returning here would wait in the future's destructor for a paused
    // fake that nobody resumes.
    EXPECT_TRUE(ffmpeg.paused());
    // The swap has to happen after the run has made its file; anything planted earlier would be
    // cleared by the run itself, as the test above shows.
    fs::remove(part_of(out));
    const testing::Planted planted(plant, part_of(out));
    ffmpeg.resume();
    const Result<void> r = planted.run([&] { return running.get(); });
    // A run that wrongly succeeds compares as an empty string, so `error()` is never asked of a
    // success.
    EXPECT_EQ(r ? "" : r.error().message(), write_error(out, core::kNameTaken));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    planted.expect_outside_untouched();
    EXPECT_TRUE(fs::exists(fs::symlink_status(part_of(out))));
    EXPECT_TRUE(ffmpeg.gone());
  }
}

// A cancel also reaches an ffmpeg that prints nothing and does not answer SIGTERM (one stuck in
// opening its input).
TEST(VideoExportTest, ACancelEndsASilentFfmpegThatIgnoresSigterm) {
  FakeFfmpeg ffmpeg;
  // With no line of output, only the 100 ms poll can ask the cancel callback, which answers true
  // once the fake has logged its arguments.
  ffmpeg.steps("ignore TERM\nsleep 20\n");
  write_file(ffmpeg / "out.mp4", "older");
  const Result<void> r = run_ffmpeg(
      platform::Command{ffmpeg.program(), {}}, ffmpeg / "out.mp4", 4,
      [&] { return ffmpeg.started(); }, nullptr);
  EXPECT_EQ(r ? "" : r.error().message(), "cancelled");
  EXPECT_TRUE(ffmpeg.gone());
  EXPECT_FALSE(fs::exists(fs::symlink_status(part_of(ffmpeg / "out.mp4"))));
  EXPECT_EQ(read_file(ffmpeg / "out.mp4"), "older");
}

TEST(VideoExportTest, AnExportAndAnApplyCutsRunAtTheSameTime) {
  FakeFfmpeg clip;
  FakeFfmpeg join;
  // The two pauses keep each run going for about 0.4 s, long enough for the two to overlap.
  const char* steps = "out out_time_us=250000\nsleep 0.2\nout out_time_us=500000\nsleep 0.2\n";
  clip.steps(steps);
  join.steps(steps);
  ExportTrack track;
  track.out = clip / "01 - A.mp4";
  track.end = kRate;
  // Neither thread passes until both have arrived, so thread start-up time cannot put one run
  // after the other.
  std::latch go(2);
  // Both begin as errors, so a run that never stored its result fails the checks below.
  Result<void> clipped = Error("not run");
  Result<void> joined = Error("not run");
  std::thread other([&] {
    go.arrive_and_wait();
    joined = concat_kept(join.program(), join / "in.mp4", 0, kRate, {{0, kRate}}, 23,
                         join / "cleaned.mp4", nullptr);
  });
  go.arrive_and_wait();
  clipped = cut_clip(clip.program(), clip / "in.mp4", 0, kRate, track, 23, never_cancel, nullptr);
  // The join comes before any check: it makes `joined` readable here, and destroying a thread that
  // is still joinable would end the process.
  other.join();
  EXPECT_TRUE(clipped);
  EXPECT_TRUE(joined);
  EXPECT_EQ(read_file(track.out), "made by the fake ffmpeg\n");
  EXPECT_EQ(read_file(join / "cleaned.mp4"), "made by the fake ffmpeg\n");
}

}  // namespace
}  // namespace korvanta::video_export
