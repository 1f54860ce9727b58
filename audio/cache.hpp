// The analysis caches: a recording's scan and its loudness map, stored on disk so that an
// unchanged recording is never decoded twice.
//
// One file per recording and kind, in the cache folder ($XDG_DATA_HOME/korvanta, else
// $HOME/.local/share/korvanta), named "{:016x}.{}" from a SipHash-1-3 (zero key) of the
// recording's path and the extension ("idx" for scans, "loud" for loudness maps). Each file holds
// an 8-byte magic, the `CacheKey` (path, size, modification time) and the payload, in a fixed
// little-endian layout (see cache.cpp). An entry is used only while its key still matches the
// recording; paths compare component by component ("/a//b/" matches "/a/b").
//
// Reading is silent and never trusts the file: anything missing, stale, cut short or damaged is a
// miss, and no length or count in the file makes the reader reserve more than the rest of the
// file could hold. Writing is best-effort: callers print the failure and use their fresh
// result. A file is written under a temporary name of its own (so that two threads or processes
// writing the same entry never share one) and renamed into place, so readers only ever see whole
// files.
//
// No function here takes a lock or keeps state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "audio/progress.hpp"
#include "audio/scan.hpp"
#include "core/error.hpp"
#include "core/loudness.hpp"

namespace korvanta::audio {

// What a cache entry must match to be used for a recording.
struct CacheKey {
  std::string path;      // the recording's path exactly as the caller passed it (its bytes)
  uint64_t size = 0;     // bytes
  uint128 mtime_ns = 0;  // modification time in ns since 1970-01-01 UTC; 0 before 1970

  // The key of a recording from its metadata; fails with "reading {path}" over the system's error.
  static Result<CacheKey> of(const std::filesystem::path& path);
  // The same from the identity of the file that `path` leads to (`core::identity_followed`).
  static CacheKey of(const std::filesystem::path& path, const core::FileIdentity& file);

  // Equal size, equal modification time, and paths equal component by component.
  bool matches(const CacheKey& other) const;

  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

namespace scan {

inline constexpr std::string_view kScanExt = "idx";
inline constexpr std::string_view kScanMagic = "KORVIDX1";
inline constexpr std::string_view kLoudnessExt = "loud";
inline constexpr std::string_view kLoudnessMagic = "KORVLUD1";

// $XDG_DATA_HOME/korvanta, else $HOME/.local/share/korvanta; absent when neither is set (an empty
// value counts as unset).
std::optional<std::filesystem::path> cache_dir();

// The cache file of a recording for an extension ("idx" or "loud"); absent without a cache folder.
std::optional<std::filesystem::path> cache_path(const std::filesystem::path& path,
                                                std::string_view ext);

// The payload (`Scan` or `core::LoudnessMap`) of the recording's cache entry when the file has
// the magic and a key that matches `key`; absent on any failure or mismatch, without a message.
template <typename T>
std::optional<T> read_cache(const std::filesystem::path& path, std::string_view ext,
                            std::string_view magic, const CacheKey& key);

// Writes the entry. Errors: "no cache dir"; "path contains invalid UTF-8 characters" (such a
// key cannot be stored); "creating {}", "writing {}" or "renaming to {}" over the system's
// error. A failed write removes its temporary file.
template <typename T>
Result<void> write_cache(const std::filesystem::path& path, std::string_view ext,
                         std::string_view magic, const CacheKey& key, const T& payload);

// The cache-first pattern both analyses share: the recording's key (its metadata error is the
// result), a hit returned at once, otherwise `make()` (its error is the result) and a write of
// what it made. A failed write prints "korvanta: could not cache {what} for {path}: {error}" to
// standard error and the fresh value is returned all the same. The loudness analysis runs
// through it with kLoudnessExt, kLoudnessMagic and "loudness".
template <typename T>
Result<T> load_or_compute(const std::filesystem::path& path, std::string_view ext,
                          std::string_view magic, std::string_view what,
                          const std::function<Result<T>()>& make);

// The scan of a recording through the scan cache: a hit decodes nothing and reports no
// progress; a miss runs `scan_file` with `progress` and stores the result. Either way the scan's
// `file` is the identity of the file that its key was taken from, before the file was read.
Result<Scan> load_or_scan(const std::filesystem::path& path, const ProgressFn& progress);

// Whether `path` still leads to the file that `scan` describes (`core::same_file` of its `file`
// and the identity that `path` leads to now): on a volume that keeps inode numbers (ext4, XFS,
// Btrfs, tmpfs and the like), one written to since or another one that took its name is not,
// even with the old size and modification time (a copy that keeps times, `touch -r`), and a
// rewrite in place that keeps both passes, as `core::FileIdentity` says. On a volume that may
// give an unchanged file a new inode number (FAT and exFAT after memory pressure, FUSE, SMB,
// NFS, any kind not known to keep them) the numbers are not compared, so that such a file is not
// taken for another: there another file with the old size and modification time passes unless
// both report birth times that differ, as much as the size and time alone let through.
// True for a scan without a `file`, which cannot tell; fails with "reading {path}" over the
// system's error when the metadata cannot be read.
Result<bool> unchanged(const std::filesystem::path& path, const Scan& scan);

// Removes the scan and loudness cache entries of `path`, for a file that is to be analysed again
// because it is not the one they describe: one that took the name with the old size and
// modification time would otherwise be answered from them, their key being only those and the
// path. Failures are ignored.
void forget_cached(const std::filesystem::path& path);

}  // namespace scan

}  // namespace korvanta::audio
