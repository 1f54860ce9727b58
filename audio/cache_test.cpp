#include "audio/cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/cache_internal.hpp"
#include "tests/support/env.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio {
namespace {

using testing::fixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Little-endian fields for building expected cache bytes by hand.
struct CacheBytes {
  std::string s;
  CacheBytes& raw(std::string_view v) { return s.append(v), *this; }
  CacheBytes& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  CacheBytes& text(std::string_view v) { return le(v.size(), 8).raw(v); }
  CacheBytes& f32(float v) { return le(std::bit_cast<uint32_t>(v), 4); }
};

void set_mtime(const std::filesystem::path& p, int64_t sec, long nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Every test gets its own cache folder through XDG_DATA_HOME, so the user's is never touched.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_DATA_HOME", data_.path().c_str()); }

  std::filesystem::path cache_folder() const { return data_ / "korvanta"; }
  // The names in the cache folder.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cache_folder(), ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // A copy of a fixture in a folder of the test's own.
  std::filesystem::path copy(const std::string& name) {
    auto p = work_ / name;
    std::filesystem::copy_file(fixture(name), p);
    return p;
  }

  TempDir data_;
  TempDir work_;
  testing::Env env_;  // undone after each test
};

// Runs load_or_scan and records its progress reports.
Result<Scan> scan_counting(const std::filesystem::path& p, int& reports) {
  reports = 0;
  return scan::load_or_scan(p, [&](float) { ++reports; });
}

// --- Names --------------------------------------------------------------------------------------

TEST(CacheNameTest, SipHash13WithAZeroKey) {
  // The path hash stream of a Windows path "C:\Music\a.mp3" (disk prefix kind 5, drive "C",
  // two runs, the run-length mix) names its cache file "f68c1f4c0c4a71f4".
  CacheBytes stream;
  stream.le(5, 8).raw("C").raw("Music").raw("a.mp3").le(0x9000000000000001ull, 8);
  ASSERT_EQ(stream.s.size(), 27u);
  EXPECT_EQ(scan::siphash13({reinterpret_cast<const uint8_t*>(stream.s.data()), stream.s.size()}),
            0xf68c1f4c0c4a71f4ull);
}

TEST(CacheNameTest, PathHashFeedsTheComponentsAndTheirLengths) {
  // "Music" then "a.mp3": the mix is (0 + 5) rotated right by 2, then (that + 5) rotated again.
  CacheBytes stream;
  stream.raw("Music").raw("a.mp3").le(0x9000000000000001ull, 8);
  const uint64_t expected =
      scan::siphash13({reinterpret_cast<const uint8_t*>(stream.s.data()), stream.s.size()});
  EXPECT_EQ(scan::path_hash("/Music/a.mp3"), expected);
  for (const char* same : {"/Music/./a.mp3", "//Music//a.mp3/", "/Music/a.mp3/.", "Music/a.mp3"}) {
    EXPECT_EQ(scan::path_hash(same), expected) << same;
  }
  for (const char* other : {"/music/a.mp3", "/Musica.mp3", "/Music/../a.mp3", "/Mus/ica.mp3"}) {
    EXPECT_NE(scan::path_hash(other), expected) << other;
  }
  // A "." at the very start is a component of its own.
  EXPECT_NE(scan::path_hash("./a"), scan::path_hash("a"));
}

TEST_F(CacheTest, CacheFolderFollowsXdgThenHome) {
  EXPECT_EQ(scan::cache_dir(), data_ / "korvanta");
  const auto p = scan::cache_path("/Music/a.mp3", "idx");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, data_ / "korvanta" / fmt::format("{:016x}.idx", scan::path_hash("/Music/a.mp3")));
  EXPECT_EQ(p->filename().string().size(), 20u);

  env_.set("XDG_DATA_HOME", "");
  env_.set("HOME", "/home/someone");
  EXPECT_EQ(scan::cache_dir(), std::filesystem::path("/home/someone/.local/share/korvanta"));
  env_.set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(scan::cache_dir(), std::filesystem::path("/home/someone/.local/share/korvanta"));
  env_.set("HOME", nullptr);
  EXPECT_EQ(scan::cache_dir(), std::nullopt);
  EXPECT_EQ(scan::cache_path("/Music/a.mp3", "loud"), std::nullopt);
}

// --- Keys ---------------------------------------------------------------------------------------

TEST_F(CacheTest, KeyOfARecording) {
  const auto p = copy("pcm16.wav");
  set_mtime(p, 1700000000, 123456789);
  auto key = CacheKey::of(p);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->path, p.string());
  EXPECT_EQ(key->size, std::filesystem::file_size(p));
  EXPECT_TRUE(key->mtime_ns == uint128{1700000000123456789ull});

  // Before 1970 the time counts as 0.
  set_mtime(p, -86400, 5);
  EXPECT_TRUE(CacheKey::of(p)->mtime_ns == 0);

  auto missing = CacheKey::of(work_ / "gone.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "reading " + (work_ / "gone.wav").string() + ": No such file or directory");
}

TEST(CacheKeyTest, MatchesComparePathsByComponent) {
  const CacheKey base{"/music/set.mp3", 1000, 5};
  struct Case {
    CacheKey other;
    bool matches;
  };
  const Case cases[] = {
      {{"/music/set.mp3", 1000, 5}, true},  {{"//music/./set.mp3/", 1000, 5}, true},
      {{"/music/set.mp3", 1001, 5}, false}, {{"/music/set.mp3", 1000, 6}, false},
      {{"/Music/set.mp3", 1000, 5}, false}, {{"music/set.mp3", 1000, 5}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(base.matches(c.other), c.matches) << c.other.path;
}

// --- The scan cache -------------------------------------------------------------------------------

TEST_F(CacheTest, ScanCacheOfATinyWavHasTheLayoutByteForByte) {
  // 600 mono frames at 8 kHz: 300 of silence, then 300 at half scale.
  std::vector<uint8_t> wav = testing::pcm_wav_header(1, 8000, 16, 1200);
  for (int i = 0; i < 600; ++i) {
    wav.push_back(0);
    wav.push_back(i < 300 ? 0 : 0x40);
  }
  const auto p = work_ / "tiny.wav";
  write_file(p, {reinterpret_cast<const char*>(wav.data()), wav.size()});
  set_mtime(p, 1700000000, 123456789);

  int reports = 0;
  ASSERT_TRUE(scan_counting(p, reports));

  CacheBytes e;
  e.raw("KORVIDX1").text(p.string()).le(1244, 8).le(1700000000123456789ull, 8).le(0, 8);
  e.text("PCM 16-bit").le(8000, 4).le(1, 2).le(600, 8).le(1244, 8);
  e.le(2, 4).le(16, 4).le(128, 4);  // Pcm {bits 16, 128 kbit/s}
  e.le(0, 1);                       // no MP3 index
  e.le(5, 8);                       // five levels
  // Level 0: frames 0-255 silent, 256-511 reaching 0.5 (16383), 512-599 all 0.5.
  e.le(3, 8).le(0, 2).le(0, 2).le(0, 2).le(16383, 2).le(16383, 2).le(16383, 2);
  for (int k = 1; k < 5; ++k) e.le(1, 8).le(0, 2).le(16383, 2);
  // Blocks of 400 frames: RMS 0.25 (100 of 400 frames at 0.5), then RMS 0.5.
  e.le(400, 8).le(2, 8);
  e.f32(static_cast<float>(20 * std::log10(0.25))).f32(static_cast<float>(20 * std::log10(0.5)));

  const auto file = scan::cache_path(p, "idx");
  ASSERT_TRUE(file);
  EXPECT_EQ(read_file(*file), e.s);
  EXPECT_EQ(cache_files(), std::vector<std::string>{file->filename().string()});
}

TEST(CacheLayoutTest, BitratesAndTheMp3IndexHaveTheirLayout) {
  const CacheKey key{"/a.mp3", 9, 7};
  Scan s;
  s.info = {"MP3", 44100, 2, 2304, 9, Bitrate::unknown()};
  s.mp3 = Mp3Index{{0x10, 0x1a1}, 1152, 44100, 2, 96, 320, 208, 0x330};
  // The key, then the codec, rate, channels, frames and bytes.
  CacheBytes prefix;
  prefix.raw("KORVIDX1").text("/a.mp3").le(9, 8).le(7, 8).le(0, 8);
  prefix.text("MP3").le(44100, 4).le(2, 2).le(2304, 8).le(9, 8);
  // The optional index, the five empty levels and the empty envelope.
  CacheBytes rest;
  rest.le(1, 1).le(2, 8).le(0x10, 8).le(0x1a1, 8).le(1152, 4).le(44100, 4).le(2, 2);
  rest.le(96, 4).le(320, 4).le(208, 4).le(0x330, 8);
  rest.le(5, 8);
  for (int k = 0; k < 5; ++k) rest.le(0, 8);
  rest.le(0, 8).le(0, 8);

  struct Case {
    Bitrate bitrate;
    std::string bytes;
  };
  const Case cases[] = {
      {Bitrate::cbr(128), CacheBytes().le(0, 4).le(128, 4).s},
      {Bitrate::vbr(96, 208, 320), CacheBytes().le(1, 4).le(96, 4).le(208, 4).le(320, 4).s},
      {Bitrate::pcm(24, 2304), CacheBytes().le(2, 4).le(24, 4).le(2304, 4).s},
      {Bitrate::unknown(), CacheBytes().le(3, 4).s},
      {Bitrate::estimated(126), CacheBytes().le(4, 4).le(126, 4).s},
  };
  for (const Case& c : cases) {
    s.info.bitrate = c.bitrate;
    EXPECT_EQ(scan::encode_cache(scan::kScanMagic, key, s), prefix.s + c.bytes + rest.s)
        << static_cast<int>(c.bitrate.kind);
  }
}

TEST_F(CacheTest, HitEqualsTheFreshScanAndReportsNothing) {
  for (const char* name : {"vbr_44k_stereo.mp3", "pcm24.wav", "aac.m4a"}) {
    const auto p = copy(name);
    int reports = 0;
    auto fresh = scan_counting(p, reports);
    ASSERT_TRUE(fresh) << name;
    EXPECT_GT(reports, 0) << name;
    const auto file = *scan::cache_path(p, "idx");
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    auto hit = scan_counting(p, reports);
    ASSERT_TRUE(hit) << name;
    EXPECT_EQ(reports, 0) << name;
    EXPECT_TRUE(*hit == *fresh) << name;
    EXPECT_EQ(hit->mp3.has_value(), std::string(name).ends_with(".mp3")) << name;
    // Not written again.
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << name;
  }
}

// A scan through the cache, fresh or a hit, carries the identity of the file its key was taken
// from, so that a job can tell that file from one written to since, or one that took its name even
// with the old size and time; such a file's analysis starts afresh once its entries are forgotten.
TEST_F(CacheTest, AScanCarriesTheIdentityOfItsFileWhichTellsItFromAnother) {
  const auto p = copy("pcm16.wav");
  set_mtime(p, 1700000000, 5);
  int reports = 0;
  const auto fresh = scan_counting(p, reports);
  const auto hit = scan_counting(p, reports);
  ASSERT_TRUE(fresh && hit);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(fresh->file, core::identity_followed(p).value());
  EXPECT_EQ(hit->file, fresh->file);
  EXPECT_EQ(hit->file->modified, (core::FileTime{1700000000, 5}));
  EXPECT_TRUE(scan::unchanged(p, *hit).value());

  const std::string bytes = read_file(p);
  set_mtime(p, 1700000000, 6);  // written again, the same bytes
  EXPECT_FALSE(scan::unchanged(p, *hit).value());
  write_file(p, bytes + '\0');  // one byte more, at the old time
  set_mtime(p, 1700000000, 5);
  EXPECT_FALSE(scan::unchanged(p, *hit).value());
  write_file(p, bytes);
  set_mtime(p, 1700000000, 5);
  const auto rewritten = scan_counting(p, reports);
  ASSERT_TRUE(rewritten);

  // Another recording of the same size moved in with the old time (a copy that keeps times).
  const auto other = p.parent_path() / "other.wav";
  std::string changed = bytes;
  changed.back() = static_cast<char>(changed.back() ^ 0x55);
  write_file(other, changed);
  set_mtime(other, 1700000000, 5);
  std::filesystem::rename(other, p);
  EXPECT_FALSE(scan::unchanged(p, *rewritten).value());
  ASSERT_TRUE(scan::write_cache(p, scan::kLoudnessExt, scan::kLoudnessMagic, *CacheKey::of(p),
                                core::LoudnessMap{4410, {0.5f}, {0.1f}}));
  EXPECT_EQ(cache_files().size(), 2u);
  scan::forget_cached(p);
  EXPECT_TRUE(cache_files().empty());
  const auto again = scan_counting(p, reports);
  ASSERT_TRUE(again);
  EXPECT_GT(reports, 0);
  EXPECT_EQ(again->file, core::identity_followed(p).value());

  std::filesystem::remove(p);
  const auto gone = scan::unchanged(p, *again);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message().find("No such file or directory"), std::string::npos);
  // An analysis that does not say which file it describes cannot tell.
  EXPECT_TRUE(scan::unchanged(p, Scan{}).value());
}

TEST_F(CacheTest, ChangedSizeOrTimeMissesAndIsRewritten) {
  const auto p = copy("pcm16.wav");
  set_mtime(p, 1700000000, 0);
  int reports = 0;
  ASSERT_TRUE(scan_counting(p, reports));
  const CacheKey key = *CacheKey::of(p);
  ASSERT_TRUE(scan::read_cache<Scan>(p, "idx", "KORVIDX1", key));

  // Touched.
  set_mtime(p, 1700000001, 0);
  EXPECT_FALSE(scan::read_cache<Scan>(p, "idx", "KORVIDX1", *CacheKey::of(p)));
  ASSERT_TRUE(scan_counting(p, reports));
  EXPECT_GT(reports, 0);
  ASSERT_TRUE(scan_counting(p, reports));
  EXPECT_EQ(reports, 0);

  // One byte more, same time.
  std::string bytes = read_file(p);
  write_file(p, bytes + '\0');
  set_mtime(p, 1700000001, 0);
  EXPECT_FALSE(scan::read_cache<Scan>(p, "idx", "KORVIDX1", *CacheKey::of(p)));
  auto grown = scan_counting(p, reports);
  ASSERT_TRUE(grown);
  EXPECT_GT(reports, 0);
  EXPECT_EQ(grown->info.bytes, bytes.size() + 1);

  // The same file under another spelling of its path hits; another path does not.
  const std::string spelled = (work_.path().string() + "//./pcm16.wav");
  EXPECT_TRUE(scan::read_cache<Scan>(spelled, "idx", "KORVIDX1", *CacheKey::of(spelled)));
  const auto moved = work_ / "moved.wav";
  std::filesystem::rename(p, moved);
  EXPECT_FALSE(scan::read_cache<Scan>(moved, "idx", "KORVIDX1", *CacheKey::of(moved)));
}

TEST_F(CacheTest, DamagedFilesAreMisses) {
  const auto p = copy("cbr_8k_mono.mp3");
  int reports = 0;
  ASSERT_TRUE(scan_counting(p, reports));
  const CacheKey key = *CacheKey::of(p);
  const auto file = *scan::cache_path(p, "idx");
  const std::string good = read_file(file);
  ASSERT_TRUE(scan::read_cache<Scan>(p, "idx", "KORVIDX1", key));
  // Bytes after the payload do not matter.
  write_file(file, good + "trailing");
  ASSERT_TRUE(scan::read_cache<Scan>(p, "idx", "KORVIDX1", key));

  auto misses = [&](const std::string& bytes) {
    write_file(file, bytes);
    return !scan::read_cache<Scan>(p, "idx", "KORVIDX1", key).has_value();
  };
  // Cut short anywhere.
  for (size_t n = 0; n < good.size(); n += (n < 200 ? 1 : 97)) {
    EXPECT_TRUE(misses(good.substr(0, n))) << "cut at " << n;
  }
  EXPECT_TRUE(misses(good.substr(0, good.size() - 1)));

  // Where the fields of this entry lie: the key, then "MP3", rate, channels, frames, bytes, the
  // bitrate variant (Cbr: number and kbps) and the optional index with its offset count.
  const size_t payload = 40 + key.path.size();
  const size_t variant_at = payload + 11 + 4 + 2 + 8 + 8;
  const size_t flag_at = variant_at + 8;
  const size_t offsets_at = flag_at + 1;
  ASSERT_EQ(good[flag_at], 1);

  // Lengths and counts far beyond the file: the path's length and the index's offset count.
  for (size_t at : {size_t{8}, offsets_at}) {
    for (uint64_t huge : {uint64_t{1} << 62, ~uint64_t{0}, uint64_t{good.size()}}) {
      std::string bad = good;
      for (int i = 0; i < 8; ++i) bad[at + i] = static_cast<char>(huge >> (8 * i));
      EXPECT_TRUE(misses(bad)) << "at " << at;
    }
  }
  // Other magic (a loudness file, or something else), a variant number or an optional flag that
  // does not exist, a path that is not UTF-8.
  EXPECT_TRUE(misses("KORVLUD1" + good.substr(8)));
  std::string bad = good;
  bad[variant_at] = 7;
  EXPECT_TRUE(misses(bad));
  bad = good;
  bad[flag_at] = 2;
  EXPECT_TRUE(misses(bad));
  bad = good;
  bad[16] = static_cast<char>(0xff);
  EXPECT_TRUE(misses(bad));
  // Random bytes, also behind the right magic.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string junk(static_cast<size_t>(rng() % 600), '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    EXPECT_TRUE(misses(junk));
    EXPECT_TRUE(misses("KORVIDX1" + junk));
  }
  // A folder where the file should be.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_FALSE(scan::read_cache<Scan>(p, "idx", "KORVIDX1", key));
}

TEST_F(CacheTest, FailedWritesArePrintedAndTheScanIsKept) {
  const auto p = copy("pcm16.wav");
  auto expect_printed = [&](const std::string& cause) {
    ::testing::internal::CaptureStderr();
    int reports = 0;
    auto s = scan_counting(p, reports);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info.frames, 132300u);
    EXPECT_EQ(err, "korvanta: could not cache scan for " + p.string() + ": " + cause + "\n");
  };

  // A file where the cache folder should be.
  write_file(cache_folder(), "");
  expect_printed("creating " + cache_folder().string() + ": Not a directory");
  std::filesystem::remove(cache_folder());

  // A folder where the cache file should be: the rename fails and no temporary file stays.
  const auto file = *scan::cache_path(p, "idx");
  std::filesystem::create_directories(file / "x");
  expect_printed("renaming to " + file.string() + ": Is a directory");
  EXPECT_EQ(cache_files(), std::vector<std::string>{file.filename().string()});
  std::filesystem::remove_all(file);

  env_.set("XDG_DATA_HOME", nullptr);
  env_.set("HOME", nullptr);
  expect_printed("no cache dir");
}

TEST_F(CacheTest, AWriteFailingAtAnyByteKeepsTheOldEntry) {
  const auto p = copy("pcm16.wav");
  const CacheKey key = *CacheKey::of(p);
  const Scan scan = *scan::scan_file(p, nullptr);
  const core::LoudnessMap map{4410, std::vector<float>(300, 0.5f), std::vector<float>(300, 0.1f)};
  // Each writer over an older entry of its own kind: a failed write leaves that entry whole.
  auto sweep = [&](const auto& payload, const auto& older, std::string_view ext,
                   std::string_view magic) {
    using T = std::decay_t<decltype(payload)>;
    const auto file = *scan::cache_path(p, ext);
    const size_t size = scan::encode_cache(magic, key, payload).size();
    ASSERT_TRUE(scan::write_cache(p, ext, magic, key, older));
    const std::string old_bytes = read_file(file);
    for (uint64_t limit = 0; limit < size; ++limit) {
      Result<void> r;
      {
        testing::FileSizeLimit cap(static_cast<rlim_t>(limit));
        r = scan::write_cache(p, ext, magic, key, payload);
      }
      ASSERT_FALSE(r) << ext << " at " << limit;
      EXPECT_EQ(r.error().chain().front().rfind("writing " + file.string() + ".", 0), 0u)
          << r.error().message();
      EXPECT_EQ(r.error().cause(), "File too large");
      EXPECT_EQ(read_file(file), old_bytes) << ext << " at " << limit;
      EXPECT_EQ(cache_files().size(), 1u + (ext == "loud")) << ext << " at " << limit;
    }
    ASSERT_TRUE(scan::write_cache(p, ext, magic, key, payload));
    EXPECT_EQ(scan::read_cache<T>(p, ext, magic, key), payload);
  };
  Scan older = scan;
  older.info.codec = "older";
  sweep(scan, older, "idx", "KORVIDX1");
  sweep(map, core::LoudnessMap{4410, {0.25f}, {0.5f}}, "loud", "KORVLUD1");
}

TEST_F(CacheTest, PathsThatAreNotUtf8AreScannedButNotCached) {
  const auto p = work_ / "caf\xe9.wav";
  std::filesystem::copy_file(fixture("pcm16.wav"), p);
  ::testing::internal::CaptureStderr();
  int reports = 0;
  ASSERT_TRUE(scan_counting(p, reports));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "korvanta: could not cache scan for " + work_.path().string() +
                "/caf\xef\xbf\xbd.wav: path contains invalid UTF-8 characters\n");
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(CacheTest, FailuresBeforeTheScanLeaveTheCacheAlone) {
  auto missing = scan::load_or_scan(work_ / "gone.wav", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
  auto bad = scan::load_or_scan(copy("random.wav"), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("unsupported or corrupt audio file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));
}

// --- The loudness cache ---------------------------------------------------------------------------

TEST_F(CacheTest, LoudnessMapsRoundTripWithTheirLayout) {
  const auto p = copy("pcm16.wav");
  const CacheKey key = *CacheKey::of(p);
  const core::LoudnessMap map{4410, {0.5f, 0.0f, 1e-7f}, {0.25f, 0.0f, 1.5f}};
  ASSERT_TRUE(scan::write_cache(p, "loud", "KORVLUD1", key, map));

  CacheBytes e;
  e.raw("KORVLUD1").text(key.path).le(key.size, 8).le(static_cast<uint64_t>(key.mtime_ns), 8);
  e.le(static_cast<uint64_t>(key.mtime_ns >> 64), 8);
  e.le(4410, 8).le(3, 8).f32(0.5f).f32(0.0f).f32(1e-7f).le(3, 8).f32(0.25f).f32(0.0f).f32(1.5f);
  EXPECT_EQ(read_file(*scan::cache_path(p, "loud")), e.s);

  EXPECT_EQ(scan::read_cache<core::LoudnessMap>(p, "loud", "KORVLUD1", key), map);
  // The scan cache of the same recording is another file.
  EXPECT_FALSE(scan::read_cache<Scan>(p, "idx", "KORVIDX1", key));
  CacheKey later = key;
  later.mtime_ns += 1;
  EXPECT_FALSE(scan::read_cache<core::LoudnessMap>(p, "loud", "KORVLUD1", later));
}

TEST_F(CacheTest, LoudnessWritersOnTwoThreadsNeverShareAFile) {
  const auto p = copy("pcm16.wav");
  const CacheKey key = *CacheKey::of(p);
  const core::LoudnessMap a{4410, std::vector<float>(3000, 0.5f), std::vector<float>(3000, 0.1f)};
  const core::LoudnessMap b{4410, std::vector<float>(2000, 0.25f), std::vector<float>(2000, 0.2f)};
  std::atomic<int> failures{0}, torn{0};
  auto writer = [&](const core::LoudnessMap& map) {
    for (int i = 0; i < 100; ++i) {
      if (!scan::write_cache(p, "loud", "KORVLUD1", key, map)) ++failures;
    }
  };
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto got = scan::read_cache<core::LoudnessMap>(p, "loud", "KORVLUD1", key);
      if (got && *got != a && *got != b) ++torn;
    }
  });
  std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
  t1.join();
  t2.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  auto last = scan::read_cache<core::LoudnessMap>(p, "loud", "KORVLUD1", key);
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == a || *last == b);
  EXPECT_EQ(cache_files().size(), 1u);  // no temporary file left behind
}

TEST_F(CacheTest, LoadOrComputeServesTheLoudnessAnalysisToo) {
  const auto p = copy("pcm16.wav");
  int runs = 0;
  const std::function<Result<core::LoudnessMap>()> analyse = [&]() -> Result<core::LoudnessMap> {
    ++runs;
    return core::LoudnessMap{4410, {0.5f}, {0.25f}};
  };
  auto first = scan::load_or_compute<core::LoudnessMap>(p, "loud", "KORVLUD1", "loudness", analyse);
  auto second =
      scan::load_or_compute<core::LoudnessMap>(p, "loud", "KORVLUD1", "loudness", analyse);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(runs, 1);

  // An analysis error is the result and nothing is written; a failed write names the kind.
  const auto q = copy("pcm24.wav");
  auto failed = scan::load_or_compute<core::LoudnessMap>(q, "loud", "KORVLUD1", "loudness", [] {
    return Result<core::LoudnessMap>(Error("meter broke"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "meter broke");
  EXPECT_FALSE(std::filesystem::exists(*scan::cache_path(q, "loud")));
  env_.set("XDG_DATA_HOME", nullptr);
  env_.set("HOME", nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(scan::load_or_compute<core::LoudnessMap>(q, "loud", "KORVLUD1", "loudness", analyse));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "korvanta: could not cache loudness for " + q.string() + ": no cache dir\n");
}

}  // namespace
}  // namespace korvanta::audio
