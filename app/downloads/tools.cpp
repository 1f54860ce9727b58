#include "app/downloads/tools.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/downloads/checksums.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#ifndef KORVANTA_RELEASE_HOST
#error "KORVANTA_RELEASE_HOST is set by the build (app/CMakeLists.txt)"
#endif

namespace korvanta::tools {

namespace fs = std::filesystem;

namespace {

// One release asset and how its digest is published.
struct Tool {
  size_t lock;                 // index into tool_locks()
  std::string_view base;       // repository path of the release download location
  std::string_view asset;      // the Linux x86-64 asset of the release
  std::string_view program;    // the installed file's name, and the program inside an archive
  bool archived;               // a zip or tar.xz holding `program`
  std::string_view checksums;  // the checksum list beside the assets; empty: "{asset}.sha256sum"
};

// yt-dlp's "yt-dlp_linux" is the standalone build; the list's plain "yt-dlp" entry is the Python
// zipapp, which needs a Python of its own.
constexpr Tool kYtDlp{
    0, "/yt-dlp/yt-dlp/releases/latest/download", "yt-dlp_linux", "yt-dlp", false, "SHA2-256SUMS"};
constexpr Tool kDeno{
    1, "/denoland/deno/releases/latest/download", "deno-x86_64-unknown-linux-gnu.zip", "deno", true,
    ""};
constexpr Tool kFfmpeg{2,
                       "/yt-dlp/FFmpeg-Builds/releases/latest/download",
                       "ffmpeg-master-latest-linux64-gpl.tar.xz",
                       "ffmpeg",
                       true,
                       "checksums.sha256"};

constexpr size_t kChunk = 64 * 1024;

std::mutex& tool_lock(const Tool& tool) {
  static std::mutex locks[3];
  return locks[tool.lock];
}

// The tool's lock, tried in short steps so that a cancel is seen while another thread installs
// the same tool. Not a timed wait on a std::timed_mutex: libstdc++ waits with
// pthread_mutex_clocklock, which ThreadSanitizer does not see, so it would take every later
// unlock for a misuse and the lock's order for a race.
Result<std::unique_lock<std::mutex>> lock(const Tool& tool, const CancelFn& cancel) {
  std::unique_lock<std::mutex> held(tool_lock(tool), std::defer_lock);
  while (!held.try_lock()) {
    if (cancel && cancel()) return Error("cancelled");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return held;
}

bool installed(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Result<void> create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::format("Could not create {}: {}", dir.string(), ec.message());
  return ok();
}

std::string asset_url(const Sources& sources, const Tool& tool, std::string_view name) {
  return fmt::format("{}{}/{}", sources.host, tool.base, name);
}

// The published digest of the tool's asset.
Result<std::string> published_digest(const Tool& tool, const Sources& sources) {
  const bool listed = !tool.checksums.empty();
  const std::string url = listed
                              ? asset_url(sources, tool, tool.checksums)
                              : asset_url(sources, tool, fmt::format("{}.sha256sum", tool.asset));
  const std::string text = KORVANTA_TRY(fetch_text(url, sources.http));
  auto digest = listed ? listed_digest(text, tool.asset) : single_digest(text);
  if (!digest) return Error::format("No checksum published for {}", tool.asset);
  return std::move(*digest);
}

// Fetches, checks and installs one tool under its final name in `dir`. Called with the tool's
// lock held, so the tool's temporary files that no claim holds are those of installations that
// were killed or quit.
Result<void> install(const Tool& tool, const fs::path& dir, const ProgressFn& progress,
                     const CancelFn& cancel, const Sources& sources) {
  core::remove_unheld_temps(dir, tool.asset, ".part");
  if (tool.archived) core::remove_unheld_temps(dir, tool.program, ".unzipped");
  const std::string digest = KORVANTA_TRY(published_digest(tool, sources));
  core::ClaimedTemp part = KORVANTA_TRY(download_verified(
      asset_url(sources, tool, tool.asset), digest, dir, progress, cancel, sources.http));
  const fs::path target = dir / tool.program;
  if (!tool.archived) return install_file(part, target);
  auto unpacked = core::claim_temp(dir, tool.program, ".unzipped");
  if (!unpacked) {
    return Error::format("Could not unpack {}: {}", part.path().string(),
                         unpacked.error().message());
  }
  KORVANTA_TRY(unzip_one(part.path(), tool.program, unpacked->file()));
  // The archive goes before the program takes its place.
  { const core::ClaimedTemp archive = std::move(part); }
  return install_file(*unpacked, target);
}

// SHA-256 fed chunk by chunk.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  Result<void> update(std::string_view bytes) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
    if (!ok_) return Error("computing the SHA-256 digest failed");
    return korvanta::ok();
  }
  Result<std::string> hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &n) != 1)
      return Error("computing the SHA-256 digest failed");
    return hex(std::span<const uint8_t>(md, n));
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  bool ok_ = false;
};

// yt-dlp's own update, its output discarded. A run that hangs (a dead network, a prompt) is ended
// with its whole process group after `timeout`; whether it could start and how it ended do not
// matter to the caller.
void self_update(const fs::path& yt_dlp, std::chrono::milliseconds timeout) {
  auto child = platform::Child::spawn({yt_dlp, {"-U", "--ignore-config"}});
  if (!child) return;
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> held(m);
    if (!cv.wait_for(held, timeout, [&] { return ended; })) child->kill_group();
  });
  (void)child->wait();
  {
    std::lock_guard<std::mutex> held(m);
    ended = true;
  }
  cv.notify_one();
  watchdog.join();
}

// The first executable regular file `name` in the absolute folders of PATH, as the shell would
// find it (a relative folder would name another file once the working folder changed).
std::optional<fs::path> on_path(std::string_view name) {
  // The program reads its environment and never changes it, so no write can race this read.
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const fs::path folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!folder.is_absolute()) continue;
    fs::path candidate = folder / name;
    if (installed(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// What the program writes to its standard output, when it exits with 0.
std::optional<std::string> output_of(const fs::path& program, std::vector<std::string> args) {
  auto child = platform::Child::spawn({program, std::move(args), platform::Output::Pipe});
  if (!child) return std::nullopt;
  const platform::Fd out = child->take_stdout();
  std::string text = platform::read_to_end(out.get());
  const auto status = child->wait();
  if (!status || !status->success()) return std::nullopt;
  return text;
}

// Whether `ffmpeg` runs and has both encoders that video exports use: its "-encoders" list
// names libx264 and aac (a line of flags, the encoder's name, its description).
bool serves_video_exports(const fs::path& ffmpeg) {
  if (!output_of(ffmpeg, {"-version"})) return false;
  const std::optional<std::string> listed = output_of(ffmpeg, {"-hide_banner", "-encoders"});
  if (!listed) return false;
  bool x264 = false, aac = false;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view after = trim(line.substr(space));
    const std::string_view encoder = after.substr(0, after.find(' '));
    x264 = x264 || encoder == "libx264";
    aac = aac || encoder == "aac";
  }
  return x264 && aac;
}

// The system's ffmpeg, when one on PATH serves video exports; looked for once per value of
// PATH, which the program never changes (tests do, between calls).
std::optional<fs::path> system_ffmpeg() {
  static std::mutex lock;
  static std::map<std::string, std::optional<fs::path>> found;  // --- protected by `lock`
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): see on_path
  const std::string key = path ? path : "";
  const std::lock_guard<std::mutex> held(lock);
  if (const auto it = found.find(key); it != found.end()) return it->second;
  std::optional<fs::path> ffmpeg = on_path(kFfmpeg.program);
  if (ffmpeg && !serves_video_exports(*ffmpeg)) ffmpeg.reset();
  found.emplace(key, ffmpeg);
  return ffmpeg;
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string archive_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

}  // namespace

std::string release_host() { return KORVANTA_RELEASE_HOST; }

fs::path dir() {
  const auto base = platform::local_data_folder();
  return (base ? *base : fs::path(".")) / "korvanta" / "tools";
}

Result<DownloadTools> ensure_yt_dlp(const fs::path& dir, const ProgressFn& progress,
                                    const CancelFn& cancel, const Sources& sources) {
  const DownloadTools paths{dir / kYtDlp.program, dir / kDeno.program};
  const int missing = (installed(paths.yt_dlp) ? 0 : 1) + (installed(paths.deno) ? 0 : 1);
  int done = 0;
  if (missing > 0) KORVANTA_TRY(create_dir(dir));
  const ProgressFn scaled = [&](float x) {
    if (progress) progress((static_cast<float>(done) + x) / static_cast<float>(missing));
  };

  if (!installed(paths.yt_dlp)) {
    auto held = KORVANTA_TRY(lock(kYtDlp, cancel));
    // Another thread may have installed it while this one waited.
    if (!installed(paths.yt_dlp)) {
      KORVANTA_TRY(install(kYtDlp, dir, scaled, cancel, sources));
      // A fresh install counts as today's update check.
      mark_checked(dir);
    }
    done = 1;
  }
  if (!installed(paths.deno)) {
    auto held = KORVANTA_TRY(lock(kDeno, cancel));
    if (!installed(paths.deno)) KORVANTA_TRY(install(kDeno, dir, scaled, cancel, sources));
  }
  // The daily update, only when nothing was installed in this call.
  if (missing == 0) {
    auto held = KORVANTA_TRY(lock(kYtDlp, cancel));
    const fs::path marker = dir / "yt-dlp.checked";
    struct stat st;
    std::optional<timespec> checked;
    if (::stat(marker.c_str(), &st) == 0) checked = st.st_mtim;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (update_due(checked, now)) {
      self_update(paths.yt_dlp, sources.update_timeout);
      mark_checked(dir);
    }
  }
  return paths;
}

Result<fs::path> ensure_ffmpeg(const fs::path& dir, const ProgressFn& progress,
                               const CancelFn& cancel, const Sources& sources) {
  const fs::path ffmpeg = dir / kFfmpeg.program;
  if (installed(ffmpeg)) return ffmpeg;
  if (auto system = system_ffmpeg()) return std::move(*system);
  KORVANTA_TRY(create_dir(dir));
  auto held = KORVANTA_TRY(lock(kFfmpeg, cancel));
  if (!installed(ffmpeg)) KORVANTA_TRY(install(kFfmpeg, dir, progress, cancel, sources));
  return ffmpeg;
}

Result<std::string> fetch_text(const std::string& url, const http::Options& options) {
  auto text = http::get_text(url, options);
  if (!text) return Error::format("Could not download {}: {}", url, text.error().message());
  return text;
}

Result<core::ClaimedTemp> download_verified(const std::string& url, std::string_view expected,
                                            const fs::path& dir, const ProgressFn& progress,
                                            const CancelFn& cancel, const http::Options& options) {
  const std::string name = url.substr(url.rfind('/') + 1);
  // The digest covers the bytes written to this file, and only this installation writes to it.
  auto claimed = core::claim_temp(dir, name, ".part");
  if (!claimed) return Error::format("Could not download {}: {}", url, claimed.error().message());
  core::ClaimedTemp part = std::move(*claimed);
  Sha256 sha;
  uint64_t done = 0;
  bool cancelled = false;
  const http::Receiver observe{
      [&](std::string_view bytes, std::optional<uint64_t> total) -> Result<void> {
        KORVANTA_TRY(sha.update(bytes));
        done += bytes.size();
        if (total && *total > 0 && progress) {
          progress(static_cast<float>(
              std::min(static_cast<double>(done) / static_cast<double>(*total), 1.0)));
        }
        return ok();
      },
      [&] { return cancelled = cancel && cancel(); }};
  // Every failure drops `part`, which removes it.
  auto got = http::get_file(url, part.file(), options, observe);
  if (!got) {
    if (cancelled) return Error("cancelled");
    return Error::format("Could not download {}: {}", url, got.error().message());
  }
  auto digest = sha.hex_digest();
  if (!digest || *digest != to_lower(expected)) {
    return Error::format("{} didn't match its published checksum; try again", name);
  }
  return part;
}

Result<void> unzip_one(const fs::path& archive, std::string_view wanted, core::File& dest) {
  const auto fail = [&](std::string_view cause) {
    return Error::format("Could not unpack {}: {}", archive.string(), cause);
  };
  std::unique_ptr<struct archive, ArchiveFree> reader(archive_read_new());
  struct archive* a = reader.get();
  if (!a) return fail("out of memory");
  archive_read_support_format_zip(a);
  archive_read_support_format_tar(a);
  archive_read_support_filter_xz(a);
  if (archive_read_open_filename(a, archive.c_str(), kChunk) != ARCHIVE_OK)
    return fail(archive_text(a));

  const std::string in_folder = fmt::format("/{}", wanted);
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return fail(fmt::format("no {} inside", wanted));
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(archive_text(a));
    const char* raw = archive_entry_pathname(entry);
    if (!raw) continue;
    const std::string_view name(raw);
    if (name != wanted && !name.ends_with(in_folder)) continue;
    // A directory, a symbolic link or a hard link of that name is not the program.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) continue;

    std::vector<char> buf(kChunk);
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
      if (n < 0) return fail(archive_text(a));
      if (n == 0) break;
      auto written = dest.write_all(
          std::span(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n)));
      if (!written) return fail(written.error().message());
    }
    return ok();
  }
}

Result<void> install_file(core::ClaimedTemp& from, const fs::path& to) {
  // A rename keeps the mode the file was made with (0600), and the programs must run; forcing
  // the bytes to disk first means a crash cannot leave a final name that holds nothing.
  core::File& file = from.file();
  Result<void> done = file.set_permissions(0755);
  if (done) done = file.sync();
  if (done) done = from.rename_to(to, core::Existing::replace);
  if (!done) return Error::format("Could not install {}: {}", to.string(), done.error().message());
  return ok();
}

void mark_checked(const fs::path& dir) {
  // Made anew after whatever held the name is removed: a link there is not followed (its target
  // keeps its bytes), nor a FIFO waited on.
  if (auto marker = core::File::create_temp(dir / "yt-dlp.checked")) (void)marker->close();
}

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool update_due(std::optional<timespec> checked, timespec now) {
  if (!checked) return true;
  const timespec& c = *checked;
  if (c.tv_sec > now.tv_sec || (c.tv_sec == now.tv_sec && c.tv_nsec > now.tv_nsec)) return true;
  // now >= checked, so the difference fits in 64 unsigned bits whatever the two values are.
  const uint64_t secs = static_cast<uint64_t>(now.tv_sec) - static_cast<uint64_t>(c.tv_sec);
  if (secs != 86'400) return secs > 86'400;
  return now.tv_nsec > c.tv_nsec;
}

}  // namespace korvanta::tools
