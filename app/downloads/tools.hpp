// The installer of the external programs: yt-dlp (the downloader), deno (the JavaScript runtime
// that yt-dlp is told to use) and ffmpeg. Each is fetched on first need from its publisher's
// release location into one per-user tools folder and kept only when its SHA-256 digest equals
// the one published beside it; yt-dlp, once installed, updates itself at most once a day.
//
// The installer runs on the worker thread that needs a tool and blocks it; it knows nothing of
// the application's state and shows nothing: progress goes to the caller's callback, a cancel
// comes from the caller's callback, and every failure returns as a one-line message
// (`Error::message()`). What is installed is what the folder holds; nothing is kept in memory but
// one lock per tool, process-wide, so that two threads needing the same tool fetch it once. Two
// running copies of the program are not ordered by it: each installation writes temporary files
// that only it holds and renames its own verified file into place, so both end with a verified
// program (the later rename replaces the earlier one's program whole).
//
// Files in the tools folder: "yt-dlp", "deno", "ffmpeg"; "yt-dlp.checked" (an empty marker whose
// modification time is the last install or self-update of yt-dlp); "ASSET.XXXXXX.part" while an
// asset downloads and "deno.XXXXXX.unzipped" or "ffmpeg.XXXXXX.unzipped", the program taken out
// of its archive before its final rename, each with a random part of its own, created
// exclusively and locked while the installation writes it (`core::claim_temp`). A failure
// removes the installation's own temporary files and no others. One left by a run that was
// killed or quit holds no lock any more: the next installation of that tool removes it, and
// leaves those that another running copy holds.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/downloads/http.hpp"
#include "audio/progress.hpp"
#include "core/error.hpp"
#include "core/file.hpp"

namespace korvanta::tools {

// A fraction from 0 to 1, called on the installing thread after every chunk of an asset.
using ProgressFn = audio::ProgressFn;
// True when the work must stop. Both callbacks are borrowed for the duration of a call.
using CancelFn = audio::CancelFn;

// What the downloader needs: the paths of yt-dlp and deno in the tools folder.
struct DownloadTools {
  std::filesystem::path yt_dlp;
  std::filesystem::path deno;
};

// The release host of this build (the CMake setting KORVANTA_RELEASE_HOST, "https://github.com"
// unless configured): scheme and authority, no trailing "/".
std::string release_host();

// Where the installer fetches from. The product uses the defaults; tests point `host` at a
// loopback server and `http.ca_file` at its certificate. A host that is not https is refused by
// the client like any failed download.
struct Sources {
  std::string host = release_host();
  // The client's settings for every request (trust anchors, low-speed time-out).
  http::Options http;
  // How long yt-dlp's daily self-update may run before its process group is killed.
  std::chrono::milliseconds update_timeout{std::chrono::seconds(120)};
};

// The tools folder: the local data folder joined with "korvanta/tools", or "./korvanta/tools"
// when the system names none. Creates nothing.
std::filesystem::path dir();

// Makes sure yt-dlp and deno are installed in `dir`, or, when both already were on entry, lets
// yt-dlp update itself once a day (its run never fails the call). Progress over the call is
// (tools done + the current download's fraction) / tools missing on entry: 0 to 0.5 for yt-dlp
// and 0.5 to 1 for deno when both are missing.
Result<DownloadTools> ensure_yt_dlp(const std::filesystem::path& dir, const ProgressFn& progress,
                                    const CancelFn& cancel, const Sources& sources = {});

// The ffmpeg that video exports, Apply cuts of a video and video downloads run, in this order:
// the one installed in `dir`; else the first `ffmpeg` in the absolute folders of PATH that runs
// ("-version" exits with 0) and lists the libx264 and aac encoders among "-encoders" (on Linux
// the package manager's, which needs no download), looked for once per run; else the one it
// installs in `dir` (never updated). Progress is the download's own fraction.
Result<std::filesystem::path> ensure_ffmpeg(const std::filesystem::path& dir,
                                            const ProgressFn& progress, const CancelFn& cancel,
                                            const Sources& sources = {});

// --- The steps ----------------------------------------------------------------------------

// A checksum file as text (at most 10 MiB, UTF-8). "Could not download {url}: {cause}".
Result<std::string> fetch_text(const std::string& url, const http::Options& options = {});

// Streams `url` into a new file of this call's own, `dir`/NAME.XXXXXX.part (NAME: the text after
// the URL's last "/"; six random characters; `core::claim_temp`), computing the SHA-256 of the
// bytes written to it, and returns that file, still held, when the digest equals `expected` in
// lower case.
// Progress is min(bytes / content-length, 1) after every chunk, and never called when the answer
// has no usable length or a length of 0. Failures: "cancelled" (asked before every chunk and
// while the transfer stalls), "Could not download {url}: {cause}", "{NAME} didn't match its
// published checksum; try again"; after each the ".part" file is gone.
Result<core::ClaimedTemp> download_verified(const std::string& url, std::string_view expected,
                                            const std::filesystem::path& dir,
                                            const ProgressFn& progress, const CancelFn& cancel,
                                            const http::Options& options = {});

// Copies the first regular file of a zip or tar.xz archive, in archive order, whose name equals
// `wanted` or ends with "/" and `wanted`, into `dest`, an empty file open for writing.
// Directories and links of that name are passed over. "Could not unpack {archive}: {cause}", the
// cause being the archive library's text, the system's, or "no {wanted} inside"; what was written
// to `dest` before a failure stays for its owner to remove.
Result<void> unzip_one(const std::filesystem::path& archive, std::string_view wanted,
                       core::File& dest);

// Makes `from` executable (0755), forces it to disk and renames it over `to`
// (`core::rename_file`, replacing). "Could not install {to}: {cause}"; `from` stays held then.
Result<void> install_file(core::ClaimedTemp& from, const std::filesystem::path& to);

// Writes the empty marker `dir`/"yt-dlp.checked", made anew after whatever held its name is
// removed (`core::File::create_temp`: never written through a link, nor waiting on a FIFO);
// errors are ignored.
void mark_checked(const std::filesystem::path& dir);

// Two lower-case hexadecimal digits per byte.
std::string hex(std::span<const uint8_t> bytes);

// Whether yt-dlp's daily self-update is due, given the marker's modification time (absent when
// there is no marker): when there is none, when it lies after `now`, or when it is more than
// 86,400 s old (exactly 86,400 s is not).
bool update_due(std::optional<timespec> checked, timespec now);

}  // namespace korvanta::tools
