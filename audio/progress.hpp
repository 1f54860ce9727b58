// The callbacks that long work takes: the progress of the audio engine's scans, loudness
// analyses and renders, and the cancel check of the application's jobs built on them (the tool
// installs, the video exports, the export thread between its tracks). The engine's own work is
// not stopped once it runs: a job that runs always finishes and reports (the scan thread's queues
// change only what comes next).
#pragma once

#include <functional>

namespace korvanta::audio {

// Receives the fraction of the work done, from 0 to 1. Called on the thread doing the work; the
// worker decides how often (the scan only when the fraction grew by at least 0.01).
using ProgressFn = std::function<void(float)>;

// Answers whether the work must stop now; called on the thread doing the work.
using CancelFn = std::function<bool()>;

}  // namespace korvanta::audio
