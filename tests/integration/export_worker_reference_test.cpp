// Jobs through the real export thread, its outputs read by other programs: MP3 byte copies with
// the ReplayGain of a known map, decoded by FFmpeg against the source; MP3 V2 tracks normalised
// per track, measured by FFmpeg's ebur128 filter; the MP4 clips of an H.264 video cut by Debian's
// ffmpeg, from the tools folder or from PATH, their lengths read by ffprobe; WAV copies of a
// recording on exFAT through FUSE, whose inode number changed after its analysis.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/downloads/tools.hpp"
#include "app/jobs/exporting.hpp"
#include "audio/cache.hpp"
#include "audio/loudness.hpp"
#include "audio/scan.hpp"
#include "core/edit.hpp"
#include "core/export.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "tests/support/data_home.hpp"
#include "tests/support/ebur128.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/video.hpp"

namespace korvanta {
namespace {

namespace fs = std::filesystem;
using exporting::ExportEvent;
using exporting::ExportJob;
using exporting::ExportStatus;
using testing::ffmpeg_s16;
using testing::quoted;
using testing::run;

audio::SharedScan scan_of(const fs::path& p) {
  auto scan = audio::scan::scan_file(p, nullptr);
  if (!scan) ADD_FAILURE() << scan.error().message();
  return scan ? std::make_shared<const audio::Scan>(std::move(*scan)) : nullptr;
}

// A job for the recording's two halves, named by the default template, into `folder`.
ExportJob halves(const fs::path& source, audio::SharedScan scan, const fs::path& folder,
                 const core::Profile& profile, std::string_view ext) {
  core::RecordingEdit edit;
  core::Split half;
  half.at = scan->info.frames / 2;
  edit.splits.push_back(half);
  const auto items = core::export_::plan(edit, scan->info.frames, "set", core::ExportSettings{});
  ExportJob job;
  job.name = file_name_text(source);
  job.source = source;
  job.tracks = exporting::track_jobs(items, folder, ext, "set");
  job.folder = folder;
  job.scan = std::move(scan);
  job.profile = profile;
  return job;
}

struct JobRun {
  std::vector<ExportStatus> statuses;  // in order, up to the final one
  size_t loudness_events = 0;
  size_t changed_events = 0;  // the source was not the file its analysis describes
};

// Sends the job to a new export thread and takes its events up to the job's final status.
JobRun run_job(ExportJob job) {
  const exporting::ExportWorker worker = exporting::ExportWorker::spawn();
  const std::string name = job.name;
  EXPECT_TRUE(worker.jobs.send(std::move(job)));
  JobRun r;
  while (auto e = worker.events->recv_timeout(std::chrono::seconds(120))) {
    if (std::holds_alternative<ExportEvent::Loudness>(e->payload)) {
      ++r.loudness_events;
      continue;
    }
    if (std::holds_alternative<ExportEvent::Changed>(e->payload)) {
      ++r.changed_events;
      continue;
    }
    const auto& s = std::get<ExportEvent::Status>(e->payload);
    EXPECT_EQ(s.name, name);
    r.statuses.push_back(s.status);
    if (!s.status.is_running()) return r;
  }
  ADD_FAILURE() << "no final status";
  return r;
}

const ExportStatus& last(const JobRun& r) {
  static const ExportStatus none{ExportStatus::Failed{"no status"}};
  return r.statuses.empty() ? none : r.statuses.back();
}

// The value of an ID3 TXXX tag as ffprobe reads it ("" when absent).
std::string tag(const fs::path& p, const std::string& key) {
  std::string v = run("ffprobe -v error -show_entries format_tags=" + key +
                      " -of default=noprint_wrappers=1:nokey=1 " + quoted(p));
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

TEST(ExportWorkerReference, Mp3CopiesKeepTheirSamplesAndCarryTheReplayGainOfAKnownMap) {
  testing::TempDir dir;
  const fs::path source = testing::fixture("cbr_44k_stereo.mp3");
  const auto scan = scan_of(source);
  ASSERT_TRUE(scan && scan->mp3);
  auto map = audio::loudness::analyze(source, *scan, nullptr);
  ASSERT_TRUE(map) << map.error().message();
  ExportJob job = halves(source, scan, dir / "set", core::Profile::original(), "mp3");
  job.normalize = core::Normalize::track(-14);
  job.loudness = std::make_shared<const core::LoudnessMap>(std::move(*map));
  const auto tracks = job.tracks;

  const JobRun r = run_job(std::move(job));
  EXPECT_EQ(last(r), (ExportStatus{ExportStatus::Exported{dir / "set", 2}}));
  EXPECT_EQ(r.loudness_events, 0u);
  const auto whole = ffmpeg_s16(source, false);
  const size_t ch = scan->info.channels;
  for (const auto& t : tracks) {
    SCOPED_TRACE(t.out);
    // Byte copies: no gain, every sample of the range (FFmpeg trims the copy's delay and padding),
    // except the decoder's own delay of 529 samples in front of the recording's first frame,
    // which no gapless decoder hands out.
    const auto got = ffmpeg_s16(t.out, true);
    const uint64_t first = std::max<uint64_t>(t.start, 529);
    const std::vector<int16_t> want(whole.begin() + static_cast<ptrdiff_t>(first * ch),
                                    whole.begin() + static_cast<ptrdiff_t>(t.end * ch));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - want[i]), 1) << i;
    // ReplayGain describes the audio as it is: -18 LUFS minus its own loudness.
    const std::string gain = tag(t.out, "REPLAYGAIN_TRACK_GAIN");
    double db = 0;
    ASSERT_TRUE(gain.size() > 3 && parse_double(gain.substr(0, gain.size() - 3), db)) << gain;
    EXPECT_NEAR(db, -18 - testing::ffmpeg_ebur128(t.out).lufs, 0.5);
    EXPECT_FALSE(tag(t.out, "REPLAYGAIN_TRACK_PEAK").empty());
  }
}

TEST(ExportWorkerReference, Mp3TracksNormalisedPerTrackMeetTheTarget) {
  const testing::PrivateDataHome data;  // the measurement goes through the loudness cache
  testing::TempDir dir;
  const fs::path source = testing::fixture("level_pink_26db_48k.wav");
  const auto scan = scan_of(source);
  ASSERT_TRUE(scan);
  ExportJob job = halves(source, scan, dir / "set", core::Profile::mp3_vbr(2), "mp3");
  job.normalize = core::Normalize::track(-16);
  const auto tracks = job.tracks;

  const JobRun r = run_job(std::move(job));
  ASSERT_FALSE(r.statuses.empty());
  EXPECT_EQ(r.statuses.front(), ExportStatus{ExportStatus::Measuring{}});
  EXPECT_EQ(r.loudness_events, 1u);
  EXPECT_EQ(last(r), (ExportStatus{ExportStatus::Exported{dir / "set", 2}}));
  for (const auto& t : tracks) {
    SCOPED_TRACE(t.out);
    const testing::Ebur128 m = testing::ffmpeg_ebur128(t.out);
    EXPECT_NEAR(m.lufs, -16, 0.5);
    EXPECT_LT(m.true_peak_db, -1.0);  // the target, not the ceiling, set the gain
  }
}

// One video job through the real export thread, whose ffmpeg comes from `ensure_ffmpeg`.
void expect_clips_cut(bool installed) {
  testing::TempDir dir;
  constexpr uint32_t kRate = 48000;
  const fs::path source = testing::make_h264_source(dir, 4, kRate);
  const auto scan = scan_of(source);
  ASSERT_TRUE(scan);
  ExportJob job = halves(source, scan, dir / "source", core::Profile::flac(), "mp4");
  job.video = true;
  job.crf = 28;
  const auto tracks = job.tracks;

  const JobRun r = run_job(std::move(job));
  ASSERT_GE(r.statuses.size(), 4u);
  EXPECT_EQ(r.statuses.front(), ExportStatus{ExportStatus::InstallingFfmpeg{0}});
  EXPECT_EQ(last(r), (ExportStatus{ExportStatus::Exported{dir / "source", 2}}));
  // Per track: fraction 0 first, then rising in steps of at least 0.01.
  std::vector<std::vector<float>> fractions(2);
  for (size_t i = 1; i + 1 < r.statuses.size(); ++i) {
    const auto* e = std::get_if<ExportStatus::Exporting>(&r.statuses[i].value);
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->count, 2u);
    ASSERT_LT(e->track, 2u);
    auto& seen = fractions[e->track];
    EXPECT_TRUE(seen.empty() ? e->fraction == 0 : e->fraction - seen.back() >= 0.01f)
        << e->track << " " << e->fraction;
    seen.push_back(e->fraction);
  }
  for (const auto& seen : fractions) EXPECT_GE(seen.size(), 2u);
  for (const auto& t : tracks) {
    SCOPED_TRACE(t.out);
    const auto facts = testing::probe(t.out);
    const double planned = static_cast<double>(t.end - t.start) / kRate;
    double duration = 0;
    ASSERT_TRUE(facts.count("duration") && parse_double(facts.at("duration"), duration));
    EXPECT_NEAR(duration, planned, 2.0 / 25);
    EXPECT_EQ(facts.at("codec_name"), "h264,aac");
  }
  // Nothing was downloaded.
  EXPECT_EQ(fs::exists(tools::dir() / "ffmpeg"), installed);
}

// Debian's ffmpeg cuts the clips, linked into the tools folder or found on PATH; with the
// system's, no release host needs to be reached.
TEST(ExportWorkerReference, AVideoBecomesClipsCutByDebiansFfmpeg) {
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed in the tools folder" : "the system's, offline");
    const testing::PrivateDataHome data;
    testing::Env env;
    if (installed) {
      fs::create_directories(tools::dir());
      fs::create_symlink("/usr/bin/ffmpeg", tools::dir() / "ffmpeg");
    } else {
      // Every request of the HTTPS client goes to a proxy that refuses it.
      env.set("PATH", "/usr/bin:/bin");
      env.set("https_proxy", "http://127.0.0.1:9");
      env.set("HTTPS_PROXY", "http://127.0.0.1:9");
      env.set("no_proxy", nullptr);
      env.set("NO_PROXY", nullptr);
    }
    expect_clips_cut(installed);
  }
}

// A command of the volume's set-up, its output in `out` when given: whether it exited with 0.
bool shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (out) *out = text;
  return pclose(p) == 0;
}

// An exFAT volume through FUSE (exfat-fuse), on a loop device over an image in a folder of the
// test's, mounted for the scope: like a recorder's SD card, it gives an unchanged file a new inode
// number each time the kernel reads the inode in again after evicting it. `why_not` says what
// this machine lacks for it (root, /dev/fuse, a loop device, the tools).
class ExfatVolume {
 public:
  ExfatVolume() {
    if (geteuid() != 0) {
      why_not_ = "needs root";
      return;
    }
    if (!fs::exists("/dev/fuse")) {
      why_not_ = "needs /dev/fuse";
      return;
    }
    const fs::path image = dir_ / "card.img";
    fs::create_directory(mount_point());
    std::string out;
    if (!shell("truncate -s 64M " + quoted(image)) || !shell("mkfs.exfat " + quoted(image), &out) ||
        !shell("losetup -f --show " + quoted(image), &device_)) {
      why_not_ = "cannot make the volume: " + (device_.empty() ? out : device_);
      device_.clear();
      return;
    }
    if (!shell("mount.exfat-fuse " + device_ + " " + quoted(mount_point()), &out)) {
      why_not_ = "cannot mount it: " + out;
      return;
    }
    mounted_ = true;
  }
  ~ExfatVolume() {
    if (mounted_) {
      EXPECT_TRUE(shell("umount " + quoted(mount_point())));
    }
    if (!device_.empty()) {
      EXPECT_TRUE(shell("losetup -d " + device_));
    }
  }
  ExfatVolume(const ExfatVolume&) = delete;
  ExfatVolume& operator=(const ExfatVolume&) = delete;

  const std::string& why_not() const { return why_not_; }
  fs::path mount_point() const { return dir_ / "card"; }

 private:
  testing::TempDir dir_;
  std::string device_;
  bool mounted_ = false;
  std::string why_not_;
};

// The kernel drops the inodes that nothing holds, as memory pressure makes it do, until the file
// comes back under another number; whether it did.
bool renumbered(const fs::path& file) {
  struct stat before {};
  if (::stat(file.c_str(), &before) != 0) return false;
  for (int i = 0; i < 10; ++i) {
    ::sync();
    if (!shell("echo 2 > /proc/sys/vm/drop_caches")) return false;
    struct stat after {};
    if (::stat(file.c_str(), &after) != 0) return false;
    if (after.st_ino != before.st_ino) return true;
  }
  return false;
}

// A recording on an SD card, analysed, then read in again by the kernel under another inode
// number while nothing about it changed: it is the file that was analysed, and its tracks are
// written.
TEST(ExportWorkerReference, AnUnchangedRecordingOnAVolumeThatRenumbersItsFilesIsExported) {
  const ExfatVolume card;
  if (!card.why_not().empty()) GTEST_SKIP() << "exFAT through FUSE " << card.why_not();
  const testing::PrivateDataHome data;
  const fs::path source = card.mount_point() / "take.wav";
  fs::copy_file(testing::fixture("music_44k_stereo.wav"), source);
  auto analysed = audio::scan::load_or_scan(source, nullptr);
  ASSERT_TRUE(analysed) << analysed.error().message();
  ASSERT_TRUE(analysed->file);
  EXPECT_FALSE(analysed->file->inode_kept);
  const auto scan = std::make_shared<const audio::Scan>(std::move(*analysed));
  ASSERT_TRUE(renumbered(source)) << "the volume kept the file's number";

  ExportJob job =
      halves(source, scan, card.mount_point() / "take", core::Profile::original(), "wav");
  const auto tracks = job.tracks;
  const JobRun r = run_job(std::move(job));
  const auto* failed = std::get_if<ExportStatus::Failed>(&last(r).value);
  EXPECT_EQ(last(r), (ExportStatus{ExportStatus::Exported{card.mount_point() / "take", 2}}))
      << (failed ? failed->message : "");
  EXPECT_EQ(r.changed_events, 0u);
  ASSERT_EQ(tracks.size(), 2u);
  // Each holds its frames, 16-bit stereo, behind its header.
  for (const auto& t : tracks) {
    std::error_code ec;
    EXPECT_GT(fs::file_size(t.out, ec), (t.end - t.start) * 4) << t.out;
  }
}

}  // namespace
}  // namespace korvanta
