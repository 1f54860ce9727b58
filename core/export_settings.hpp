// A folder's export settings: the naming template, the audio format of exported tracks, the
// loudness normalisation and the quality of MP4 clips. Plain values, copied and compared freely.
#pragma once

#include <cstdint>
#include <string>

namespace korvanta::core {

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
};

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
};

// Quality of the MP4 clips of a video recording: the constant rate factor handed to the encoder.
struct VideoProfile {
  uint8_t crf = 18;
  friend bool operator==(const VideoProfile&, const VideoProfile&) = default;
};

struct ExportSettings {
  std::string naming = "{nn} - {title}";
  Profile profile;
  Normalize normalize;
  VideoProfile video;
  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

}  // namespace korvanta::core
