// Playback control and the detail waveform's visible window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "app/state/app.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::state {

namespace {
// It wins over the recording's length: a 1-second recording still gets a 2-second span, which
// reaches past its end.
constexpr double kMinSpan = 2.0;    // seconds
constexpr double kMaxSpan = 600.0;  // seconds, unless the recording is shorter
constexpr double kPxPerChar = 7.2;
constexpr double kNamePadding = 150.0;
constexpr double kWidthWithoutRecordings = 294.0;

double rate_of(const audio::Scan& scan) { return static_cast<double>(scan.info.sample_rate); }

// The span of the view in frames at the recording's rate.
uint64_t span_frames(const audio::Scan& scan, double span) { return sat_u64(rate_of(scan) * span); }

void set_view(const App& app, WaveView v) { app.view.set_if_changed(v); }

}  // namespace

// A target past the end is clamped to the frame count itself, so the playhead can rest one frame
// beyond the last. Without a ready scan the length is unknown, and nothing is sent to the player.
void App::seek(uint64_t frame, bool centre) const {
  const audio::SharedScan scan = current_scan();
  if (!scan) return;
  const uint64_t p = std::min(frame, scan->info.frames);
  player.peek().seek(p);
  position.set_if_changed(p);
  keep_in_view(p, centre);
}

void App::keep_in_view(uint64_t frame, bool centre) const {
  const audio::SharedScan scan = current_scan();
  if (!scan) return;
  const WaveView v = view.peek();
  const uint64_t f = span_frames(*scan, v.span);
  // The window is half open: with a start of 0 and 20,000 frames, frame 20,000 is already outside.
  // The saturating sum keeps a start near the top of the range from wrapping to a small end.
  const bool visible = v.start <= frame && frame < sat_add(v.start, f);
  if (visible && !centre) return;
  const uint64_t lead = centre ? f / 2 : f / 10;
  // At 20,000 frames a jump to frame 50,000 leads by 2,000 and starts the view at 48,000. The
  // first operand is the last start that fills the view; it is 0 for a recording shorter than the
  // span.
  set_view(*this, {std::min(sat_sub(scan->info.frames, f), sat_sub(frame, lead)), v.span});
}

void App::step_playhead(double seconds) const {
  const audio::SharedScan scan = current_scan();
  if (!scan) return;
  // The distance is unsigned, so the sign is dropped here and picks the direction below.
  const uint64_t d = sat_u64(rate_of(*scan) * std::fabs(seconds));
  const uint64_t p = position.peek();
  seek(seconds < 0 ? sat_sub(p, d) : sat_add(p, d), false);
}

void App::toggle_play() const { player.peek().toggle(); }

void App::zoom(double factor) const {
  const audio::SharedScan scan = current_scan();
  if (!scan) return;
  const double r = rate_of(*scan);
  const uint64_t length = scan->info.frames;
  const WaveView v = view.peek();
  // fmin and fmax pass over a NaN (a damaged rate or a NaN factor), so the span stays in range.
  const double largest = std::fmax(kMinSpan, std::fmin(static_cast<double>(length) / r, kMaxSpan));
  // The order matters for NaN: fmax turns it into the smallest span first, where an inner fmin
  // would turn it into the largest.
  const double span = std::fmin(std::fmax(v.span * factor, kMinSpan), largest);
  const double start = static_cast<double>(v.start);
  const double window = v.span * r;
  const double pos = static_cast<double>(position.peek());
  const double anchor = start <= pos && pos < start + window ? pos : start + window * 0.5;
  // The anchor keeps its place relative to the window.
  const double first = std::fmax(anchor - (anchor - start) / window * span * r, 0.0);
  set_view(*this, {std::min(sat_sub(length, span_frames(*scan, span)), sat_u64(first)), span});
}

void App::scroll_view(int64_t delta) const {
  const audio::SharedScan scan = current_scan();
  if (!scan) return;
  const WaveView v = view.peek();
  const uint64_t last = sat_sub(scan->info.frames, span_frames(*scan, v.span));
  // The magnitude of a negative delta without negating INT64_MIN.
  const uint64_t moved = delta >= 0 ? sat_add(v.start, static_cast<uint64_t>(delta))
                                    : sat_sub(v.start, ~static_cast<uint64_t>(delta) + 1);
  set_view(*this, {std::min(moved, last), v.span});
}

void App::select_relative(int64_t step) const {
  const size_t n = recordings.peek().size();
  if (n == 0) return;
  const auto& sel = selected.peek();
  // Before the first recording without a selection; the sum saturates before the clamp.
  const int64_t from =
      sel ? static_cast<int64_t>(std::min<size_t>(*sel, std::numeric_limits<int64_t>::max())) : -1;
  int64_t to = 0;
  // Without a selection the sum starts from -1, so the lowest step overflows too; the sign of the
  // step tells which end was passed.
  if (__builtin_add_overflow(from, step, &to)) {
    to = step > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  // The empty list has returned above, so n - 1 cannot wrap.
  select(to <= 0 ? 0 : std::min(static_cast<size_t>(to), n - 1));
}

void App::toggle_preview_cuts() const { preview_cuts.set(!preview_cuts.peek()); }

void App::fit_sidebar() const {
  const auto& list = recordings.peek();
  size_t longest = 0;
  for (const auto& p : list) longest = std::max(longest, utf8_length(file_name_text(p)));
  set_sidebar_width(list.empty() ? kWidthWithoutRecordings
                                 : kPxPerChar * static_cast<double>(longest) + kNamePadding,
                    true);
}

void App::toggle_flag() const {
  const auto name = editable_name();
  if (!name) return;
  // at() below throws for a missing key, and a toggle makes no entry for a recording without one.
  if (cutlist.peek().recordings.count(*name) != 0) {
    cutlist.update([&](core::Cutlist& c) {
      // Done also becomes Flagged, and a second toggle gives InProgress, not the earlier status.
      core::Status& s = c.recordings.at(*name).status;
      s = s == core::Status::Flagged ? core::Status::InProgress : core::Status::Flagged;
    });
  }
  mark_dirty();
  save();
}

}  // namespace korvanta::state
