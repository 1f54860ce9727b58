/*
 * Runs yt-dlp for one link on a detached worker thread and turns its output into events, which the
 * `App` methods at the end apply to the panel. `start` launches `worker`, which wraps `run`;
 * stdout is read on the worker and stderr on a second thread, both feeding one channel, and only
 * when both pipes have ended is the process waited for and the outcome judged. The job's handle
 * and the worker share the child slot and the cancel flag, and the order in which each side uses
 * the two decides whether a cancel reaches the process. `poll_download` takes the events on the
 * other side and lets go of the job at Done or Failed.
 */
#include "app/downloads/download.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "app/state/app.hpp"
#include "app/state/poll.hpp"
#include "audio/transcode.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"
#include "platform/thread.hpp"

namespace korvanta::download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kErrorPrefix = "ERROR:";

// Hints appended to "Download failed: ..." after the first row whose text occurs in the errors.
// The format row comes first and depends on the kind.
constexpr std::string_view kFormatUnavailable = "Requested format is not available";
constexpr std::string_view kVideoFormatHint =
    " — this site offers no H.264 MP4 video for it; try Audio";
constexpr std::string_view kAudioFormatHint = " — this site offers no M4A or MP3 audio for it";
struct Hint {
  // Up to three alternatives. Unused entries stay empty and `hint` has to skip them, because an
  // empty needle is found in every text.
  std::string_view needles[3];
  std::string_view text;
};
// Order matters when the errors match several rows: a text with both "Private video" and "Sign in
// to confirm" gets the private-video hint, as that row comes first.
constexpr Hint kHints[] = {
    {{"members-only", "Join this channel"},
     " — this video is only for the channel's paying members, which the downloader can't sign "
     "in as"},
    {{"Private video"}, " — this video is private"},
    {{"Video unavailable", "not available in your country"},
     " — this video was removed, or isn't available where you are"},
    {{"Sign in to confirm", "not a bot", "HTTP Error 403"},
     " — YouTube is refusing this network for now; yt-dlp updates itself daily, so try again "
     "later"},
};

// The result of the send is discarded, so a stage that cannot be delivered does not end the run.
void send_stage(const Sender<DownloadEvent>& events, DownloadStage stage) {
  (void)events.send(DownloadEvent{DownloadEvent::Stage{stage}});
}

void send_log(const Sender<DownloadEvent>& events, std::string line) {
  (void)events.send(DownloadEvent{DownloadEvent::Log{std::move(line)}});
}

std::string_view selector(bool video) { return video ? kVideoFormats : kAudioFormats; }

std::vector<std::string> yt_dlp_args(const std::string& link, bool video,
                                     const tools::DownloadTools& tools,
                                     const std::optional<fs::path>& ffmpeg,
                                     const fs::path& download_folder) {
  // The readers depend on these options: a user's own configuration could change formats, paths or
  // output, `--newline` gives each progress update a line of its own, `--progress` keeps updates
  // coming although `--print` makes yt-dlp quiet, and without colors no escape code can stand
  // before "ERROR:".
  std::vector<std::string> a = {"--ignore-config",
                                "--no-playlist",
                                "--newline",
                                "--progress",
                                "--no-colors",
                                "--js-runtimes",
                                fmt::format("deno:{}", tools.deno.string()),
                                "-f",
                                std::string(selector(video))};
  if (video) {
    // The first video selector picks separate picture and sound streams, which yt-dlp needs ffmpeg
    // to merge into one MP4.
    a.insert(a.end(), {"--ffmpeg-location", ffmpeg ? ffmpeg->string() : std::string(),
                       "--merge-output-format", "mp4"});
  } else {
    // An audio run installs no ffmpeg, and yt-dlp's fixups of a finished file would need it.
    a.insert(a.end(), {"--fixup", "never"});
  }
  // The four fields stand in the order in which `parse_progress` reads them by position; yt-dlp
  // prints "NA" for a value it lacks, so the later ones do not shift. "download:" and
  // "after_move:" only say when a template applies and are not printed. The path is printed after
  // the final move, so it names the file where it stays.
  a.insert(a.end(), {"--progress-template",
                     fmt::format("download:{} %(progress.status)s %(progress.downloaded_bytes)s "
                                 "%(progress.total_bytes)s %(progress.total_bytes_estimate)s",
                                 kProgressMarker),
                     "--print", fmt::format("after_move:{} %(filepath)s", kFileMarker), "-P",
                     download_folder.string(), "-o", "%(title).150B [%(id)s].%(ext)s", "--", link});
  return a;
}

// The text split at Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (text = trim_start(text); !text.empty(); text = trim_start(text)) {
    size_t end = 0;
    // `next` runs past the decoded character while `end` stays at its first byte, so the token
    // stops before the white space. The outer `trim_start` then removes the whole run, which is
    // why no empty token arises.
    for (size_t next = 0; end < text.size(); end = next) {
      next = end;
      if (is_white_space(utf8_next(text, next))) break;
    }
    tokens.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return tokens;
}

// Whether `file` lies below `folder` once both are resolved (links, "..", "."), compared
// component by component. False when either cannot be resolved.
bool inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path f = fs::canonical(file, ec);
  if (ec) return false;
  const fs::path d = fs::canonical(folder, ec);
  if (ec) return false;
  const std::vector<std::string> fc = path_components(f);
  const std::vector<std::string> dc = path_components(d);
  // The file needs more components than the folder, so the folder itself is not inside. Comparing
  // components rather than text keeps "/m/Downloads2/a" out of "/m/Downloads".
  return fc.size() > dc.size() && std::equal(dc.begin(), dc.end(), fc.begin());
}

bool is_m4a(const fs::path& p) {
  const auto ext = path_extension(p);
  // The length is tested first because `std::equal` takes its count from the extension alone and
  // would read past "m4a" for a longer one. Only ASCII letters are lowered, so "M4A" matches too.
  return ext && ext->size() == 3 && std::equal(ext->begin(), ext->end(), "m4a", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string_view hint(std::string_view errors, bool video) {
  if (errors.find(kFormatUnavailable) != std::string_view::npos) {
    return video ? kVideoFormatHint : kAudioFormatHint;
  }
  for (const Hint& h : kHints) {
    for (std::string_view needle : h.needles) {
      if (!needle.empty() && errors.find(needle) != std::string_view::npos) return h.text;
    }
  }
  return {};
}

// The message of a run that produced no usable file.
std::string failure(const std::vector<std::string>& errors,
                    const Result<platform::ExitStatus>& status, bool video) {
  // Without an "ERROR:" line only the exit status is left to report, and `status` holds none when
  // the wait itself failed. This branch also serves a yt-dlp that ended well but whose file was
  // missing, not a regular file or outside the folder.
  if (errors.empty()) {
    if (!status) return "yt-dlp stopped without producing a file";
    return fmt::format("yt-dlp stopped ({}) without producing a file",
                       platform::exit_status_text(*status));
  }
  std::string joined;
  for (const std::string& e : errors) {
    if (!joined.empty()) joined += '\n';
    joined += e;
  }
  return fmt::format("Download failed: {}{}", joined, hint(joined, video));
}

// An empty slot is left alone: either the child is not stored yet, and `run` checks the flag right
// after storing it, or it has already been waited for. Holding the mutex during the kill keeps the
// worker from taking the child away in the middle of it.
void kill_stored(ChildSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.child) slot.child->kill_group();
}

// Waits for the stored child where it is, so that a cancel can still kill it meanwhile, then
// takes it out of the slot. Only the worker stores and takes, so the child stays put unlocked.
Result<platform::ExitStatus> wait_stored(ChildSlot& slot) {
  platform::Child* child = nullptr;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.child) child = &*slot.child;
  }
  Result<platform::ExitStatus> status = child ? child->wait() : Error("no process");
  // Declared outside the lock's scope, so the ended child is destroyed after the mutex has been
  // released.
  std::optional<platform::Child> ended;
  {
    std::lock_guard lock(slot.mutex);
    ended.swap(slot.child);
  }
  return status;
}

// Reads what is left of a pipe without keeping it, so that the writer never blocks on it.
void drain(int fd) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is repeated. Zero, which means that every writer has closed
    // the pipe, or another error ends the loop.
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

// The stdout of yt-dlp, line by line: file lines, progress lines, and the rest for the log.
void read_stdout(int fd, const Sender<DownloadEvent>& events, std::vector<fs::path>& files) {
  platform::LineReader lines(fd);
  for (std::string raw; lines.next(raw);) {
    // Matched on the raw bytes, before any conversion: a path need not be valid UTF-8, and one
    // with replaced bytes would no longer name the file on disk.
    if (raw.size() >= kFileMarker.size() && raw.starts_with(kFileMarker)) {
      // The path as yt-dlp wrote its bytes; the log shows it as text.
      const std::string_view path = trim(std::string_view(raw).substr(kFileMarker.size()));
      send_log(events, fmt::format("Saved {}", utf8_lossy(path)));
      files.emplace_back(std::string(path));
      continue;
    }
    std::string line = utf8_lossy(raw);
    if (auto stage = parse_progress(line)) {
      send_stage(events, *stage);
    } else {
      send_log(events, std::move(line));
    }
  }
}

}  // namespace

void DownloadJob::cancel() const {
  // The flag has to be set before the slot is looked at. The other way round, a cancel could find
  // the slot empty, the worker could then store the child and still read false, and yt-dlp would
  // run on.
  cancelled->exchange(true, std::memory_order_seq_cst);
  kill_stored(*child);
}

Result<DownloadJob> start(std::string link, bool video, fs::path download_folder,
                          fs::path tools_folder, Options options) {
  auto [tx, rx] = channel<DownloadEvent>();
  DownloadJob job{std::make_shared<Receiver<DownloadEvent>>(std::move(rx)),
                  std::make_shared<ChildSlot>(), std::make_shared<std::atomic<bool>>(false),
                  DownloadStage{DownloadStage::FetchingInfo{}}};
  try {
    // `std::thread` keeps its own copies of the arguments, so the references that `worker` takes
    // point into the thread's storage and not at locals of this function. The shared pointers let
    // the detached thread outlive the handle.
    std::thread(worker, std::move(link), video, std::move(download_folder), std::move(tools_folder),
                job.child, job.cancelled, std::move(tx), std::move(options))
        .detach();
  } catch (const std::system_error& e) {
    return Error::format("Could not start the download: {}", e.code().message());
  }
  return job;
}

void worker(const std::string& link, bool video, const fs::path& download_folder,
            const fs::path& tools_folder, const std::shared_ptr<ChildSlot>& slot,
            const std::shared_ptr<std::atomic<bool>>& cancel, const Sender<DownloadEvent>& events,
            const Options& options) {
  platform::set_thread_name("korvanta-download");
  try {
    Result<fs::path> result = Error("Download failed");
    // The inner handlers turn an exception into a result that can still be sent. The outer one
    // covers the sending, since an exception that left the thread's function would end the whole
    // program.
    try {
      result = run(link, video, download_folder, tools_folder, *slot, *cancel, events, options);
    } catch (const std::exception& e) {
      result = Error::format("Download failed: {}", e.what());
    } catch (...) {
      result = Error("Download failed: unknown error");
    }
    // After a cancel nothing is sent, whatever `run` gave back, even a finished file.
    if (cancel->load()) return;
    if (result) {
      (void)events.send(DownloadEvent{DownloadEvent::Done{std::move(*result)}});
    } else {
      (void)events.send(DownloadEvent{DownloadEvent::Failed{result.error().message()}});
    }
  } catch (...) {
    // Nothing is left to report with: the final send itself failed.
  }
}

Result<fs::path> run(const std::string& link, bool video, const fs::path& download_folder,
                     const fs::path& tools_folder, ChildSlot& slot, const std::atomic<bool>& cancel,
                     const Sender<DownloadEvent>& events, const Options& options) {
  const tools::ProgressFn setting_up = [&](float f) {
    send_stage(events, DownloadStage{DownloadStage::SettingUp{f}});
  };
  // During the setup the slot is still empty and a kill would find nothing, so this flag is how a
  // cancel can reach the tools' installation.
  const tools::CancelFn cancelled = [&] { return cancel.load(); };
  const tools::DownloadTools tools =
      KORVANTA_TRY(tools::ensure_yt_dlp(tools_folder, setting_up, cancelled, options.sources));
  std::optional<fs::path> ffmpeg;
  if (video) {
    ffmpeg =
        KORVANTA_TRY(tools::ensure_ffmpeg(tools_folder, setting_up, cancelled, options.sources));
  }
  send_stage(events, DownloadStage{DownloadStage::FetchingInfo{}});

  // A folder that already exists is no error here.
  std::error_code ec;
  fs::create_directories(download_folder, ec);
  if (ec) return Error::format("Could not create {}: {}", download_folder.string(), ec.message());
  send_log(events, fmt::format("Running yt-dlp (formats {}) into {}", selector(video),
                               download_folder.string()));

  platform::Command command;
  command.program = tools.yt_dlp;
  command.args = yt_dlp_args(link, video, tools, ffmpeg, download_folder);
  command.out = platform::Output::Pipe;
  command.err = platform::Output::Pipe;
  auto spawned = platform::Child::spawn(command);
  if (!spawned) return Error::format("Could not start yt-dlp: {}", spawned.error().message());
  // Both pipe ends are taken out before the child moves into the slot, so reading them never needs
  // the mutex.
  platform::Fd out = spawned->take_stdout();
  platform::Fd err = spawned->take_stderr();
  if (options.before_store) options.before_store();
  {
    std::lock_guard lock(slot.mutex);
    slot.child = std::move(*spawned);
  }
  // Read after the store: a cancel that came first has set the flag, one that comes later finds
  // the child in the slot.
  if (cancel.load()) kill_stored(slot);

  std::vector<std::string> errors;
  std::thread reader;
  try {
    // `events` is copied into the thread, but `errors` is captured by reference: it must neither
    // be read nor go out of scope before the join.
    reader = std::thread([&errors, pipe = std::move(err), events]() mutable {
      errors = read_stderr(std::move(pipe), events);
    });
  } catch (const std::system_error& e) {
    // yt-dlp is already running here, so it is killed and waited for before returning. The wait
    // also empties the slot, so a later cancel finds nothing to kill.
    kill_stored(slot);
    (void)wait_stored(slot);
    return Error::format("Could not start yt-dlp: {}", e.code().message());
  }

  std::vector<fs::path> files;
  try {
    read_stdout(out.get(), events, files);
  } catch (...) {
    // Nothing may outlive the run: end yt-dlp, let the reader see the end of its pipe, reap.
    kill_stored(slot);
    drain(out.get());
    out.reset();
    // The join has to come before the rethrow, because destroying a `std::thread` that is still
    // joinable terminates the program.
    reader.join();
    (void)wait_stored(slot);
    throw;
  }
  out.reset();
  // From here on `errors` is complete and belongs to this thread alone.
  reader.join();
  const Result<platform::ExitStatus> status = wait_stored(slot);

  // Tested before the outcome, because the status of a killed yt-dlp would otherwise be worded as
  // a failed download.
  if (cancel.load()) return Error("cancelled");

  std::error_code file_ec;
  // The order of the tests matters: `files.back()` needs a non-empty list, and `status` may be
  // dereferenced only once it is known to hold a value. A reported path alone is not enough;
  // yt-dlp must also have exited with success.
  if (files.empty() || !status || !status->success() ||
      !fs::is_regular_file(files.back(), file_ec) || !inside(files.back(), download_folder)) {
    return Error(failure(errors, status, video));
  }
  const fs::path& file = files.back();
  // A video, or audio that came as MP3, is returned as yt-dlp wrote it; only M4A audio goes on to
  // the conversion.
  if (video || !is_m4a(file)) return file;

  send_stage(events, DownloadStage{DownloadStage::Converting{}});
  send_log(events, "Converting the AAC audio to WAV…");
  const fs::path wav = with_extension(file, "wav");
  bool first = true;
  auto converted = audio::transcode::decode_to_wav(file, wav, [&](float f) {
    if (first && options.converting) options.converting();
    first = false;
    send_stage(events, DownloadStage{DownloadStage::Converting{f}});
  });
  if (!converted) {
    return Error::format("Could not convert the download to WAV: {}", converted.error().message());
  }
  // A cancel during the conversion keeps what yt-dlp wrote, as a failure does.
  if (cancel.load()) return Error("cancelled");
  ::unlink(file.c_str());
  // The result of removing the M4A is not looked at: if it stays behind, the WAV is still the
  // finished download.
  return wav;
}

std::vector<std::string> read_stderr(platform::Fd pipe, const Sender<DownloadEvent>& events) {
  std::vector<std::string> errors;
  try {
    platform::LineReader lines(pipe.get());
    for (std::string raw; lines.next(raw);) {
      std::string line = utf8_lossy(raw);
      if (auto stage = parse_progress(line)) {
        send_stage(events, *stage);
        continue;
      }
      if (line.size() >= kErrorPrefix.size() && line.starts_with(kErrorPrefix)) {
        // Kept without the prefix for `failure` to join into its message, while the whole line
        // still goes to the log below.
        errors.emplace_back(trim(std::string_view(line).substr(kErrorPrefix.size())));
      }
      send_log(events, std::move(line));
    }
  } catch (...) {
    // Out of memory: keep the texts so far and read on unread, so that yt-dlp never blocks.
    drain(pipe.get());
  }
  pipe.reset();
  return errors;
}

std::optional<DownloadStage> parse_progress(std::string_view line) {
  if (line.size() < kProgressMarker.size() || !line.starts_with(kProgressMarker)) {
    return std::nullopt;
  }
  const std::vector<std::string_view> tokens = split_white(line.substr(kProgressMarker.size()));
  const DownloadStage unknown{DownloadStage::Downloading{}};
  if (tokens.empty()) return unknown;
  // yt-dlp reports this for each stream it fetches, so a video made of two streams can go from
  // Converting back to Downloading.
  if (tokens[0] == "finished") return DownloadStage{DownloadStage::Converting{}};
  if (tokens.size() < 3) return unknown;
  // The estimate stands in only for a total that does not parse; a total of 0 stays 0.
  double total = 0;
  // The fourth field is read only when the third fails: "downloading 512 NA 2048" takes 2048 as
  // its total. With neither usable the stage carries no fraction.
  if (!parse_double(tokens[2], total) && (tokens.size() < 4 || !parse_double(tokens[3], total))) {
    return unknown;
  }
  double downloaded = 0;
  // Written as a negation so that a NaN total is refused as well, which `total <= 0` would let
  // through; it also keeps zero out of the division.
  if (!(total > 0) || !parse_double(tokens[1], downloaded)) return unknown;
  // 512 of 2048 gives 0.25. An estimate can be too low: 3000 of 2048 gives about 1.46, which is
  // clamped to 1.
  const double fraction = downloaded / total;
  if (std::isnan(fraction)) return unknown;  // infinite over infinite
  // Clamped before the narrowing, which would overflow a float beyond its range.
  return DownloadStage{
      DownloadStage::Downloading{static_cast<float>(std::clamp(fraction, 0.0, 1.0))}};
}

fs::path folder() {
  return platform::music_folder().value_or(fs::path(".")) / "Korvanta" / "Downloads";
}

}  // namespace korvanta::download

namespace korvanta::state {

void App::finish_download(download::DownloadPhase phase) const {
  // With no panel there is nothing to finish. The test also makes it valid to dereference `s`
  // inside the update.
  if (!download_state.peek()) return;
  download_state.update([&](std::optional<download::DownloadState>& s) {
    // A failure opens the log, and so does a cancel, which ends as Failed; Done leaves it as it
    // was. The kind is read before `phase` is moved from.
    if (std::holds_alternative<download::DownloadPhase::Failed>(phase.value)) s->show_log = true;
    s->phase = std::move(phase);
  });
}

void App::open_url_dialog() const {
  // While a job is held the dialog is not opened.
  if (download.peek()) return;
  url_dialog.set(std::string());
}

void App::start_download(std::string_view link, bool video) const {
  const std::string_view trimmed = trim(link);
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) {
    error.set("That doesn't look like a link (it should start with https://)");
    return;
  }
  download::DownloadState panel;
  panel.lines.push_back(
      fmt::format("Downloading the {} of {}", video ? "video" : "audio", trimmed));
  // The panel has to be in place before the job starts: `finish_download` does nothing without
  // one, and the message of a failed start would be lost.
  download_state.set(std::move(panel));
  auto job = download::start(std::string(trimmed), video, download::folder(), tools::dir());
  if (!job) {
    finish_download(
        download::DownloadPhase{download::DownloadPhase::Failed{job.error().message()}});
    return;
  }
  // The worker may have sent events by now; they wait in the channel until `poll_download` takes
  // them.
  download.set(std::move(*job));
}

void App::cancel_download() const {
  if (download.peek()) {
    download.peek()->cancel();
    // The handle can go at once, as the worker holds its own shares of the slot and the flag and
    // still waits for the killed process.
    download.set(std::nullopt);
  }
  finish_download(download::DownloadPhase{download::DownloadPhase::Failed{"Download cancelled"}});
}

void App::poll_download() const {
  using download::DownloadEvent;
  // One event at a time while a job runs; Done and Failed end the job and the poll, so events
  // queued after them are dropped with its channel.
  while (auto event = next_event(download)) {
    if (auto* s = std::get_if<DownloadEvent::Stage>(&event->payload)) {
      // An unchanged stage causes no write to `download`, so repeated progress lines with the same
      // fraction cost no update.
      if (s->stage != download.peek()->stage) {
        download.update([&](std::optional<download::DownloadJob>& j) { j->stage = s->stage; });
      }
    } else if (auto* l = std::get_if<DownloadEvent::Log>(&event->payload)) {
      if (!download_state.peek()) continue;  // no panel: the line has nowhere to go
      // Room is made before the new line goes in: at 300 lines the oldest is dropped and the count
      // is 300 again afterwards.
      download_state.update([&](std::optional<download::DownloadState>& d) {
        while (d->lines.size() >= download::DownloadState::kMaxLines) d->lines.pop_front();
        d->lines.push_back(std::move(l->line));
      });
    } else if (auto* done = std::get_if<DownloadEvent::Done>(&event->payload)) {
      // The job is let go before the file is opened, so `open` runs with no download held.
      download.set(std::nullopt);
      finish_download({download::DownloadPhase::Done{file_name_text(done->path)}});
      open(done->path);
      return;
    } else {
      // Stage, Log and Done are ruled out above, so the payload is Failed and the `std::get` below
      // finds it.
      download.set(std::nullopt);
      finish_download({download::DownloadPhase::Failed{
          std::get<DownloadEvent::Failed>(event->payload).message}});
      return;
    }
  }
}

}  // namespace korvanta::state
