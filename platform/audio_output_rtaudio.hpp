// The system's sound server as an `AudioOutput`, through RtAudio.
//
// RtAudio is always created for one API by name: PulseAudio first (PipeWire serves it too), and
// ALSA only when PulseAudio is not compiled in or finds no output device. Created without an API
// it probes JACK, PulseAudio and ALSA in turn and prints what each of them complains about. Its
// warnings are off, and ALSA's own error printing is silenced once the fallback is used, so that
// nothing of theirs reaches standard error.
//
// Streams use 1024-frame buffers, four of them: with PulseAudio these are paced at real time,
// while a buffer size of 0 (RtAudio's "smallest possible") makes its callback thread spin.
//
// When a running stream fails (the sound server went away), RtAudio keeps calling both callbacks
// in a tight loop, each write failing at once. The stream therefore reports the first error alone
// to the error callback, and its data callback then ends the stream instead of asking the player
// for more samples. A recovered ALSA underrun is not a failure and is not reported.
#pragma once

#include <memory>

#include "platform/audio_output.hpp"

namespace korvanta::platform {

std::shared_ptr<AudioOutput> rtaudio_output();

}  // namespace korvanta::platform
