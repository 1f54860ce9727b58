// The download in the sidebar, below its head: `DownloadStatus`, the running job's stage with its
// progress bar and Cancel, and `DownloadLogPanel`, the downloader's output while the job runs and
// its result once it has ended, until the user closes it or starts another download.
#pragma once

#include "ui/node.hpp"

namespace korvanta::views {

// Nothing while `App.download` is absent; renders again when the job's stage changes.
ui::Node DownloadStatus();

// Nothing while `App.download_state` is absent. The log's lines read oldest to newest downwards,
// and the newest one shows at the bottom without scrolling.
ui::Node DownloadLogPanel();

}  // namespace korvanta::views
