// Downloads from web links: the running job that `App.download` follows, the messages of its
// threads, what the download panel shows (`App.download_state`), and the job itself.
//
// A job runs on a thread "korvanta-download" of its own: it installs or refreshes the tools
// (yt-dlp and deno, and ffmpeg for video), runs yt-dlp into the download folder, turns its output
// into stages and log lines, takes the last file yt-dlp reports as written, converts an M4A audio
// download to WAV, and ends with exactly one Done or Failed event, or with none after a cancel.
// It never touches the `App`.
//
// Threads: the user-interface thread starts the job, cancels it and drains its events; the worker
// reads yt-dlp's stdout, and one unnamed thread reads its stderr at the same time (yt-dlp blocks
// when a pipe it writes is full). Both send on the job's channel, so their Stage and Log events
// interleave in arrival order; Done or Failed comes after both readers have ended.
//
// yt-dlp runs in a process group of its own, so that a cancel also ends the ffmpeg and deno it
// started (they would otherwise keep its pipes open and the worker waiting). The link follows
// "--" on its command line, so it never reads as an option. A reported file is used (converted,
// removed, returned) only when it lies inside the download folder.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/downloads/tools.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "platform/process.hpp"

namespace korvanta::download {

// The stage a running job has reached. Two stages are equal when they are the same variant with
// equal fractions (float equality; two absent fractions are equal).
struct DownloadStage {
  struct SettingUp {  // yt-dlp, deno or ffmpeg are being installed
    float fraction = 0;
    friend bool operator==(const SettingUp&, const SettingUp&) = default;
  };
  struct FetchingInfo {  // the tools are ready and yt-dlp starts; the stage of a new job
    friend bool operator==(const FetchingInfo&, const FetchingInfo&) = default;
  };
  struct Downloading {
    std::optional<float> fraction;  // absent while the size is not known
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Converting {
    std::optional<float> fraction;
    friend bool operator==(const Converting&, const Converting&) = default;
  };

  std::variant<SettingUp, FetchingInfo, Downloading, Converting> value;
  friend bool operator==(const DownloadStage&, const DownloadStage&) = default;
};

// A message of the job's threads; Done or Failed comes once, last.
struct DownloadEvent {
  struct Stage {
    DownloadStage stage;
  };
  struct Log {
    std::string line;
  };
  struct Done {
    std::filesystem::path path;  // the downloaded file
  };
  struct Failed {
    std::string message;
  };
  std::variant<Stage, Log, Done, Failed> payload;
};

// The yt-dlp process of a job, shared by the job's handle (to kill it on cancel) and its worker
// (to wait for it). The worker stores the process before it reads the cancel flag, and `cancel`
// sets the flag before it looks here, so a cancel never misses a running yt-dlp. The worker alone
// stores and takes the process; it waits for it in place, without the mutex, so that a cancel
// can still kill it meanwhile.
struct ChildSlot {
  std::mutex mutex;
  // --- protected by mutex
  std::optional<platform::Child> child;
};

// The running job that `App.download` holds. Cheap to copy: copies share the event receiver
// (drained only on the user-interface thread, shared so that the tick drains it through a read of
// `App.download` that is not a write), the child slot and the cancel flag.
struct DownloadJob {
  std::shared_ptr<Receiver<DownloadEvent>> events;
  std::shared_ptr<ChildSlot> child;
  std::shared_ptr<std::atomic<bool>> cancelled;        // set once, by `cancel`
  DownloadStage stage{DownloadStage::FetchingInfo{}};  // what the status row shows

  // Sets the cancel flag, then kills yt-dlp's process group if it runs (it stays in the slot for
  // the worker to wait on). The worker then sends nothing more; its thread still runs to its end.
  // Any thread.
  void cancel() const;
};

struct DownloadPhase {
  struct Done {
    std::string file_name;  // of the downloaded file
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Running {
    friend bool operator==(const Running&, const Running&) = default;
  };

  std::variant<Done, Failed, Running> value;
  friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;
};

// What the download panel shows; it stays after the job ends.
struct DownloadState {
  static constexpr size_t kMaxLines = 300;

  DownloadPhase phase{DownloadPhase::Running{}};
  std::deque<std::string> lines;  // the log, oldest first, at most kMaxLines
  bool show_log = false;
  friend bool operator==(const DownloadState&, const DownloadState&) = default;
};

// What a job needs besides its inputs. The product uses the defaults; tests point `sources` at a
// loopback release host and pause the worker where no event marks the moment.
struct Options {
  tools::Sources sources;  // where missing tools are fetched from
  // Called on the worker after yt-dlp has started and before the slot holds it.
  std::function<void()> before_store;
  // Called once on the worker when the M4A-to-WAV conversion first reports progress.
  std::function<void()> converting;
};

// The format selectors handed to yt-dlp with "-f".
inline constexpr std::string_view kAudioFormats = "ba[ext=m4a]/ba[ext=mp3]";
inline constexpr std::string_view kVideoFormats =
    "bv*[ext=mp4][vcodec^=avc1][height<=1080]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc1][acodec^=mp4a]";

// The markers of the lines yt-dlp is told to print.
inline constexpr std::string_view kProgressMarker = "KORVANTA-PROGRESS";
inline constexpr std::string_view kFileMarker = "KORVANTA-FILE";

// Starts a job for the link (already trimmed), as video or audio, into `download_folder` with the
// tools of `tools_folder`, on a detached thread "korvanta-download". The job's stage is
// FetchingInfo. "Could not start the download: {}" when the thread cannot be started.
Result<DownloadJob> start(std::string link, bool video, std::filesystem::path download_folder,
                          std::filesystem::path tools_folder, Options options = {});

// The body of the worker thread: `run`, then Done or Failed unless the job was cancelled. Every
// exception is caught and ends the job as Failed.
void worker(const std::string& link, bool video, const std::filesystem::path& download_folder,
            const std::filesystem::path& tools_folder, const std::shared_ptr<ChildSlot>& slot,
            const std::shared_ptr<std::atomic<bool>>& cancel, const Sender<DownloadEvent>& events,
            const Options& options);

// The job's steps: the tools, then yt-dlp, then the conversion of an M4A audio file. Gives the
// final file, or the message of the failure ("cancelled" when the flag was set, never shown).
Result<std::filesystem::path> run(const std::string& link, bool video,
                                  const std::filesystem::path& download_folder,
                                  const std::filesystem::path& tools_folder, ChildSlot& slot,
                                  const std::atomic<bool>& cancel,
                                  const Sender<DownloadEvent>& events, const Options& options = {});

// Reads yt-dlp's stderr to its end: progress lines become Stage events, every other line a Log
// event (invalid UTF-8 replaced); gives the texts of its "ERROR:" lines, trimmed, in order.
// Closes the pipe.
std::vector<std::string> read_stderr(platform::Fd pipe, const Sender<DownloadEvent>& events);

// The stage of one line of yt-dlp's output, or none when it is not a progress line:
// "KORVANTA-PROGRESS" and then, split at white space, status, downloaded bytes, total bytes and
// estimated total bytes. "finished" gives Converting(None); otherwise Downloading with
// downloaded / total clamped to [0, 1] when both are known (the total falls back to the estimate
// only when it does not parse, and must be above 0), else Downloading(None).
std::optional<DownloadStage> parse_progress(std::string_view line);

// The download folder: the user's music folder, else the home folder, else "."; joined with
// "Korvanta/Downloads". Creates nothing (the job does).
std::filesystem::path folder();

}  // namespace korvanta::download
