// Sources for tests of code that reads decoded audio: `VectorSource` delivers samples held in
// memory, `chunk` frames per read, and can be told to fail; `decode_all` reads a source to its end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/source.hpp"

namespace korvanta::testing {

class VectorSource final : public audio::Source {
 public:
  VectorSource(std::vector<float> samples, unsigned channels, uint32_t rate, size_t chunk = 1000)
      : samples_(std::move(samples)), channels_(channels), rate_(rate), chunk_(chunk) {}

  unsigned channels() const override { return channels_; }
  uint32_t sample_rate() const override { return rate_; }
  Result<void> seek(uint64_t frame) override {
    pos_ = static_cast<size_t>(std::min<uint64_t>(frame, frames()));
    return ok();
  }
  Result<bool> read(std::vector<float>& out) override {
    if (fail_at_ && pos_ >= *fail_at_) return Error("read failed");
    if (pos_ >= frames()) return false;
    const size_t n = std::min(chunk_, frames() - pos_);
    out.insert(out.end(), samples_.begin() + static_cast<ptrdiff_t>(pos_ * channels_),
               samples_.begin() + static_cast<ptrdiff_t>((pos_ + n) * channels_));
    pos_ += n;
    return true;
  }

  size_t frames() const { return samples_.size() / channels_; }
  // Every read from this frame on fails.
  void fail_from(size_t frame) { fail_at_ = frame; }

 private:
  std::vector<float> samples_;
  unsigned channels_;
  uint32_t rate_;
  size_t chunk_;
  size_t pos_ = 0;
  std::optional<size_t> fail_at_;
};

// Every remaining sample of a source; a failed read fails the test and ends the list.
inline std::vector<float> decode_all(audio::Source& src) {
  std::vector<float> out;
  for (;;) {
    auto more = src.read(out);
    EXPECT_TRUE(more) << more.error().message();
    if (!more || !*more) return out;
  }
}

}  // namespace korvanta::testing
