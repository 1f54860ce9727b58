#include "app/downloads/tools.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "platform/process.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/planted.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/run.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::tools {
namespace {

namespace fs = std::filesystem;
using korvanta::testing::ReleaseHost;
using korvanta::testing::TempDir;

// The release locations as the publishers lay them out.
const std::string kYtDlpBase = "/yt-dlp/yt-dlp/releases/latest/download";
const std::string kDenoBase = "/denoland/deno/releases/latest/download";
const std::string kFfmpegBase = "/yt-dlp/FFmpeg-Builds/releases/latest/download";
const std::string kYtDlpAsset = kYtDlpBase + "/yt-dlp_linux";
const std::string kYtDlpSums = kYtDlpBase + "/SHA2-256SUMS";
const std::string kDenoName = "deno-x86_64-unknown-linux-gnu.zip";
const std::string kDenoAsset = kDenoBase + "/" + kDenoName;
const std::string kDenoSum = kDenoAsset + ".sha256sum";
const std::string kFfmpegName = "ffmpeg-master-latest-linux64-gpl.tar.xz";
const std::string kFfmpegAsset = kFfmpegBase + "/" + kFfmpegName;
const std::string kFfmpegSums = kFfmpegBase + "/checksums.sha256";

std::string shell_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string sha256sum(const fs::path& file) {
  return korvanta::testing::run("sha256sum " + shell_quoted(file)).substr(0, 64);
}

// A stub program that prints its name. The comment line of incompressible text makes every asset
// a few 64 KiB chunks long, so that progress has several steps.
std::string stub(std::string_view name, std::string_view body = "") {
  static const std::string padding =
      korvanta::testing::run("head -c 150000 /dev/urandom | base64 -w0");
  return fmt::format("#!/bin/sh\n# {}\n{}echo {}\n", padding, body, name);
}

// yt-dlp logs its arguments beside itself, so a test sees whether the self-update ran.
const std::string kYtDlpBody = "echo \"$@\" >> \"$(dirname \"$0\")/yt-dlp.args\"\n";

struct Release {
  std::string yt_dlp_digest, deno_digest, ffmpeg_digest;
};

// The shell pattern of the installer's temporary file for NAME in `dir`: "NAME.", six random
// characters, SUFFIX.
std::string temp_pattern(const fs::path& dir, std::string_view name, std::string_view suffix) {
  return fmt::format("{}.??????{}", (dir / name).string(), suffix);
}

bool matches(const std::string& pattern, const std::string& text) {
  return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// A tools folder after the call: what must never be left after a failure, the call's own
// temporary files among them.
void expect_nothing_left(const fs::path& dir, const std::vector<std::string>& finals) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_FALSE(e.path().extension() == ".part") << e.path();
      EXPECT_FALSE(e.path().extension() == ".unzipped") << e.path();
    }
  }
  for (const auto& name : finals) EXPECT_FALSE(fs::is_regular_file(dir / name, ec)) << name;
}

// PATH without an ffmpeg, for as long as it lives: ensure_ffmpeg then installs one, as on a
// system that has none of its own. Set while no thread of the test runs.
class NoSystemFfmpeg {
 public:
  NoSystemFfmpeg() { env_.set("PATH", empty_.path().c_str()); }

 private:
  TempDir empty_;
  korvanta::testing::Env env_;
};

class ToolsTest : public ::testing::Test {
 public:
  void SetUp() override {
    release = build_release();
    restore();
  }

  Sources sources() const {
    Sources s;
    s.host = host.url();
    s.http.ca_file = host.ca_file();
    return s;
  }

  // Builds the three assets in a staging folder with the packers the publishers use, with their
  // checksum files, and keeps the digests as sha256sum computes them.
  Release build_release() {
    const fs::path staging = tmp / "staging";
    fs::create_directories(staging / "ffmpeg-master-latest-linux64-gpl" / "bin");
    korvanta::testing::write_file(staging / "yt-dlp_linux", stub("yt-dlp", kYtDlpBody));
    korvanta::testing::write_file(staging / "deno", stub("deno"));
    korvanta::testing::write_file(staging / "ffmpeg-master-latest-linux64-gpl" / "bin" / "ffmpeg",
                                  stub("ffmpeg"));
    korvanta::testing::run(fmt::format("cd {} && zip -q -X {} deno && tar -cJf {} {}",
                                       shell_quoted(staging), kDenoName, kFfmpegName,
                                       "ffmpeg-master-latest-linux64-gpl"));
    Release r{sha256sum(staging / "yt-dlp_linux"), sha256sum(staging / kDenoName),
              sha256sum(staging / kFfmpegName)};
    served = {
        {kYtDlpAsset, korvanta::testing::read_file(staging / "yt-dlp_linux")},
        {kDenoAsset, korvanta::testing::read_file(staging / kDenoName)},
        {kFfmpegAsset, korvanta::testing::read_file(staging / kFfmpegName)},
        // The list's plain "yt-dlp" entry is the Python zipapp, never the one to take.
        {kYtDlpSums, fmt::format("{}  yt-dlp\n{}  yt-dlp_linux\n{}  yt-dlp.exe\n",
                                 std::string(64, '1'), r.yt_dlp_digest, std::string(64, '2'))},
        {kDenoSum, fmt::format("{}  {}\n", r.deno_digest, kDenoName)},
        {kFfmpegSums, fmt::format("{}  ffmpeg-master-latest-win64-gpl.zip\n{}  {}\n",
                                  std::string(64, '3'), r.ffmpeg_digest, kFfmpegName)},
    };
    return r;
  }

  // Serves the release as built, in the plain mode.
  void restore() const {
    host.set_modes("{}");
    for (const auto& [path, bytes] : served) host.put(path, bytes);
  }

  // Replaces the ffmpeg archive by one packed from `files` (path and content, in archive order)
  // and republishes its digest.
  void publish_ffmpeg(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path staging = tmp / "ffmpeg-staging";
    fs::remove_all(staging);
    std::string names;
    for (const auto& [name, content] : files) {
      fs::create_directories((staging / name).parent_path());
      korvanta::testing::write_file(staging / name, content);
      names += " " + shell_quoted(name);
    }
    korvanta::testing::run(
        fmt::format("cd {} && tar -cJf {} {}", shell_quoted(staging), kFfmpegName, names));
    host.put(kFfmpegAsset, korvanta::testing::read_file(staging / kFfmpegName));
    host.put(kFfmpegSums, fmt::format("{}  {}\n", sha256sum(staging / kFfmpegName), kFfmpegName));
  }

  ReleaseHost host;
  TempDir tmp;
  Release release;
  std::vector<std::pair<std::string, std::string>> served;
};

bool executable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0755;
}

TEST_F(ToolsTest, FreshFolderGetsAllThreeAndEachRuns) {
  const fs::path dir = tmp / "data" / "korvanta" / "tools";
  const fs::path marker = dir / "yt-dlp.checked";
  std::vector<float> seen;
  bool marker_before_half = false, marker_after_half = true;
  const ProgressFn progress = [&](float x) {
    seen.push_back(x);
    // The marker is written once yt-dlp is installed, before deno starts.
    if (x <= 0.5f) marker_before_half = marker_before_half || fs::exists(marker);
    if (x > 0.5f) marker_after_half = marker_after_half && fs::exists(marker);
  };
  auto tools = ensure_yt_dlp(
      dir, progress, [] { return false; }, sources());
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(tools->yt_dlp, dir / "yt-dlp");
  EXPECT_EQ(tools->deno, dir / "deno");
  EXPECT_FALSE(marker_before_half);
  EXPECT_TRUE(marker_after_half);

  // Rising from the first chunk to 1, yt-dlp reaching 0.5 and deno the rest, both in steps.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.front(), 0.0f);
  EXPECT_EQ(seen.back(), 1.0f);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0.5f), 1);
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](float x) { return x < 0.5f; }), 2);
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](float x) { return x > 0.5f && x < 1; }), 2);

  {
    const NoSystemFfmpeg none;
    auto ffmpeg = ensure_ffmpeg(dir, nullptr, nullptr, sources());
    ASSERT_TRUE(ffmpeg) << ffmpeg.error().message();
    EXPECT_EQ(*ffmpeg, dir / "ffmpeg");
  }

  for (const char* name : {"yt-dlp", "deno", "ffmpeg"}) {
    EXPECT_TRUE(executable(dir / name)) << name;
    EXPECT_EQ(korvanta::testing::run(shell_quoted(dir / name)), std::string(name) + "\n");
  }
  // Only what was run above; no self-update in a call that installed.
  EXPECT_EQ(korvanta::testing::read_file(dir / "yt-dlp.args"), "\n");
  expect_nothing_left(dir, {});
  EXPECT_FALSE(fs::exists(dir / "deno.unzipped"));
  EXPECT_FALSE(fs::exists(dir / "ffmpeg.unzipped"));
  EXPECT_EQ(host.hits(kYtDlpAsset), 1);

  // Installed tools are not fetched again.
  const NoSystemFfmpeg none;
  ASSERT_TRUE(ensure_ffmpeg(dir, nullptr, nullptr, sources()));
  EXPECT_EQ(host.hits(kFfmpegAsset), 1);
  EXPECT_EQ(host.hits(kFfmpegSums), 1);
}

TEST_F(ToolsTest, OnlyDenoMissing) {
  const fs::path dir = tmp / "tools";
  fs::create_directories(dir);
  korvanta::testing::write_file(dir / "yt-dlp", stub("yt-dlp", kYtDlpBody));
  fs::permissions(dir / "yt-dlp", fs::perms(0755));
  const fs::path marker = dir / "yt-dlp.checked";
  korvanta::testing::write_file(marker, "");
  // Three days old: the update would be due, but a call that installs never updates.
  const timespec old[2] = {{time(nullptr) - 3 * 86'400, 0}, {time(nullptr) - 3 * 86'400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, marker.c_str(), old, 0), 0);

  std::vector<float> seen;
  auto tools = ensure_yt_dlp(
      dir, [&](float x) { seen.push_back(x); }, nullptr, sources());
  ASSERT_TRUE(tools) << tools.error().message();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LT(seen.front(), 0.5f);
  EXPECT_EQ(seen.back(), 1.0f);
  EXPECT_EQ(host.hits(kYtDlpSums), 0);
  EXPECT_FALSE(fs::exists(dir / "yt-dlp.args"));
  struct stat st;
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec);
  EXPECT_TRUE(executable(dir / "deno"));
}

// Answers that still give the published program.
TEST_F(ToolsTest, AcceptedVariants) {
  struct Case {
    const char* what;
    std::function<void(ToolsTest&)> setup;
  };
  const Case cases[] = {
      {"as published", [](ToolsTest&) {}},
      {"assets behind a redirect",
       [](ToolsTest& t) {
         t.host.set_modes(fmt::format(
             R"({{"{}": {{"redirect": "/elsewhere/yt-dlp_linux"}},
                 "{}": {{"redirect": "/elsewhere/deno.zip"}}}})",
             kYtDlpAsset, kDenoAsset));
         t.host.put("/elsewhere/yt-dlp_linux",
                    korvanta::testing::read_file(t.host.www() / kYtDlpAsset.substr(1)));
         t.host.put("/elsewhere/deno.zip",
                    korvanta::testing::read_file(t.host.www() / kDenoAsset.substr(1)));
       }},
      {"chunked assets",
       [](ToolsTest& t) {
         t.host.set_modes(fmt::format(R"({{"{}": {{"chunked": true}}, "{}": {{"chunked": true}}}})",
                                      kYtDlpAsset, kDenoAsset));
       }},
      {"an upper-case digest, a name with trailing spaces and CRLF",
       [](ToolsTest& t) {
         std::string upper = t.release.yt_dlp_digest;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         t.host.put(kYtDlpSums, fmt::format("{}  yt-dlp_linux  \r\n", upper));
       }},
      {"words around the deno digest, after 63 and 65 digits",
       [](ToolsTest& t) {
         t.host.put(kDenoSum, fmt::format("SHA-256 {} {}\n{}  {}\n", std::string(63, 'a'),
                                          std::string(65, 'b'), t.release.deno_digest, kDenoName));
       }},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    c.setup(*this);
    const fs::path dir = tmp / fmt::format("tools-{}", row++);
    auto tools = ensure_yt_dlp(dir, nullptr, nullptr, sources());
    ASSERT_TRUE(tools) << tools.error().message();
    EXPECT_EQ(korvanta::testing::run(shell_quoted(tools->deno)), "deno\n");
    EXPECT_EQ(korvanta::testing::run(shell_quoted(tools->yt_dlp)), "yt-dlp\n");
  }
}

// Without a usable length (none, or 0 over a chunked body) the download succeeds without any
// progress call.
TEST_F(ToolsTest, NoLengthNoProgress) {
  for (const char* mode : {R"({"length": "none"})", R"({"length": "0"})", R"({"chunked": true})"}) {
    SCOPED_TRACE(mode);
    host.set_modes(fmt::format(R"({{"{}": {}}})", kYtDlpAsset, mode));
    int calls = 0;
    auto part = download_verified(
        host.url() + kYtDlpAsset, release.yt_dlp_digest, tmp.path(), [&](float) { ++calls; },
        nullptr, sources().http);
    ASSERT_TRUE(part) << part.error().message();
    EXPECT_TRUE(matches(temp_pattern(tmp.path(), "yt-dlp_linux", ".part"), part->path()))
        << part->path();
    EXPECT_EQ(sha256sum(part->path()), release.yt_dlp_digest);
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(ToolsTest, Failures) {
  // Deno: yt-dlp is already installed, so the call fetches deno alone.
  enum Call { YtDlp, Deno, Ffmpeg };
  struct Case {
    const char* what;
    Call call;
    std::function<void(ToolsTest&, Sources&, const fs::path& dir)> setup;
    // The message; its start when `match` is `start` (the rest is the client's own text), its
    // shell pattern when `pattern` (a temporary file's random name).
    std::function<std::string(const ToolsTest&, const fs::path& dir)> message;
    enum Match { whole, start, pattern };
    Match match = whole;
    rlim_t file_limit = 0;  // when not 0, writes beyond this many bytes fail during the call
  };
  const auto url = [](const std::string& path) {
    return [path](const ToolsTest& t, const fs::path&) { return t.host.url() + path; };
  };
  const auto mode = [](const std::string& path, const std::string& json) {
    return [path, json](ToolsTest& t, Sources&, const fs::path&) {
      t.host.set_modes(fmt::format(R"({{"{}": {}}})", path, json));
    };
  };
  const auto download = [&url](const std::string& path, const std::string& cause) {
    return [path, cause, url](const ToolsTest& t, const fs::path& d) {
      return fmt::format("Could not download {}: {}", url(path)(t, d), cause);
    };
  };
  const auto text = [](const std::string& s) {
    return [s](const ToolsTest&, const fs::path&) { return s; };
  };
  const Case cases[] = {
      {"a missing asset", YtDlp, mode(kYtDlpAsset, R"({"status": 404})"),
       download(kYtDlpAsset, "The requested URL returned error: 404")},
      {"a missing checksum list", Ffmpeg, mode(kFfmpegSums, R"({"status": 404})"),
       download(kFfmpegSums, "The requested URL returned error: 404")},
      {"a redirect to http", Ffmpeg,
       [](ToolsTest& t, Sources&, const fs::path&) {
         t.host.set_modes(
             fmt::format(R"({{"{}": {{"redirect": "http://127.0.0.1:9/x"}}}})", kFfmpegAsset));
       },
       download(kFfmpegAsset, "Protocol \"http\" not supported or disabled in libcurl")},
      {"a host that is not https", YtDlp,
       [](ToolsTest& t, Sources& s, const fs::path&) { s.host = "http" + t.host.url().substr(5); },
       [](const ToolsTest& t, const fs::path&) {
         return fmt::format(
             "Could not download http{}{}: "
             "Protocol \"http\" not supported or disabled in libcurl",
             t.host.url().substr(5), kYtDlpSums);
       }},
      {"a stall beyond the low-speed time-out", YtDlp,
       [&mode](ToolsTest& t, Sources& s, const fs::path& d) {
         // From the first byte, so no earlier burst lifts the measured speed.
         mode(kYtDlpAsset, R"({"stall": 30, "stall_at": 0})")(t, s, d);
         s.http.low_speed_time = std::chrono::seconds(1);
       },
       download(kYtDlpAsset,
                "Operation too slow. Less than 1024 bytes/sec transferred the last "
                "1 seconds"),
       Case::start},
      {"a body shorter than its length", Deno, mode(kDenoAsset, R"({"truncate": true})"),
       download(kDenoAsset, "transfer closed with "), Case::start},
      {"a write error", YtDlp, [](ToolsTest&, Sources&, const fs::path&) {},
       download(kYtDlpAsset, "File too large"), Case::whole, 100'000},
      {"a wrong digest", YtDlp,
       [](ToolsTest& t, Sources&, const fs::path&) {
         t.host.put(kYtDlpSums, fmt::format("{}  yt-dlp_linux\n", std::string(64, 'e')));
       },
       text("yt-dlp_linux didn't match its published checksum; try again")},
      {"a one-space line", YtDlp,
       [](ToolsTest& t, Sources&, const fs::path&) {
         t.host.put(kYtDlpSums, fmt::format("{} yt-dlp_linux\n", t.release.yt_dlp_digest));
       },
       text("No checksum published for yt-dlp_linux")},
      {"only the zipapp listed", YtDlp,
       [](ToolsTest& t, Sources&, const fs::path&) {
         t.host.put(kYtDlpSums, fmt::format("{}  yt-dlp\n", t.release.yt_dlp_digest));
       },
       text("No checksum published for yt-dlp_linux")},
      {"63 and 65 digits only", Deno,
       [](ToolsTest& t, Sources&, const fs::path&) {
         t.host.put(kDenoSum, fmt::format("{} {}\n", t.release.deno_digest.substr(1),
                                          t.release.deno_digest + "0"));
       },
       text("No checksum published for deno-x86_64-unknown-linux-gnu.zip")},
      {"an archive without the program", Ffmpeg,
       [](ToolsTest& t, Sources&, const fs::path&) {
         t.publish_ffmpeg({{"pkg/bin/ffprobe", "x"}, {"pkg/bin/xffmpeg", "x"}});
       },
       [](const ToolsTest&, const fs::path& d) {
         return fmt::format("Could not unpack {}: no ffmpeg inside",
                            temp_pattern(d, kFfmpegName, ".part"));
       },
       Case::pattern},
      {"a folder at the final path", Ffmpeg,
       [](ToolsTest&, Sources&, const fs::path& d) { fs::create_directories(d / "ffmpeg"); },
       [](const ToolsTest&, const fs::path& d) {
         return fmt::format("Could not install {}: Is a directory", (d / "ffmpeg").string());
       }},
      {"a file where the tools folder goes", YtDlp,
       [](ToolsTest&, Sources&, const fs::path& d) {
         fs::create_directories(d.parent_path());
         korvanta::testing::write_file(d, "");
       },
       [](const ToolsTest&, const fs::path& d) {
         return fmt::format("Could not create {}: Not a directory", d.string());
       }},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    Sources s = sources();
    const fs::path dir = tmp / fmt::format("row-{}", row++) / "tools";
    if (c.call == Deno) {
      fs::create_directories(dir);
      korvanta::testing::write_file(dir / "yt-dlp", stub("yt-dlp"));
    }
    c.setup(*this, s, dir);
    const auto message = [](const auto& r) {
      return r ? std::string("(success)") : r.error().message();
    };
    std::optional<korvanta::testing::FileSizeLimit> limit;
    if (c.file_limit) limit.emplace(c.file_limit);
    std::optional<NoSystemFfmpeg> none;
    if (c.call == Ffmpeg) none.emplace();
    const std::string result = c.call == Ffmpeg ? message(ensure_ffmpeg(dir, nullptr, nullptr, s))
                                                : message(ensure_yt_dlp(dir, nullptr, nullptr, s));
    none.reset();
    limit.reset();
    const std::string expected = c.message(*this, dir);
    switch (c.match) {
      case Case::whole:
        EXPECT_EQ(result, expected);
        break;
      case Case::start:
        EXPECT_TRUE(result.starts_with(expected)) << result;
        break;
      case Case::pattern:
        EXPECT_TRUE(matches(expected, result)) << result;
        break;
    }
    expect_nothing_left(dir, c.call == Ffmpeg ? std::vector<std::string>{"ffmpeg"}
                             : c.call == Deno ? std::vector<std::string>{"deno"}
                                              : std::vector<std::string>{"yt-dlp", "deno"});
  }
}

// A cancel is seen while the host sends nothing, not only between chunks.
TEST_F(ToolsTest, CancelDuringStall) {
  host.set_modes(fmt::format(R"({{"{}": {{"stall": 60}}}})", kYtDlpAsset));
  const fs::path dir = tmp / "tools";
  std::atomic<bool> progressed{false}, stop{false};
  std::atomic<std::chrono::steady_clock::time_point::rep> stopped_at{0};
  std::thread canceller([&] {
    while (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The first half arrives at once; after this the host is silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
    stop = true;
  });
  auto tools = ensure_yt_dlp(
      dir, [&](float) { progressed = true; }, [&] { return stop.load(); }, sources());
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().message(), "cancelled");
  const auto asked =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stopped_at.load()));
  EXPECT_LT(ended - asked, std::chrono::milliseconds(2500));
  expect_nothing_left(dir, {"yt-dlp", "deno"});
}

// Two threads that need ffmpeg at once: one fetch, and both get the path.
TEST_F(ToolsTest, OneFetchForTwoThreads) {
  host.set_modes(fmt::format(R"({{"{}": {{"stall": 1}}}})", kFfmpegAsset));
  const fs::path dir = tmp / "tools";
  const NoSystemFfmpeg none;
  std::optional<Result<fs::path>> got[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] { got[i] = ensure_ffmpeg(dir, nullptr, nullptr, sources()); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(*g) << g->error().message();
    EXPECT_EQ(**g, dir / "ffmpeg");
  }
  EXPECT_EQ(host.hits(kFfmpegAsset), 1);
  EXPECT_EQ(host.hits(kFfmpegSums), 1);
}

// The ffmpeg of the tools folder when there is one; else an ffmpeg on PATH that runs and has
// both encoders that video exports use; else the installed one.
TEST_F(ToolsTest, TheSystemsFfmpegServesWhenItHasTheEncodersOfTheExports) {
  const std::string both =
      "out Encoders:\n"
      "out  V..... = Video\n"
      "out  ------\n"
      "out  V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10\n"
      "out  A....D aac                  AAC (Advanced Audio Coding)\n";
  const auto without = [&](std::string_view line) {
    std::string steps = both;
    steps.erase(steps.find(line), line.size() + 1);
    return steps;
  };
  enum class Found { path, tools, installed };
  struct Case {
    const char* what;
    std::optional<std::string> steps;  // the fake ffmpeg's output; absent: none on PATH
    bool in_tools = false;             // the tools folder has its own already
    Found found;
  };
  const Case cases[] = {
      {"one with both encoders", both, false, Found::path},
      {"one with both encoders, and the tools folder's own", both, true, Found::tools},
      {"one without libx264",
       without("out  V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part "
               "10") +
           "out  V....D libx264rgb           libx264 H.264 RGB\n",
       false, Found::installed},
      {"one without aac",
       without("out  A....D aac                  AAC (Advanced Audio Coding)") +
           "out  A....D libfdk_aac           Fraunhofer FDK AAC\n",
       false, Found::installed},
      {"one that fails to run", both + "exit 1\n", false, Found::installed},
      {"none", std::nullopt, false, Found::installed},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    const fs::path dir = tmp / fmt::format("tools-{}", row) / "tools";
    const fs::path bin = tmp / fmt::format("bin-{}", row++);
    fs::create_directories(bin);
    if (c.steps) {
      fs::create_symlink(korvanta::testing::fake_program("ffmpeg"), bin / "ffmpeg");
      korvanta::testing::write_file(bin / "no-output", "");
      korvanta::testing::write_file(bin / "steps", *c.steps);
    }
    if (c.in_tools) {
      fs::create_directories(dir);
      korvanta::testing::write_file(dir / "ffmpeg", stub("ffmpeg"));
    }
    const int asked = host.hits(kFfmpegAsset);
    korvanta::testing::Env env;
    env.set("PATH", bin.c_str());
    auto got = ensure_ffmpeg(dir, nullptr, nullptr, sources());
    ASSERT_TRUE(got) << got.error().message();
    switch (c.found) {
      case Found::path:
        EXPECT_EQ(*got, bin / "ffmpeg");
        EXPECT_FALSE(fs::exists(dir / "ffmpeg"));
        break;
      case Found::tools:
        EXPECT_EQ(*got, dir / "ffmpeg");
        EXPECT_FALSE(fs::exists(bin / "args")) << "the system's ffmpeg was run";
        break;
      case Found::installed:
        EXPECT_EQ(*got, dir / "ffmpeg");
        EXPECT_TRUE(executable(dir / "ffmpeg"));
        break;
    }
    EXPECT_EQ(host.hits(kFfmpegAsset) - asked, c.found == Found::installed ? 1 : 0);

    // The system's answer is found once per run: its ffmpeg is not run again.
    if (c.found == Found::path) {
      fs::remove(bin / "args");
      auto again = ensure_ffmpeg(dir, nullptr, nullptr, sources());
      ASSERT_TRUE(again) << again.error().message();
      EXPECT_EQ(*again, bin / "ffmpeg");
      EXPECT_FALSE(fs::exists(bin / "args"));
    }
  }
}

// The environment that makes a run of this test binary one installing copy of the program (see
// TwoRunningCopiesInstallAtOnce): the release host, its certificate and the tools folder.
constexpr const char* kCopyHost = "KORVANTA_TEST_COPY_HOST";
constexpr const char* kCopyCaFile = "KORVANTA_TEST_COPY_CA_FILE";
constexpr const char* kCopyDir = "KORVANTA_TEST_COPY_DIR";

// A release of yt-dlp and deno on `host`, packed in `tmp`; the answer is yt-dlp's digest.
std::string publish_downloader(const ReleaseHost& host, const TempDir& tmp) {
  korvanta::testing::write_file(tmp / "yt-dlp_linux", stub("yt-dlp"));
  korvanta::testing::write_file(tmp / "deno", stub("deno"));
  korvanta::testing::run(
      fmt::format("cd {} && zip -q -X {} deno", shell_quoted(tmp.path()), kDenoName));
  std::string yt_dlp_digest = sha256sum(tmp / "yt-dlp_linux");
  host.put(kYtDlpAsset, korvanta::testing::read_file(tmp / "yt-dlp_linux"));
  host.put(kYtDlpSums, fmt::format("{}  yt-dlp_linux\n", yt_dlp_digest));
  host.put(kDenoAsset, korvanta::testing::read_file(tmp / kDenoName));
  host.put(kDenoSum, fmt::format("{}  {}\n", sha256sum(tmp / kDenoName), kDenoName));
  return yt_dlp_digest;
}

// Another running copy of the program that installs yt-dlp and deno into `dir` from `host`: this
// test binary started again on TwoRunningCopiesInstallAtOnce, which the environment makes one
// such copy.
Result<platform::Child> start_installing_copy(const ReleaseHost& host, const fs::path& dir) {
  const platform::Command copy{fs::read_symlink("/proc/self/exe"),
                               {"--gtest_filter=ToolsCopies.TwoRunningCopiesInstallAtOnce"},
                               platform::Output::Pipe,
                               platform::Output::Pipe};
  korvanta::testing::Env env;
  env.set(kCopyHost, host.url().c_str());
  env.set(kCopyCaFile, host.ca_file().c_str());
  env.set(kCopyDir, dir.c_str());
  return platform::Child::spawn(copy);
}

// Two running copies of the program need yt-dlp and deno at the same moment. Each copy is this
// test binary started again on this test alone, so the installer's lock, which holds within one
// process, does not order them; the host sends half of each asset and holds the rest until both
// copies have asked for it, so that both stream at once. Both must succeed, with the published
// programs in place and no temporary file of either left in the folder.
TEST(ToolsCopies, TwoRunningCopiesInstallAtOnce) {
  // NOLINTBEGIN(concurrency-mt-unsafe): read before the test starts any thread
  if (const char* copy_host = std::getenv(kCopyHost)) {
    Sources s;
    s.host = copy_host;
    s.http.ca_file = std::getenv(kCopyCaFile);
    auto tools = ensure_yt_dlp(std::getenv(kCopyDir), nullptr, nullptr, s);
    ASSERT_TRUE(tools) << tools.error().message();
    return;
  }
  // NOLINTEND(concurrency-mt-unsafe)

  ReleaseHost host;
  TempDir tmp;
  const std::string yt_dlp_digest = publish_downloader(host, tmp);
  // The hold is bounded below the client's low-speed time-out, so a copy that never asks (one
  // that failed before) lets the other finish.
  const std::string held = R"({"stall": 20, "until_hits": 2})";
  host.set_modes(fmt::format(R"({{"{}": {}, "{}": {}}})", kYtDlpAsset, held, kDenoAsset, held));

  const fs::path dir = tmp / "tools";
  std::vector<platform::Child> copies;
  for (int i = 0; i < 2; ++i) {
    auto child = start_installing_copy(host, dir);
    ASSERT_TRUE(child) << child.error().message();
    copies.push_back(std::move(*child));
  }
  for (platform::Child& child : copies) {
    const platform::Fd out = child.take_stdout();
    const platform::Fd err = child.take_stderr();
    const std::string said = platform::read_to_end(out.get()) + platform::read_to_end(err.get());
    auto status = child.wait();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status) << "\n" << said;
  }

  // Both copies were sent each asset at once: each asked before the host had finished either
  // answer. The host notes an answer's end just after its last bytes, so wait for both notes.
  for (const std::string& asset : {kYtDlpAsset, kDenoAsset}) {
    SCOPED_TRACE(asset);
    std::vector<ReleaseHost::Request> answers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      answers.clear();
      for (ReleaseHost::Request& r : host.requests()) {
        if (r.path == asset) answers.push_back(std::move(r));
      }
      if (answers.size() == 2 && answers[0].ended && answers[1].ended) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0].ended && answers[1].ended);
    EXPECT_LT(std::max(answers[0].at, answers[1].at),
              std::min(*answers[0].ended, *answers[1].ended));
  }

  EXPECT_EQ(sha256sum(dir / "yt-dlp"), yt_dlp_digest);
  EXPECT_EQ(korvanta::testing::read_file(dir / "deno"), korvanta::testing::read_file(tmp / "deno"));
  EXPECT_TRUE(executable(dir / "yt-dlp"));
  EXPECT_TRUE(executable(dir / "deno"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"deno", "yt-dlp", "yt-dlp.checked"}));
}

// An installation killed while it downloads leaves its temporary file behind; the next
// installation removes it, as no one holds it any more.
TEST(ToolsCopies, TheNextInstallRemovesWhatAKilledOneLeft) {
  ReleaseHost host;
  TempDir tmp;
  publish_downloader(host, tmp);
  host.set_modes(fmt::format(R"({{"{}": {{"stall": 60}}}})", kYtDlpAsset));
  const fs::path dir = tmp / "tools";
  auto started = start_installing_copy(host, dir);
  ASSERT_TRUE(started) << started.error().message();
  platform::Child copy = std::move(*started);
  const std::string pattern = temp_pattern(dir, "yt-dlp_linux", ".part");
  const auto left = [&] {
    std::vector<fs::path> parts;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (matches(pattern, e.path().string())) parts.push_back(e.path());
    }
    return parts;
  };
  // Half the asset has arrived, and the rest is held back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline &&
         (left().empty() || fs::file_size(left().front(), ec) == 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  copy.kill_group();
  auto status = copy.wait();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(platform::exit_status_text(*status), "signal: 9");
  ASSERT_EQ(left().size(), 1u);

  host.set_modes("{}");
  Sources s;
  s.host = host.url();
  s.http.ca_file = host.ca_file();
  auto tools = ensure_yt_dlp(dir, nullptr, nullptr, s);
  ASSERT_TRUE(tools) << tools.error().message();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deno", "yt-dlp", "yt-dlp.checked"}));
}

// A caller waiting while another thread installs the same tool still honours its cancel.
TEST_F(ToolsTest, CancelWhileWaitingForTheLock) {
  host.set_modes(fmt::format(R"({{"{}": {{"stall": 60}}}})", kFfmpegAsset));
  const fs::path dir = tmp / "tools";
  const NoSystemFfmpeg none;
  std::atomic<bool> downloading{false}, stop_first{false};
  std::optional<Result<fs::path>> first;
  std::thread holder([&] {
    first = ensure_ffmpeg(
        dir, [&](float) { downloading = true; }, [&] { return stop_first.load(); }, sources());
  });
  while (!downloading) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  auto second = ensure_ffmpeg(
      dir, nullptr,
      [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200); },
      sources());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  stop_first = true;
  holder.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "cancelled");
  ASSERT_FALSE(*first);
  EXPECT_EQ(first->error().message(), "cancelled");
  expect_nothing_left(dir, {"ffmpeg"});
}

TEST(Tools, UnzipOne) {
  TempDir tmp;
  // An entry: a file with content, a folder (name ending in "/") or a link ("-> target").
  struct Case {
    const char* packer;  // "zip" or "tar"
    std::vector<std::pair<std::string, std::string>> entries;
    const char* wanted;
    std::string content;  // expected, or the cause of the failure when `error`
    bool error = false;
  };
  const Case cases[] = {
      {"tar", {{"pkg/bin/ffmpeg", "in a sub-folder"}}, "ffmpeg", "in a sub-folder"},
      {"zip", {{"deno", "bare name"}}, "deno", "bare name"},
      {"tar", {{"a/ffmpeg", "first"}, {"ffmpeg", "second"}}, "ffmpeg", "first"},
      {"zip", {{"ffmpeg", "first"}, {"a/ffmpeg", "second"}}, "ffmpeg", "first"},
      {"tar", {{"pkg/xffmpeg", "x"}, {"ffmpeg.1", "x"}}, "ffmpeg", "no ffmpeg inside", true},
      {"tar",
       {{"x/ffmpeg/", ""}, {"y/ffmpeg", "-> elsewhere"}, {"bin/ffmpeg", "the regular file"}},
       "ffmpeg",
       "the regular file"},
      {"zip",
       {{"ffmpeg", "-> elsewhere"}, {"bin/ffmpeg", "the regular file"}},
       "ffmpeg",
       "the regular file"},
  };
  int row = 0;
  for (const Case& c : cases) {
    const fs::path stage = tmp / fmt::format("stage-{}", row++);
    std::string names;
    for (const auto& [name, content] : c.entries) {
      const fs::path p = stage / name;
      fs::create_directories(p.parent_path());
      if (name.ends_with('/')) {
        fs::create_directories(p);
      } else if (content.starts_with("-> ")) {
        fs::create_symlink(content.substr(3), p);
      } else {
        korvanta::testing::write_file(p, content);
      }
      names += " " + shell_quoted(name);
    }
    const bool zip = std::string_view(c.packer) == "zip";
    const fs::path archive = stage / (zip ? "a.zip" : "a.tar.xz");
    // Folders are given by name alone, so each packer lists exactly the entries above.
    korvanta::testing::run(
        fmt::format("cd {} && {}{}", shell_quoted(stage),
                    zip ? "zip -q -y -D a.zip" : "tar --no-recursion -cJf a.tar.xz", names));
    const fs::path dest = stage / "out";
    auto out = core::File::create_temp(dest);
    ASSERT_TRUE(out);
    auto r = unzip_one(archive, c.wanted, *out);
    SCOPED_TRACE(names);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(),
                fmt::format("Could not unpack {}: {}", archive.string(), c.content));
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(korvanta::testing::read_file(dest), c.content);
    }
  }

  // Failures with the archive library's and the system's texts.
  auto out = core::File::create_temp(tmp / "out");
  ASSERT_TRUE(out);
  const fs::path text = tmp / "not-an-archive";
  korvanta::testing::write_file(text, "just text\n");
  auto r = unzip_one(text, "ffmpeg", *out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("Could not unpack {}: Unrecognized archive format", text.string()));
  r = unzip_one(tmp / "missing", "ffmpeg", *out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      fmt::format("Could not unpack {}: Failed to open", (tmp / "missing").string())))
      << r.error().message();
  {
    const korvanta::testing::FileSizeLimit full(4);
    r = unzip_one(tmp / "stage-0" / "a.tar.xz", "ffmpeg", *out);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("Could not unpack {}: File too large",
                                             (tmp / "stage-0/a.tar.xz").string()));
}

TEST(Tools, Dir) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    fs::path dir;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/korvanta/tools"},
      {nullptr, "/home/u", "/home/u/.local/share/korvanta/tools"},
      {"", "", "./korvanta/tools"},
      {nullptr, nullptr, "./korvanta/tools"},
  };
  for (const Case& c : cases) {
    korvanta::testing::Env env;
    env.set("XDG_DATA_HOME", c.xdg_data_home);
    env.set("HOME", c.home);
    EXPECT_EQ(dir(), c.dir);
  }
}

TEST(Tools, UpdateDue) {
  const timespec now{1'700'000'000, 500};
  struct Case {
    std::optional<timespec> checked;
    bool due;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {now, false},
      {timespec{now.tv_sec - 86'399, 0}, false},
      {timespec{now.tv_sec - 86'400, now.tv_nsec}, false},  // exactly one day
      {timespec{now.tv_sec - 86'400, now.tv_nsec - 1}, true},
      {timespec{now.tv_sec - 86'401, 999'999'999}, true},
      {timespec{0, 0}, true},
      {timespec{now.tv_sec, now.tv_nsec + 1}, true},  // in the future
      {timespec{INT64_MAX, 0}, true},
      {timespec{INT64_MIN, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_due(c.checked, now), c.due)
        << (c.checked ? std::to_string(c.checked->tv_sec) : "none");
  }
}

// Both tools installed: yt-dlp updates itself when the marker is missing, more than a day old or
// dated in the future, and the marker is rewritten; a run that cannot start changes nothing else.
TEST(Tools, DailyUpdate) {
  struct Case {
    const char* what;
    std::optional<int64_t> age;  // seconds before now; absent: no marker
    bool runs;
    bool updates = true;
  };
  const Case cases[] = {
      {"a marker just inside a day", 86'400 - 10, true, false},
      {"a marker just past a day", 86'400 + 10, true},
      {"a marker in the future", -3600, true},
      {"no marker", std::nullopt, true},
      {"yt-dlp cannot start", std::nullopt, false},
  };
  TempDir tmp;
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp / fmt::format("tools-{}", row++);
    fs::create_directories(dir);
    korvanta::testing::write_file(dir / "yt-dlp", stub("yt-dlp", kYtDlpBody));
    korvanta::testing::write_file(dir / "deno", stub("deno"));
    if (c.runs) fs::permissions(dir / "yt-dlp", fs::perms(0755));
    const fs::path marker = dir / "yt-dlp.checked";
    const time_t now = time(nullptr);
    if (c.age) {
      korvanta::testing::write_file(marker, "");
      const timespec times[2] = {{now - *c.age, 0}, {now - *c.age, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);
    }
    Sources s;
    s.host = "https://127.0.0.1:1";  // never asked: nothing is missing
    int calls = 0;
    auto tools = ensure_yt_dlp(
        dir, [&](float) { ++calls; }, nullptr, s);
    ASSERT_TRUE(tools) << tools.error().message();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(korvanta::testing::read_file(dir / "yt-dlp.args"),
              c.updates && c.runs ? "-U --ignore-config\n" : "");
    struct stat st;
    ASSERT_EQ(::stat(marker.c_str(), &st), 0);
    if (c.updates) {
      EXPECT_GE(st.st_mtim.tv_sec, now);
      EXPECT_LE(st.st_mtim.tv_sec, time(nullptr));
    } else {
      EXPECT_EQ(st.st_mtim.tv_sec, now - *c.age);
    }
  }
}

// The marker is made anew where a link, a FIFO or another name of a file elsewhere stood: that
// file keeps its bytes and nothing waits.
TEST(Tools, TheMarkerReplacesWhatHeldItsName) {
  for (const korvanta::testing::Plant plant : korvanta::testing::kPlants) {
    SCOPED_TRACE(korvanta::testing::plant_name(plant));
    TempDir tmp;
    const korvanta::testing::Planted planted(plant, tmp / "yt-dlp.checked");
    planted.run([&] { mark_checked(tmp.path()); });
    EXPECT_TRUE(korvanta::testing::plain_file(tmp / "yt-dlp.checked"));
    EXPECT_EQ(fs::file_size(tmp / "yt-dlp.checked"), 0u);
    planted.expect_outside_untouched();
  }
}

// A self-update that hangs is ended with everything it started, and the call still succeeds.
TEST(Tools, HangingUpdateIsKilled) {
  TempDir tmp;
  const fs::path dir = tmp / "tools";
  fs::create_directories(dir);
  korvanta::testing::write_file(
      dir / "yt-dlp", "#!/bin/sh\nsleep 300 &\necho $! > \"$(dirname \"$0\")/child.pid\"\nwait\n");
  fs::permissions(dir / "yt-dlp", fs::perms(0755));
  korvanta::testing::write_file(dir / "deno", "");
  Sources s;
  s.host = "https://127.0.0.1:1";
  s.update_timeout = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  auto tools = ensure_yt_dlp(dir, nullptr, nullptr, s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_TRUE(fs::exists(dir / "yt-dlp.checked"));
  // The grandchild went with the group: gone, or a zombie waiting for its new parent.
  const std::string pid = std::string(trim(korvanta::testing::read_file(dir / "child.pid")));
  ASSERT_FALSE(pid.empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string stat;
  do {
    stat = korvanta::testing::read_file("/proc/" + pid + "/stat");
    if (stat.empty() || stat.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

}  // namespace
}  // namespace korvanta::tools
