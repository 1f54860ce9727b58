// A folder's export settings: the naming template, the audio format of exported tracks, the
// loudness normalisation and the quality of MP4 clips. Plain values, copied and compared freely.
//
// Besides the records: the labels of the export bar, an estimate of the output size and the
// hints that compare a format with the source, and the JSON form inside the cut-list file
// ("kind"/"mode" tag written first, read anywhere in the object; an array form is read too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace korvanta::core {

// What the estimate and the hints know about the source recording; built by the export bar from
// the recording's stream facts each time it draws, never stored.
struct SourceFacts {
  std::optional<uint32_t> bits;  // bits per sample, for PCM sources only
  uint32_t kbps = 0;             // the source's bit rate
  uint32_t sample_rate = 0;      // frames per second
  uint16_t channels = 0;
  bool lossy = false;     // false only for PCM sources
  bool copyable = false;  // the audio can be byte-copied
  friend bool operator==(const SourceFacts&, const SourceFacts&) = default;
};

// Export audio format. Compares by the fields that matter to its kind only.
struct Profile {
  enum class Kind : uint8_t { Original = 0, Mp3Vbr = 1, Mp3Cbr = 2, Flac = 3, Wav16 = 4 };

  Kind kind = Kind::Original;
  uint8_t quality = 0;  // Mp3Vbr: 0 (best) to 9
  uint16_t kbps = 0;    // Mp3Cbr

  static Profile original() { return {}; }
  static Profile mp3_vbr(uint8_t q) { return {Kind::Mp3Vbr, q, 0}; }
  static Profile mp3_cbr(uint16_t k) { return {Kind::Mp3Cbr, 0, k}; }
  static Profile flac() { return {Kind::Flac, 0, 0}; }
  static Profile wav16() { return {Kind::Wav16, 0, 0}; }

  friend bool operator==(const Profile& a, const Profile& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Mp3Vbr) return a.quality == b.quality;
    if (a.kind == Kind::Mp3Cbr) return a.kbps == b.kbps;
    return true;
  }

  // The format menu's text: "MP3 VBR V2 (~190 kbps)".
  std::string label() const;
  // The text used inside other texts: "MP3 V2".
  std::string short_label() const;
  // Estimated output size in bytes for `seconds` of the source; 0 for a negative or NaN length.
  uint64_t estimate_bytes(const SourceFacts& facts, double seconds) const;
  // Warnings that compare this format with the source, possibly none.
  std::vector<std::string> hints(const SourceFacts& facts) const;

  void to_json(json::Writer& w) const;
  static Result<Profile> from_json(const json::Reader& r, const json::Value& v);
};

// The nominal bit rate (kbit/s) of an MP3 VBR quality; qualities above 9 count as 9.
uint32_t vbr_kbps(uint8_t quality);

// Loudness normalisation of re-encoded tracks. Compares by the target only when it has one.
struct Normalize {
  enum class Mode : uint8_t { Off = 0, Track = 1, Album = 2 };

  Mode mode = Mode::Off;
  float target = 0.0f;  // LUFS, for Track and Album

  static Normalize off() { return {}; }
  static Normalize track(float lufs) { return {Mode::Track, lufs}; }
  static Normalize album(float lufs) { return {Mode::Album, lufs}; }

  friend bool operator==(const Normalize& a, const Normalize& b) {
    return a.mode == b.mode && (a.mode == Mode::Off || a.target == b.target);
  }

  // "Loudness unchanged", "Each track to -14 LUFS", "Whole recording to -16.5 LUFS".
  std::string label() const;

  void to_json(json::Writer& w) const;
  static Result<Normalize> from_json(const json::Reader& r, const json::Value& v);
};

// Quality of the MP4 clips of a video recording: the constant rate factor handed to the encoder.
struct VideoProfile {
  uint8_t crf = 18;
  friend bool operator==(const VideoProfile&, const VideoProfile&) = default;

  // "MP4 · high quality" (crf up to 18), "MP4 · standard" (19 to 23), "MP4 · small files".
  std::string label() const;

  void to_json(json::Writer& w) const;
  static Result<VideoProfile> from_json(const json::Reader& r, const json::Value& v);
};

struct ExportSettings {
  std::string naming = "{nn} - {title}";
  Profile profile;
  Normalize normalize;
  VideoProfile video;
  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;

  void to_json(json::Writer& w) const;
  // "naming" is required; the others default when absent.
  static Result<ExportSettings> from_json(const json::Reader& r, const json::Value& v);
};

}  // namespace korvanta::core
