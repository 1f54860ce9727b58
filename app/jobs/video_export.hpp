// Video outputs made by the external ffmpeg: one MP4 clip per exported track (`cut_clip`, run by
// the export thread) and one MP4 of a recording's kept ranges joined (`concat_kept`, run by an
// Apply-cuts thread). The application never decodes or encodes video itself.
//
// Times on ffmpeg's command line are seconds of the video file's own timeline, while frame
// positions count from the first decoded audio sample, which in an MP4 may start later (the
// audio start offset, `mp4::audio_start`). A frame position p becomes max(0, p / rate - offset)
// seconds, written with six decimals whatever the process locale.
//
// Every run goes through `run_ffmpeg`: ffmpeg writes the file made for it as "NAME.part" beside
// the output, through the descriptor it inherits (so never another file that took the name), its
// progress comes from "out_time_us=" lines on its stdout, and the result is renamed into place
// (over an older clip of an export; never over anything for the join of Apply cuts, whose name
// was chosen free when its job started); on every failure the ".part" is removed while it is the
// run's own, and an existing output stays untouched. The source reaches ffmpeg as an absolute
// path, so that no file name reads as an option ("-x.mp4") or a protocol ("concat:..."). Messages
// are the plain texts shown to the user; "cancelled" is the message of a cancelled run.
//
// Threads: a run uses the calling thread, which reads ffmpeg's progress and calls the cancel and
// progress callbacks, plus one short-lived thread that reads ffmpeg's stderr meanwhile, so that a
// full pipe never stalls ffmpeg. Runs share nothing: an export's clip and an Apply-cuts join may
// run at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/export_track.hpp"
#include "audio/progress.hpp"
#include "core/edit.hpp"
#include "core/error.hpp"
#include "core/file.hpp"
#include "platform/process.hpp"

namespace korvanta::video_export {

using audio::CancelFn;
using audio::ProgressFn;

// Appends the encoder arguments: H.264 at the given constant rate factor, AAC at 192 kbit/s, and
// the index at the front of the file.
void encode_args(platform::Command& command, uint8_t crf);

// Cuts the track's frame range of the source into an MP4 clip at `track.out`, re-encoded with
// the track's gain (when above 0.005 dB either way) and its title, album and track number as
// tags. `rate` is the recording's audio sample rate, `offset` its audio start in seconds.
Result<void> cut_clip(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                      double offset, uint32_t rate, const audio::ExportTrack& track, uint8_t crf,
                      const CancelFn& cancel, const ProgressFn& progress);

// Joins the kept frame ranges, in order, into one MP4 at `out`, which it never replaces: a file
// already there fails the run with `write_error` ("File exists"). Never cancelled.
Result<void> concat_kept(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                         double offset, uint32_t rate, const std::vector<core::SampleRange>& kept,
                         uint8_t crf, const std::filesystem::path& out, const ProgressFn& progress);

// Runs an ffmpeg command whose arguments end before the output: creates the output's folder and
// "OUT.part" (`core::TempFile`), adds the progress and output arguments, the output being that
// file's descriptor, inherited as "/proc/self/fd/3" (so that ffmpeg writes the file made for it
// whatever holds the name by the time it opens its output: a link there is not followed, nor a
// FIFO waited on), reports progress as a fraction of `duration` seconds, kills the process group
// (SIGKILL) when `cancel` answers true, which it is asked at each line of progress output and
// after every 100 ms without one, waits for ffmpeg and renames the result onto `out` as
// `existing` says, while the name still holds it. Messages, in the order checked: "Could not
// create {folder}: {}" and `write_error` for "OUT.part" (ffmpeg never starts), "Could not start
// ffmpeg: {}", "cancelled", "ffmpeg: {}" (waiting failed), "ffmpeg failed ({status}): {last
// stderr line or "no details"}", `write_error` (the rename failed or was refused, or another
// program took the ".part" name meanwhile: `core::kNameTaken`).
Result<void> run_ffmpeg(platform::Command command, const std::filesystem::path& out,
                        double duration, const CancelFn& cancel, const ProgressFn& progress,
                        core::Existing existing = core::Existing::replace);

// Reads ffmpeg's stderr to its end (a read error just ends it) as text, invalid UTF-8 replaced.
std::string read_stderr(platform::Fd pipe);

// "Could not write {out}: {error}", the error being the system's text.
std::string write_error(const std::filesystem::path& out, std::string_view error);

// The labels of the filter graph's split outputs: "[sv0][sv1]..." for the prefix "sv", and the
// concat filter's inputs "[v0][a0][v1][a1]...". Both empty for n = 0.
std::string split_labels(std::string_view prefix, size_t n);
std::string concat_labels(size_t n);

// The cancel callback of a run that is never cancelled: always false.
bool never_cancel();

// The fraction of `duration` seconds that one line of ffmpeg's progress output reports, clamped
// to [0, 1]. Absent for lines other than "out_time_us=", for values that are not finite numbers
// (such as "N/A"), and when the duration is not above 0.
std::optional<float> progress_of(std::string_view line, double duration);

}  // namespace korvanta::video_export
