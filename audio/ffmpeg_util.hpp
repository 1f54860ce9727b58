// Small helpers shared by the files of the audio engine that talk to FFmpeg directly.
#pragma once

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <string>

namespace korvanta::audio::ffmpeg {

// FFmpeg's text for one of its error codes.
inline std::string error_text(int err) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  if (av_strerror(err, buf.data(), buf.size()) < 0) return fmt::format("error {}", err);
  return buf.data();
}

// Only our own diagnostics reach standard error: FFmpeg's log is off for the whole process.
inline void quiet() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace korvanta::audio::ffmpeg
