// Track export: the output files of one recording, one per `ExportTrack`.
//
// With the profile Original the source's own encoded audio is copied without decoding: the exact
// byte range of a WAV file's data chunk, or a run of whole MPEG Layer III frames of an MP3 file
// behind a newly built Xing/Info frame whose LAME tag tells decoders how many samples to drop at
// both ends, so that a gapless decoder gives exactly the frames [start, end) of the recording.
// Every other profile decodes the source once and re-encodes each track (transcode.hpp).
//
// Each file is written as its output path with the extension "part" and renamed into place when
// complete; a failed write removes the ".part" file, a failed rename leaves it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio/export_track.hpp"
#include "audio/mp3index.hpp"
#include "audio/scan.hpp"
#include "audio/wav.hpp"
#include "core/error.hpp"
#include "core/export_settings.hpp"
#include "core/file.hpp"

namespace korvanta::audio::export_ {

struct ExporterState;

// One recording's export, written one track at a time: what the tracks read stays open from
// track to track (the file and its WAV layout for byte copies, the decoding source for
// re-encoded tracks) and so does the room for a track's MP3 frames, so that a caller that works
// between the tracks pays no more than one `export_tracks` call. Borrows the scan, which must
// outlive the exporter.
class Exporter {
 public:
  // Checks the profile against the source and opens it. Errors: "the audio of this file can't
  // be copied as is; pick another format" (Original for a file that is not an indexed MP3 or a
  // PCM or float WAV; nothing is opened), "opening {source}", "reading the WAV structure" and
  // the decoding source's errors.
  static Result<Exporter> open(const std::filesystem::path& source, const Scan& scan,
                               const core::Profile& profile);

  Exporter(Exporter&&) noexcept;
  Exporter& operator=(Exporter&&) noexcept;
  ~Exporter();

  // Writes one track through its ".part" file. Errors: the plain I/O error of creating the
  // output folder or of the rename, and "writing {out}" over whatever failed while the track was
  // written.
  Result<void> write(const ExportTrack& track);

 private:
  explicit Exporter(std::unique_ptr<ExporterState> state);
  std::unique_ptr<ExporterState> s_;
};

// Writes every track in order through one `Exporter`; `on_track` receives the number of files
// written so far after each rename. Stops at the first failure (files renamed before it stay).
// Errors: those of `Exporter::open`, then those of `Exporter::write`.
Result<void> export_tracks(const std::filesystem::path& source, const Scan& scan,
                           std::span<const ExportTrack> tracks, const core::Profile& profile,
                           const std::function<void(size_t)>& on_track);

// Whether Original is possible: the scan has an MP3 index, or the path ends in ".wav" (any
// ASCII case), the scan found PCM samples (an ADPCM WAV is not copyable as is) and the file's
// RIFF structure passes the check that the export makes before a WAV byte copy (its chunk walk,
// including a block alignment other than 0, and one code per sample). For a WAV file this reads
// the file's chunk headers (a few small reads); a file that cannot be read is not copyable.
bool can_copy(const std::filesystem::path& path, const Scan& scan);

// The smallest MPEG frame that can carry a payload after its side information.
struct PayloadFrame {
  std::array<uint8_t, 4> header{};
  uint64_t frame_len = 0;      // bytes of the whole frame
  uint32_t side_info_len = 0;  // 17 or 32 (MPEG-1), 9 or 17 (MPEG-2 and 2.5)
  friend bool operator==(const PayloadFrame&, const PayloadFrame&) = default;
};

// Header `h` without CRC and padding, at the lowest bit rate whose frame holds 4 + side
// information + payload bytes; every other field of `h` is kept. Errors: "unexpected MP3
// header", "no MP3 bitrate is large enough".
Result<PayloadFrame> frame_for_payload(std::span<const uint8_t, 4> h, size_t payload);

}  // namespace korvanta::audio::export_
