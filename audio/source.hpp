// Decoding sources: every part of the audio engine reads decoded audio through `Source`.
//
// Frames are counted in the source's own sample rate from the first decoded sample, with no
// gapless trimming: encoder delay and padding of MP3 files and the priming samples of AAC are
// delivered like any other samples, so that MPEG frame i of an `Mp3Index` always covers the same
// sample frames; an indexed frame that the decoder rejects as damaged becomes silence of its
// length. Samples are interleaved 32-bit floats, full scale at 1; the floating-point decoders
// (MP3, AAC, Vorbis) can go beyond it, far beyond for damaged frames.
//
// Implementations here: `FileSource` decodes whatever FFmpeg can probe; `Mp3Source` decodes an
// MP3 file frame by frame from its `Mp3Index` and seeks to the exact sample frame.
//
// A source is owned by one thread at a time (it may be moved to another); nothing in it is
// shared or locked, except the read-only index. No operation prints anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/mp3index.hpp"
#include "core/error.hpp"
#include "core/file.hpp"

namespace korvanta::audio {

class Source {
 public:
  virtual ~Source() = default;
  // Channels of every frame that `read` delivers; at least 1.
  virtual unsigned channels() const = 0;
  // Frames per second.
  virtual uint32_t sample_rate() const = 0;
  // The next `read` delivers frames from `frame` on.
  virtual Result<void> seek(uint64_t frame) = 0;
  // Appends at least one whole frame of interleaved samples to `out` and answers true, or at
  // the end appends nothing and answers false (again on every later call). Never clears `out`.
  virtual Result<bool> read(std::vector<float>& out) = 0;
};

// A track's time base: a timestamp t means t * num / den seconds.
struct TimeBase {
  uint32_t num = 0;
  uint32_t den = 0;
  friend bool operator==(const TimeBase&, const TimeBase&) = default;
};

// What the container and codec say of the chosen track, each fact absent when unknown.
struct TrackParams {
  std::string codec;  // FFmpeg's short codec name ("mp3", "pcm_s24le", "aac"); may be empty
  uint32_t sample_rate = 0;
  std::optional<unsigned> channels;
  std::optional<uint64_t> frames;           // declared length in frames
  std::optional<uint32_t> bits_per_sample;  // stated by PCM and lossless codecs
  std::optional<TimeBase> time_base;
};

// A format reader: where a `TrackDecoder` gets its packets (FFmpeg's demuxer, or the frames of an
// `Mp3Index`). Defined in source.cpp.
class FormatReader;
struct DecoderState;

// The open format reader and codec decoder of one track, shared by the sources, the scan and the
// WAV conversion.
class TrackDecoder {
 public:
  // Opens and probes a file (the extension is the probe's hint) and chooses its first track with
  // a codec and a known sample rate. Every failure carries the context "opening {path}":
  // the system's error, "unsupported or corrupt audio file", "no audio track", "unsupported
  // codec".
  static Result<TrackDecoder> open(const std::filesystem::path& path);
  // Chooses the track and makes its decoder on an already open reader.
  static Result<TrackDecoder> for_reader(std::unique_ptr<FormatReader> reader);

  TrackDecoder(TrackDecoder&&) noexcept;
  TrackDecoder& operator=(TrackDecoder&&) noexcept;
  ~TrackDecoder();

  // As `Source::read`. Malformed packets are skipped silently.
  Result<bool> read(std::vector<float>& out);

  // Frames still to discard from the front of the output (set by a seek).
  uint64_t frames_to_drop() const;
  void set_frames_to_drop(uint64_t frames);
  // Bytes of every packet of the chosen track read so far.
  uint64_t packet_bytes() const;
  // The chosen track's id (its stream index).
  uint32_t track_id() const;
  const TrackParams& track() const;

  // Repositions the reader at or before timestamp `ts` of the chosen track and resets the codec.
  // Answers the timestamp actually reached.
  Result<int64_t> seek(int64_t ts);
  // Repositions the reader at byte `pos` of the file, which must start a packet of the chosen
  // track (a block of an ADPCM WAV), and resets the codec. The timestamps of the packets after it
  // are not to be trusted: the caller counts frames from the block it chose.
  Result<void> seek_to_byte(uint64_t pos);

 private:
  explicit TrackDecoder(std::unique_ptr<DecoderState> state);
  std::unique_ptr<DecoderState> s_;
};

// Any format FFmpeg probes, decoded through a `TrackDecoder`; seeks through the demuxer, except in
// IMA and MS ADPCM tracks (see `seek_blocks`).
class FileSource final : public Source {
 public:
  static Result<FileSource> open(const std::filesystem::path& path);

  unsigned channels() const override { return channels_; }
  uint32_t sample_rate() const override { return sample_rate_; }
  Result<void> seek(uint64_t frame) override;
  Result<bool> read(std::vector<float>& out) override { return decoder_.read(out); }

  TrackDecoder& decoder() { return decoder_; }
  const std::optional<TimeBase>& time_base() const { return time_base_; }

 private:
  // Where the blocks of an ADPCM track of a WAV file lie: `frames` frames in every `align` bytes
  // from byte `data_offset` on (the last block may be short).
  struct Blocks {
    uint64_t data_offset = 0;
    uint64_t data_len = 0;
    uint64_t align = 0;
    uint64_t frames = 0;
  };

  FileSource(TrackDecoder decoder, unsigned channels, uint32_t rate, std::optional<TimeBase> tb)
      : decoder_(std::move(decoder)), channels_(channels), sample_rate_(rate), time_base_(tb) {}
  // The blocks of an IMA or MS ADPCM track in a RIFF/WAVE file whose fmt chunk states as many
  // frames per block as FFmpeg's decoder makes of each block; nothing otherwise.
  static std::optional<Blocks> find_blocks(const std::filesystem::path& path, const TrackParams& p,
                                           unsigned channels);
  // FFmpeg places a seek in an ADPCM WAV by the header's byte rate, which is rounded or plainly
  // wrong; the block holding the frame is found from the data chunk instead, and decoding starts
  // at its first byte. Every block starts the decoder afresh, so the frames are those of a decode
  // from the start. Without known blocks the track is decoded from the start.
  Result<void> seek_blocks(uint64_t frame);

  TrackDecoder decoder_;
  unsigned channels_;
  uint32_t sample_rate_;
  std::optional<TimeBase> time_base_;
  bool block_coded_ = false;  // an IMA or MS ADPCM track: seeks go through `seek_blocks`
  std::optional<Blocks> blocks_;
};

// An MP3 file decoded from the frames its index located. A seek re-opens the stream a few MPEG
// frames before the target, early enough that the bit reservoir and the decoder's overlap are
// complete when the target frame is reached, and drops the frames before the target.
class Mp3Source final : public Source {
 public:
  // At its end until the first seek.
  Mp3Source(std::filesystem::path path, std::shared_ptr<const Mp3Index> index)
      : path_(std::move(path)), index_(std::move(index)) {}

  unsigned channels() const override { return index_->channels; }
  uint32_t sample_rate() const override { return index_->sample_rate; }
  Result<void> seek(uint64_t frame) override;
  Result<bool> read(std::vector<float>& out) override;

 private:
  std::filesystem::path path_;
  std::shared_ptr<const Mp3Index> index_;
  std::optional<TrackDecoder> decoder_;
};

// A byte range [start, start + len) of a file seen as a stream of its own whose byte 0 is the
// file's byte `start`. It reads and seeks, yet reports that it cannot seek.
class FileWindow {
 public:
  enum class Whence { Start, Current, End };

  FileWindow(core::File file, uint64_t start, uint64_t len)
      : file_(std::move(file)), start_(start), len_(len) {}

  // At most len - pos bytes; 0 at or past the end.
  Result<size_t> read(std::span<uint8_t> out);
  // A negative result fails with "seek before start" and leaves the position unchanged; a
  // position past len is allowed (reads there give 0 bytes). Answers the new position.
  Result<uint64_t> seek(int64_t offset, Whence whence);
  // Back to byte 0 of the window.
  Result<void> rewind();

  uint64_t len() const { return len_; }
  uint64_t pos() const { return pos_; }
  bool seekable() const { return false; }

 private:
  core::File file_;
  uint64_t start_;
  uint64_t len_;
  uint64_t pos_ = 0;
  bool positioned_ = false;  // whether the file's read position is start + pos
};

namespace source {

// With an index: an `Mp3Source` sought to frame 0 (whatever the file's extension). Without:
// `FileSource::open`.
Result<std::unique_ptr<Source>> open(const std::filesystem::path& path,
                                     std::shared_ptr<const Mp3Index> index = nullptr);

}  // namespace source

}  // namespace korvanta::audio
