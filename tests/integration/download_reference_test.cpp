// Downloads through Debian's yt-dlp (in the place of the installed one, through the wrapper
// tests/fakes/yt-dlp-debian) from a plain HTTP host on loopback: an audio link becomes a WAV in
// the download folder, which opens selected, and a video link that is a bare MP4 ends with the
// format hint for video.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/downloads/download.hpp"
#include "app/state/testing.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/run.hpp"
#include "tests/support/script_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using download::DownloadEvent;
using download::DownloadStage;
using testing::quoted;
using testing::run;

// Each event's kind and, for a final event, its text.
struct Events {
  std::vector<DownloadStage> stages;
  std::vector<std::string> log;
  std::string done;  // the path of Done
  std::string failed;
};

Events drain(const download::DownloadJob& job) {
  Events got;
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!job.events->disconnected() && std::chrono::steady_clock::now() < until) {
    auto e = job.events->recv_timeout(100ms);
    if (!e) continue;
    if (auto* s = std::get_if<DownloadEvent::Stage>(&e->payload)) got.stages.push_back(s->stage);
    if (auto* l = std::get_if<DownloadEvent::Log>(&e->payload)) got.log.push_back(l->line);
    if (auto* d = std::get_if<DownloadEvent::Done>(&e->payload)) got.done = d->path.string();
    if (auto* f = std::get_if<DownloadEvent::Failed>(&e->payload)) got.failed = f->message;
  }
  EXPECT_TRUE(job.events->disconnected()) << "the job did not end";
  return got;
}

class DownloadReferenceTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(www());
    run(fmt::format(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 "
        "-ac 2 -c:a aac -b:a 96k {}",
        quoted(www() / "tone.m4a")));
    run(fmt::format(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 "
        "-f lavfi -i sine=duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
        "-shortest {}",
        quoted(www() / "clip.mp4")));
    testing::fake_tools_folder(tools(), "yt-dlp-debian");
    fs::create_symlink("/usr/bin/ffmpeg", tools() / "ffmpeg");
    host = std::make_unique<testing::ScriptServer>(testing::fake_program("media_host.py").string(),
                                                   std::vector<std::string>{www().string()});
  }

  fs::path www() const { return tmp / "www"; }
  fs::path tools() const { return tmp / "tools"; }
  fs::path downloads() const { return tmp / "Music" / "Korvanta" / "Downloads"; }
  std::string url(std::string_view name) const {
    return fmt::format("http://127.0.0.1:{}/{}", host->port(), name);
  }

  // Whether the test process has no child but the host, running or unreaped.
  bool only_the_host_left() const {
    const auto children = testing::child_processes();
    return children.size() == 1 && children[0].pid == host->pid();
  }

  Events download(std::string_view name, bool video) const {
    auto job = download::start(url(name), video, downloads(), tools());
    if (!job) {
      ADD_FAILURE() << job.error().message();
      return {};
    }
    return drain(*job);
  }

  testing::TempDir tmp;
  std::unique_ptr<testing::ScriptServer> host;
};

TEST_F(DownloadReferenceTest, AnAudioLinkBecomesAWavInTheDownloadFolder) {
  const Events got = download("tone.m4a", false);
  const fs::path wav = downloads() / "tone [tone].wav";
  ASSERT_EQ(got.done, wav.string()) << got.failed;
  EXPECT_FALSE(fs::exists(downloads() / "tone [tone].m4a"));

  // yt-dlp's progress lines came through: a known fraction that reaches 1, then its "finished",
  // then the conversion.
  const auto at = [&](const DownloadStage& s) {
    return std::find(got.stages.begin(), got.stages.end(), s) - got.stages.begin();
  };
  const DownloadStage all{DownloadStage::Downloading{1.0f}};
  const DownloadStage finished{DownloadStage::Converting{}};
  const DownloadStage converted{DownloadStage::Converting{1.0f}};
  EXPECT_LT(at(all), at(finished));
  EXPECT_LT(at(finished), at(converted));
  EXPECT_LT(at(converted), static_cast<ptrdiff_t>(got.stages.size()));
  EXPECT_NE(std::find(got.log.begin(), got.log.end(),
                      "Saved " + (downloads() / "tone [tone].m4a").string()),
            got.log.end());

  // The WAV holds every frame of the AAC stream: 1024 a packet.
  const std::string packets =
      run("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
          "-of default=nw=1:nk=1 " +
          quoted(www() / "tone.m4a"));
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,duration_ts "
                "-of default=nw=1 " +
                quoted(wav)),
            fmt::format("codec_name=pcm_s16le\nduration_ts={}\n", std::stoull(packets) * 1024));
  EXPECT_TRUE(only_the_host_left());

  // Opened as the tick opens a finished download: its folder, with the WAV selected.
  testing::TestApp t;
  t.app.open(wav);
  EXPECT_EQ(t.app.folder.peek(), downloads());
  EXPECT_EQ(t.app.current(), wav);
}

TEST_F(DownloadReferenceTest, AVideoLinkToABareMp4GetsTheFormatHintForVideo) {
  const Events got = download("clip.mp4", true);
  EXPECT_EQ(got.done, "");
  EXPECT_TRUE(got.failed.starts_with("Download failed: ")) << got.failed;
  EXPECT_TRUE(got.failed.find("Requested format is not available") != std::string::npos)
      << got.failed;
  EXPECT_TRUE(got.failed.ends_with(" — this site offers no H.264 MP4 video for it; try Audio"))
      << got.failed;
  EXPECT_TRUE(only_the_host_left());
}

}  // namespace
}  // namespace korvanta
