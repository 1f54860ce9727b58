// Callbacks that long work of the audio engine (scans, loudness analyses, renders) takes.
#pragma once

#include <functional>

namespace korvanta::audio {

// Receives the fraction of the work done, from 0 to 1. Called on the thread doing the work; the
// worker decides how often (the scan only when the fraction grew by at least 0.01).
using ProgressFn = std::function<void(float)>;

// Answers whether the work must stop now.
using CancelFn = std::function<bool()>;

}  // namespace korvanta::audio
