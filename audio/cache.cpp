// Layout of a cache file (no field names, no padding; integers and floats little-endian):
//
//   magic      8 ASCII bytes ("KORVIDX1" scans, "KORVLUD1" loudness maps)
//   key        path (text), size (u64), mtime_ns (u128)
//   payload    a Scan or a LoudnessMap
//
// text = u64 byte length + UTF-8 bytes; list = u64 count + elements; optional = byte 0 (absent)
// or byte 1 + value; a variant = u32 number + its fields.
//
// Scan: codec (text), sample_rate (u32), channels (u16), frames (u64), bytes (u64), bitrate
// (variant: 0 Cbr{kbps}, 1 Vbr{min, avg, max}, 2 Pcm{bits, kbps}, 3 Unknown, 4 Estimated{kbps},
// all u32), mp3 (optional index: offsets (list of u64), samples_per_frame (u32), sample_rate
// (u32), channels (u16), min_kbps, max_kbps, avg_kbps (u32), end (u64)), peaks (list of five
// levels, each a list of (i16 min, i16 max)), loudness block (u64), loudness db (list of f32).
//
// LoudnessMap: hop (u64), block_energy (list of f32), peak (list of f32).
#include "audio/cache.hpp"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>
#include <vector>

#include "audio/cache_internal.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"

namespace korvanta::audio {

namespace {

// The reader's buffer for the small fields (magic, key, rates, counts): 8 KiB holds the whole
// head of a cache file, so it comes in one read.
constexpr size_t kBuffer = 8192;
// The bytes of list elements read at a time: a 2-hour scan's lists (some megabytes) take a few
// reads, and the staging buffer never grows beyond 1 MiB.
constexpr uint64_t kRun = 1 << 20;

std::string display(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

// --- Reading ----------------------------------------------------------------------------------

// Little-endian numbers at a position of a byte run.
template <typename T>
T le(const uint8_t* p) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
  }
  return v;
}
float le_f32(const uint8_t* p) { return std::bit_cast<float>(le<uint32_t>(p)); }
std::pair<int16_t, int16_t> le_pair(const uint8_t* p) {
  return {static_cast<int16_t>(le<uint16_t>(p)), static_cast<int16_t>(le<uint16_t>(p + 2))};
}

// Reads a cache file through an 8 KiB buffer. Every read fails once the data runs out, and
// lengths and counts are checked against the bytes the file still holds before anything is
// reserved for them.
class Reader {
 public:
  Reader(core::File& file, uint64_t size) : file_(file), left_(size) {}

  bool bytes(void* out, size_t n) {
    if (n > left_) return false;
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (pos_ == buf_.size() && n >= kBuffer) {
        // A long run goes straight to its place; the buffer is for the small fields.
        auto got = file_.read({dst, n});
        if (!got || *got == 0) return false;
        dst += *got;
        n -= *got;
        left_ -= *got;
        continue;
      }
      if (pos_ == buf_.size()) {
        buf_.resize(kBuffer);
        auto got = file_.read(buf_);
        if (!got || *got == 0) return false;
        buf_.resize(*got);
        pos_ = 0;
      }
      const size_t take = std::min(n, buf_.size() - pos_);
      std::memcpy(dst, buf_.data() + pos_, take);
      pos_ += take;
      dst += take;
      n -= take;
      left_ -= take;
    }
    return true;
  }

  // A little-endian number (an int16_t in two's complement).
  template <typename T>
  bool num(T& out) {
    uint8_t raw[sizeof(T)];
    if (!bytes(raw, sizeof raw)) return false;
    if constexpr (std::is_same_v<T, int16_t>) {
      out = static_cast<int16_t>(le<uint16_t>(raw));
    } else {
      out = le<T>(raw);
    }
    return true;
  }

  // A list count whose elements of at least `min_size` bytes each fit in what is left.
  bool count(uint64_t& n, uint64_t min_size) {
    if (!num(n)) return false;
    return min_size == 0 || n <= left_ / min_size;
  }

  bool text(std::string& out) {
    uint64_t n;
    if (!count(n, 1)) return false;
    out.resize(static_cast<size_t>(n));
    return bytes(out.data(), out.size()) && utf8_valid(out);
  }

  // A list of numbers of `size` bytes each, decoded with `decode` from runs of at most 1 MiB.
  // The list is reserved whole: the count was checked against the bytes the file still holds,
  // so no count makes it larger than the file, and one allocation of the final size keeps a
  // hit from faulting in every step of a growing list.
  template <typename T, typename Decode>
  bool list(std::vector<T>& out, size_t size, Decode decode) {
    uint64_t n;
    if (!count(n, size)) return false;
    out.clear();
    const size_t per_run = kRun / size;
    out.reserve(static_cast<size_t>(n));
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, per_run));
      raw_.resize(k * size);
      if (!bytes(raw_.data(), raw_.size())) return false;
      const size_t base = out.size();
      out.resize(base + k);
      for (size_t i = 0; i < k; ++i) out[base + i] = decode(raw_.data() + i * size);
      n -= k;
    }
    return true;
  }

 private:
  core::File& file_;
  uint64_t left_;  // bytes of the file not yet consumed
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  std::vector<uint8_t> raw_;  // one run of list elements
};

bool read_key(Reader& r, CacheKey& key) {
  return r.text(key.path) && r.num(key.size) && r.num(key.mtime_ns);
}

bool read_payload(Reader& r, Bitrate& b) {
  uint32_t kind;
  if (!r.num(kind)) return false;
  uint32_t a = 0, m = 0, c = 0;
  switch (kind) {
    case 0:
      if (!r.num(a)) return false;
      b = Bitrate::cbr(a);
      return true;
    case 1:
      if (!r.num(a) || !r.num(m) || !r.num(c)) return false;
      b = Bitrate::vbr(a, m, c);
      return true;
    case 2:
      if (!r.num(a) || !r.num(m)) return false;
      b = Bitrate::pcm(a, m);
      return true;
    case 3:
      b = Bitrate::unknown();
      return true;
    case 4:
      if (!r.num(a)) return false;
      b = Bitrate::estimated(a);
      return true;
    default:
      return false;
  }
}

bool read_payload(Reader& r, Mp3Index& x) {
  return r.list(x.offsets, 8, le<uint64_t>) && r.num(x.samples_per_frame) && r.num(x.sample_rate) &&
         r.num(x.channels) && r.num(x.min_kbps) && r.num(x.max_kbps) && r.num(x.avg_kbps) &&
         r.num(x.end);
}

bool read_payload(Reader& r, Scan& s) {
  SourceInfo& i = s.info;
  if (!r.text(i.codec) || !r.num(i.sample_rate) || !r.num(i.channels) || !r.num(i.frames) ||
      !r.num(i.bytes) || !read_payload(r, i.bitrate)) {
    return false;
  }
  uint8_t has_mp3;
  if (!r.num(has_mp3) || has_mp3 > 1) return false;
  if (has_mp3) {
    if (!read_payload(r, s.mp3.emplace())) return false;
  }
  // A pyramid has its five levels, or it is not one of ours.
  uint64_t levels;
  if (!r.num(levels) || levels != PeakPyramid::kLevels) return false;
  for (auto& level : s.peaks.levels) {
    if (!r.list(level, 4, le_pair)) return false;
  }
  return r.num(s.loudness.block) && r.list(s.loudness.db, 4, le_f32);
}

bool read_payload(Reader& r, core::LoudnessMap& m) {
  return r.num(m.hop) && r.list(m.block_energy, 4, le_f32) && r.list(m.peak, 4, le_f32);
}

// --- Writing ----------------------------------------------------------------------------------

// Encodes into a byte sink. The first failed write is kept; later writes do nothing.
class Writer {
 public:
  explicit Writer(core::ByteWriter& out) : out_(out) {}

  void bytes(const void* p, size_t n) {
    if (!failed_) failed_ = !(result_ = out_.write({static_cast<const uint8_t*>(p), n}));
  }

  template <typename T>
  void num(T v) {
    uint8_t raw[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) raw[i] = static_cast<uint8_t>(v >> (8 * i));
    bytes(raw, sizeof raw);
  }

  void f32(float v) { num(std::bit_cast<uint32_t>(v)); }

  void text(std::string_view s) {
    num(uint64_t{s.size()});
    bytes(s.data(), s.size());
  }

  template <typename T, typename WriteOne>
  void list(const std::vector<T>& v, WriteOne write_one) {
    num(uint64_t{v.size()});
    for (const T& e : v) write_one(e);
  }

  // Success, or the first failed write.
  Result<void> result() && { return std::move(result_); }

 private:
  core::ByteWriter& out_;
  Result<void> result_;
  bool failed_ = false;
};

// The bytes of a file kept in memory.
class StringWriter final : public core::ByteWriter {
 public:
  Result<void> write(std::span<const uint8_t> b) override {
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    return ok();
  }
  std::string bytes;
};

void write_key(Writer& w, const CacheKey& key) {
  w.text(key.path);
  w.num(key.size);
  w.num(key.mtime_ns);
}

void write_payload(Writer& w, const Bitrate& b) {
  w.num(static_cast<uint32_t>(b.kind));
  switch (b.kind) {
    case Bitrate::Kind::Cbr:
    case Bitrate::Kind::Estimated:
      w.num(b.kbps);
      break;
    case Bitrate::Kind::Vbr:
      w.num(b.min);
      w.num(b.kbps);
      w.num(b.max);
      break;
    case Bitrate::Kind::Pcm:
      w.num(b.bits);
      w.num(b.kbps);
      break;
    case Bitrate::Kind::Unknown:
      break;
  }
}

void write_payload(Writer& w, const Scan& s) {
  const SourceInfo& i = s.info;
  w.text(i.codec);
  w.num(i.sample_rate);
  w.num(i.channels);
  w.num(i.frames);
  w.num(i.bytes);
  write_payload(w, i.bitrate);
  w.num(uint8_t{s.mp3.has_value()});
  if (s.mp3) {
    const Mp3Index& x = *s.mp3;
    w.list(x.offsets, [&](uint64_t v) { w.num(v); });
    w.num(x.samples_per_frame);
    w.num(x.sample_rate);
    w.num(x.channels);
    w.num(x.min_kbps);
    w.num(x.max_kbps);
    w.num(x.avg_kbps);
    w.num(x.end);
  }
  w.num(uint64_t{PeakPyramid::kLevels});
  for (const auto& level : s.peaks.levels) {
    w.list(level, [&](const std::pair<int16_t, int16_t>& p) {
      w.num(p.first);
      w.num(p.second);
    });
  }
  w.num(s.loudness.block);
  w.list(s.loudness.db, [&](float v) { w.f32(v); });
}

void write_payload(Writer& w, const core::LoudnessMap& m) {
  w.num(m.hop);
  w.list(m.block_energy, [&](float v) { w.f32(v); });
  w.list(m.peak, [&](float v) { w.f32(v); });
}

template <typename T>
void encode(Writer& w, std::string_view magic, const CacheKey& key, const T& payload) {
  w.bytes(magic.data(), magic.size());
  write_key(w, key);
  write_payload(w, payload);
}

// A temporary name that no other writer of this process or another one uses at the same time.
std::filesystem::path temp_path_for(const std::filesystem::path& file) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = file;
  tmp += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
  return tmp;
}

std::string naming(std::string_view what, const std::filesystem::path& p) {
  return fmt::format("{} {}", what, display(p));
}

}  // namespace

// --- CacheKey ---------------------------------------------------------------------------------

namespace {

// The identity of the file that `path` leads to, with "reading {path}" over the system's error.
Result<core::FileIdentity> identity_of_recording(const std::filesystem::path& path) {
  auto id = core::identity_followed(path);
  if (!id) return Error(id.error()).context(naming("reading", path));
  return *id;
}

}  // namespace

Result<CacheKey> CacheKey::of(const std::filesystem::path& path) {
  return of(path, KORVANTA_TRY(identity_of_recording(path)));
}

CacheKey CacheKey::of(const std::filesystem::path& path, const core::FileIdentity& file) {
  CacheKey key;
  key.path = path.native();
  key.size = file.size;
  if (file.modified.sec >= 0) {
    key.mtime_ns = static_cast<uint128>(file.modified.sec) * 1'000'000'000u +
                   static_cast<uint128>(file.modified.nsec);
  }
  return key;
}

bool CacheKey::matches(const CacheKey& other) const {
  return size == other.size && mtime_ns == other.mtime_ns &&
         path_equal(std::filesystem::path(path), std::filesystem::path(other.path));
}

namespace scan {

// --- Names ------------------------------------------------------------------------------------

uint64_t siphash13(std::span<const uint8_t> bytes) {
  uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull;
  uint64_t v2 = 0x6c7967656e657261ull, v3 = 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
    v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
  };
  auto word = [&](const uint8_t* p, size_t n) {
    uint64_t m = 0;
    for (size_t i = 0; i < n; ++i) m |= uint64_t{p[i]} << (8 * i);
    return m;
  };
  const size_t whole = bytes.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    const uint64_t m = word(bytes.data() + i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  const uint64_t last =
      (uint64_t{bytes.size()} << 56) | word(bytes.data() + whole, bytes.size() - whole);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t path_hash(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string stream;
  uint64_t mix = 0;
  auto feed = [&](size_t begin, size_t end) {
    stream.append(s, begin, end - begin);
    mix = std::rotr(mix + (end - begin), 2);
  };
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '/') continue;
    if (i > start) feed(start, i);
    start = i + 1;
    // A "." component after a separator is not part of the path's identity.
    if (start < s.size() && s[start] == '.' && (start + 1 == s.size() || s[start + 1] == '/')) {
      ++start;
    }
  }
  if (start < s.size()) feed(start, s.size());
  for (size_t i = 0; i < 8; ++i) stream.push_back(static_cast<char>(mix >> (8 * i)));
  return siphash13({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
}

std::optional<std::filesystem::path> cache_dir() {
  if (auto data = platform::local_data_folder()) return *data / "korvanta";
  return std::nullopt;
}

std::optional<std::filesystem::path> cache_path(const std::filesystem::path& path,
                                                std::string_view ext) {
  auto dir = cache_dir();
  if (!dir) return std::nullopt;
  return *dir / fmt::format("{:016x}.{}", path_hash(path), ext);
}

// --- Reading and writing ----------------------------------------------------------------------

template <typename T>
std::optional<std::pair<CacheKey, T>> decode_cache(
    core::File& file, std::string_view magic, const std::function<bool(const CacheKey&)>& accept) {
  auto size = file.size();
  if (!size || !file.seek(0)) return std::nullopt;
  Reader r(file, *size);
  std::string head(magic.size(), '\0');
  if (!r.bytes(head.data(), head.size()) || head != magic) return std::nullopt;
  std::pair<CacheKey, T> out;
  if (!read_key(r, out.first) || !accept(out.first)) return std::nullopt;
  if (!read_payload(r, out.second)) return std::nullopt;
  return out;
}

template <typename T>
std::string encode_cache(std::string_view magic, const CacheKey& key, const T& payload) {
  StringWriter out;
  Writer w(out);
  encode(w, magic, key, payload);
  return std::move(out.bytes);
}

template <typename T>
std::optional<T> read_cache(const std::filesystem::path& path, std::string_view ext,
                            std::string_view magic, const CacheKey& key) {
  auto file_path = cache_path(path, ext);
  if (!file_path) return std::nullopt;
  auto file = core::File::open(*file_path);
  if (!file) return std::nullopt;
  auto entry = decode_cache<T>(*file, magic, [&](const CacheKey& k) { return k.matches(key); });
  if (!entry) return std::nullopt;
  return std::move(entry->second);
}

template <typename T>
Result<void> write_cache(const std::filesystem::path& path, std::string_view ext,
                         std::string_view magic, const CacheKey& key, const T& payload) {
  auto file_path = cache_path(path, ext);
  if (!file_path) return Error("no cache dir");
  if (!utf8_valid(key.path)) return Error("path contains invalid UTF-8 characters");

  const std::filesystem::path dir = file_path->parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return system_error(naming("creating", dir), ec.value());

  // A reader sees the old entry or the new one, never a part: a failure removes the temporary
  // file, and the cache is best-effort, so nothing is forced to disk.
  const std::filesystem::path tmp = temp_path_for(*file_path);
  return core::replace_file(
      *file_path, tmp,
      [&](core::BufferedWriter& out) {
        Writer w(out);
        encode(w, magic, key, payload);
        return std::move(w).result();
      },
      core::Durability::none, core::KeepTemp::never,
      {naming("creating", tmp), naming("writing", tmp), naming("renaming to", *file_path)});
}

template <typename T>
Result<T> load_or_compute(const std::filesystem::path& path, std::string_view ext,
                          std::string_view magic, std::string_view what,
                          const std::function<Result<T>()>& make) {
  const core::FileIdentity file = KORVANTA_TRY(identity_of_recording(path));
  const CacheKey key = CacheKey::of(path, file);
  std::optional<T> value = read_cache<T>(path, ext, magic, key);
  if (!value) {
    value = KORVANTA_TRY(make());
    if (auto written = write_cache(path, ext, magic, key, *value); !written) {
      fmt::print(stderr, "korvanta: could not cache {} for {}: {}\n", what, display(path),
                 written.error().message());
    }
  }
  // A scan says which state of the file it describes, so that its users can tell a file that
  // was replaced since.
  if constexpr (std::is_same_v<T, Scan>) value->file = file;
  return std::move(*value);
}

Result<Scan> load_or_scan(const std::filesystem::path& path, const ProgressFn& progress) {
  return load_or_compute<Scan>(path, kScanExt, kScanMagic, "scan",
                               [&]() { return scan_file(path, progress); });
}

Result<bool> unchanged(const std::filesystem::path& path, const Scan& scan) {
  if (!scan.file) return true;
  return core::same_file(*scan.file, KORVANTA_TRY(identity_of_recording(path)));
}

void forget_cached(const std::filesystem::path& path) {
  for (const std::string_view ext : {kScanExt, kLoudnessExt}) {
    // unlink, not remove: a folder that stands at the name is no entry of ours.
    if (const auto file = cache_path(path, ext)) ::unlink(file->c_str());
  }
}

// The two payloads the caches hold (`T` names a type in declarations: no parentheses).
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KORVANTA_CACHE_PAYLOAD(T)                                                         \
  template std::optional<std::pair<CacheKey, T>> decode_cache<T>(                         \
      core::File&, std::string_view, const std::function<bool(const CacheKey&)>&);        \
  template std::string encode_cache<T>(std::string_view, const CacheKey&, const T&);      \
  template std::optional<T> read_cache<T>(const std::filesystem::path&, std::string_view, \
                                          std::string_view, const CacheKey&);             \
  template Result<void> write_cache<T>(const std::filesystem::path&, std::string_view,    \
                                       std::string_view, const CacheKey&, const T&);      \
  template Result<T> load_or_compute<T>(const std::filesystem::path&, std::string_view,   \
                                        std::string_view, std::string_view,               \
                                        const std::function<Result<T>()>&);
KORVANTA_CACHE_PAYLOAD(Scan)
KORVANTA_CACHE_PAYLOAD(core::LoudnessMap)
#undef KORVANTA_CACHE_PAYLOAD
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace scan

}  // namespace korvanta::audio
