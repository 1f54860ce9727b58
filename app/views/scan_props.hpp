// The props of the editor pane's children that draw the selected recording's analysis (the file
// facts, both waveforms, the transport, the review bar, the export bar and the track list).
#pragma once

#include "audio/scan.hpp"

namespace korvanta::views {

// Equal when both hold the same `Scan` object, never by its contents: a render of the pane leaves
// these children alone until the analysis itself is replaced, which happens once, when it becomes
// Ready.
struct ScanProps {
  audio::SharedScan scan;
  friend bool operator==(const ScanProps& a, const ScanProps& b) { return a.scan == b.scan; }
};

}  // namespace korvanta::views
