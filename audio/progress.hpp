// The progress callback that long work of the audio engine (scans, loudness analyses, renders)
// takes. None of that work is stopped once it runs: a job that runs always finishes and reports
// (the scan thread's queues change only what comes next), and an export job checks for a
// cancel between its tracks.
#pragma once

#include <functional>

namespace korvanta::audio {

// Receives the fraction of the work done, from 0 to 1. Called on the thread doing the work; the
// worker decides how often (the scan only when the fraction grew by at least 0.01).
using ProgressFn = std::function<void(float)>;

}  // namespace korvanta::audio
