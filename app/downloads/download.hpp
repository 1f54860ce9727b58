// Downloads from web links: the running job that `App.download` follows, the messages of its
// threads, and what the download panel shows (`App.download_state`).
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/channel.hpp"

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
// (to wait for it). The worker that starts yt-dlp is not built yet, so the slot stays empty.
struct ChildSlot {
  struct Child {};
  std::mutex mutex;
  // --- protected by mutex
  std::optional<Child> child;
};

// The running job that `App.download` holds. Cheap to copy: copies share the event receiver
// (drained only on the user-interface thread, shared so that the tick drains it through a read of
// `App.download` that is not a write), the child slot and the cancel flag.
struct DownloadJob {
  std::shared_ptr<Receiver<DownloadEvent>> events;
  std::shared_ptr<ChildSlot> child;
  std::shared_ptr<std::atomic<bool>> cancel;           // set once, when the user cancels
  DownloadStage stage{DownloadStage::FetchingInfo{}};  // what the status row shows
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

}  // namespace korvanta::download
