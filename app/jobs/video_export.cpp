#include "app/jobs/video_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::video_export {
namespace fs = std::filesystem;

namespace {

// max(0, frame / rate - offset): seconds of the file's timeline. Never negative, so never
// written as "-0.000000"; NaN (a damaged offset) counts as 0.
double file_seconds(uint64_t frame, uint32_t rate, double offset) {
  if (rate == 0) return 0;
  const double t = static_cast<double>(frame) / rate - offset;
  return t > 0 ? t : 0.0;
}

// Six decimals, locale-free ({fmt} without the L flag never reads the locale).
std::string fixed6(double seconds) { return fmt::format("{:.6f}", seconds); }

// ffmpeg reads a relative name like "-x.mp4" as an option and "concat:..." as a protocol; an
// absolute path is always a file.
fs::path absolute_path(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? fs::path(".") / p : a;
}

// How long ffmpeg may be silent before the cancel callback is asked all the same.
constexpr std::chrono::milliseconds kCancelPoll(100);

platform::Command ffmpeg_command(const fs::path& ffmpeg) {
  platform::Command c;
  c.program = ffmpeg;
  c.args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
  return c;
}

// The last line of the trimmed text, or "no details" when nothing is left.
std::string last_line(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return "no details";
  const size_t lf = trimmed.rfind('\n');
  return std::string(lf == std::string_view::npos ? trimmed : trimmed.substr(lf + 1));
}

}  // namespace

void encode_args(platform::Command& command, uint8_t crf) {
  command.args.insert(
      command.args.end(),
      {"-c:v", "libx264", "-preset", "medium", "-crf", fmt::format("{}", crf), "-pix_fmt",
       "yuv420p", "-c:a", "aac", "-b:a", fmt::format("{}k", 192), "-movflags", "+faststart"});
}

Result<void> cut_clip(const fs::path& ffmpeg, const fs::path& source, double offset, uint32_t rate,
                      const audio::ExportTrack& track, uint8_t crf, const CancelFn& cancel,
                      const ProgressFn& progress) {
  const double s = file_seconds(track.start, rate, offset);
  const double e = file_seconds(track.end, rate, offset);
  const double d = std::max(0.0, e - s);

  platform::Command c = ffmpeg_command(ffmpeg);
  // The seek before the input (fast, to the key frame before it, then decoded exactly), the
  // duration after it.
  c.args.insert(c.args.end(),
                {"-ss", fixed6(s), "-i", absolute_path(source).string(), "-t", fixed6(d), "-map",
                 "0:v:0", "-map", "0:a:0", "-map_metadata", "-1", "-sn", "-dn"});
  encode_args(c, crf);
  if (std::abs(track.gain_db) > 0.005) {
    c.args.insert(c.args.end(), {"-af", fmt::format("volume={:.2f}dB", track.gain_db)});
  }
  c.args.insert(c.args.end(), {"-metadata", fmt::format("title={}", track.title), "-metadata",
                               fmt::format("album={}", track.album), "-metadata",
                               fmt::format("track={}/{}", track.n, track.count)});
  return run_ffmpeg(std::move(c), track.out, d, cancel, progress);
}

Result<void> concat_kept(const fs::path& ffmpeg, const fs::path& source, double offset,
                         uint32_t rate, const std::vector<core::SampleRange>& kept, uint8_t crf,
                         const fs::path& out, const ProgressFn& progress) {
  const size_t n = kept.size();
  std::string graph = fmt::format("[0:v:0]split={}{};[0:a:0]asplit={}{};", n, split_labels("sv", n),
                                  n, split_labels("sa", n));
  double duration = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = file_seconds(kept[i].start, rate, offset);
    const double e = file_seconds(kept[i].end, rate, offset);
    duration += std::max(0.0, e - s);
    graph +=
        fmt::format("[sv{}]trim=start={:.6f}:end={:.6f},setpts=PTS-STARTPTS[v{}];", i, s, e, i);
    graph +=
        fmt::format("[sa{}]atrim=start={:.6f}:end={:.6f},asetpts=PTS-STARTPTS[a{}];", i, s, e, i);
  }
  graph += concat_labels(n);
  graph += fmt::format("concat=n={}:v=1:a=1[v][a]", n);

  platform::Command c = ffmpeg_command(ffmpeg);
  c.args.insert(c.args.end(), {"-i", absolute_path(source).string(), "-filter_complex", graph,
                               "-map", "[v]", "-map", "[a]", "-map_metadata", "-1"});
  encode_args(c, crf);
  return run_ffmpeg(std::move(c), out, duration, never_cancel, progress, core::Existing::refuse);
}

Result<void> run_ffmpeg(platform::Command command, const fs::path& out, double duration,
                        const CancelFn& cancel, const ProgressFn& progress,
                        core::Existing existing) {
  if (const fs::path dir = out.parent_path(); !dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error(fmt::format("Could not create {}: {}", dir.string(), ec.message()));
  }
  fs::path part = absolute_path(out);
  part += ".part";
  // ffmpeg writes the file made here for it: it gets the descriptor and opens it by its number
  // ("/proc/self/fd/3"), never by the name, which another program that can write in the folder
  // may have taken by then (a link would be followed, a FIFO waited on). Whatever held the name
  // before goes first, and the finished file is renamed, or removed, only while the name still
  // holds it.
  Result<core::TempFile> made = core::TempFile::create(part);
  if (!made) return Error(write_error(out, made.error().message()));
  const auto remove_part = [&] {
    (void)made->file().close();
    made->remove();
  };

  command.args.insert(command.args.end(), {"-progress", "pipe:1", "-nostats", "-f", "mp4",
                                           fmt::format("/proc/self/fd/{}", platform::kPassedFd)});
  command.out = platform::Output::Pipe;
  command.err = platform::Output::Pipe;
  command.pass_fd = made->file().descriptor();
  auto child = platform::Child::spawn(command);
  if (!child) {
    remove_part();
    return Error(fmt::format("Could not start ffmpeg: {}", child.error().message()));
  }
  platform::Fd progress_pipe = child->take_stdout();

  std::string err_text;
  std::thread err_reader;
  try {
    err_reader = std::thread([&err_text, pipe = child->take_stderr()]() mutable {
      err_text = read_stderr(std::move(pipe));
    });
  } catch (const std::system_error& e) {
    child->kill_group();
    (void)child->wait();
    remove_part();
    return Error(fmt::format("Could not start ffmpeg: {}", e.code().message()));
  }

  // The cancel callback is asked at each line of progress and whenever ffmpeg has been silent for
  // a while, so that a cancel also ends an ffmpeg that prints nothing (one stuck opening its
  // input, which may not answer SIGTERM: the group gets SIGKILL).
  bool cancelled = false;
  platform::LineReader lines(progress_pipe.get());
  for (std::string line;;) {
    const platform::LineReader::Next got = lines.next_within(line, kCancelPoll);
    if (got == platform::LineReader::Next::end) break;
    if (cancel && cancel()) {
      child->kill_group();
      cancelled = true;
      break;
    }
    if (got != platform::LineReader::Next::line) continue;
    if (const auto fraction = progress_of(line, duration); fraction && progress) {
      progress(*fraction);
    }
  }
  progress_pipe.reset();
  const Result<platform::ExitStatus> status = child->wait();
  err_reader.join();

  if (cancelled) {
    remove_part();
    return Error("cancelled");
  }
  if (!status) {
    remove_part();
    return Error(fmt::format("ffmpeg: {}", status.error().message()));
  }
  if (!status->success()) {
    remove_part();
    return Error(fmt::format("ffmpeg failed ({}): {}", platform::exit_status_text(*status),
                             last_line(err_text)));
  }
  (void)made->file().close();
  if (auto renamed = made->rename_to(out, existing); !renamed) {
    remove_part();
    return Error(write_error(out, renamed.error().message()));
  }
  return ok();
}

std::string read_stderr(platform::Fd pipe) { return utf8_lossy(platform::read_to_end(pipe.get())); }

std::string write_error(const fs::path& out, std::string_view error) {
  return fmt::format("Could not write {}: {}", out.string(), error);
}

std::string split_labels(std::string_view prefix, size_t n) {
  std::string labels;
  for (size_t i = 0; i < n; ++i) labels += fmt::format("[{}{}]", prefix, i);
  return labels;
}

std::string concat_labels(size_t n) {
  std::string labels;
  for (size_t i = 0; i < n; ++i) labels += fmt::format("[v{}][a{}]", i, i);
  return labels;
}

bool never_cancel() { return false; }

std::optional<float> progress_of(std::string_view line, double duration) {
  constexpr std::string_view kKey = "out_time_us=";
  if (!line.starts_with(kKey)) return std::nullopt;
  double micros = 0;
  if (!parse_double(trim(line.substr(kKey.size())), micros) || !std::isfinite(micros)) {
    return std::nullopt;
  }
  if (!(duration > 0)) return std::nullopt;
  return static_cast<float>(std::clamp(micros / 1e6 / duration, 0.0, 1.0));
}

}  // namespace korvanta::video_export
