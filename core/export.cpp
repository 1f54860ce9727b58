#include "core/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "core/text.hpp"

namespace korvanta::core::export_ {

namespace {

// Every occurrence of `from` in `text`, left to right and not overlapping, replaced by `to`.
// `spare` is working space that the caller keeps from call to call, so that filling in a
// template allocates nothing once the two texts have grown.
void replace_all(std::string& text, std::string_view from, std::string_view to,
                 std::string& spare) {
  size_t hit = text.find(from);
  if (hit == std::string::npos) return;
  spare.clear();
  size_t pos = 0;
  for (; hit != std::string::npos; hit = text.find(from, pos)) {
    spare.append(text, pos, hit - pos);
    spare.append(to);
    pos = hit + from.size();
  }
  spare.append(text, pos);
  text.swap(spare);
}

// Names are equal for the plan when they are equal once the letters A to Z are lower-cased
// (bytes beyond ASCII as they are): hashed in that form.
uint64_t folded_hash(std::string_view name) {
  uint64_t h = 14695981039346656037u;  // FNV-1a
  for (const char c : name) h = (h ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211u;
  h ^= h >> 32;  // the table below uses the low bits
  return h;
}
struct FoldedHash {
  size_t operator()(std::string_view name) const { return static_cast<size_t>(folded_hash(name)); }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return equal_ignoring_ascii_case(a, b);
  }
};

// The names of one plan so far, each found in constant time: an open-addressed table of the
// plan's own names, sized once for all of them (each item takes exactly one name).
class TakenNames {
 public:
  explicit TakenNames(size_t count) : slots_(std::bit_ceil(std::max<size_t>(8, 2 * count))) {}

  // The hash that `take` needs for `name`; the slot where its search begins is fetched into the
  // cache meanwhile, so that work done between the two hides the wait for memory (the table is
  // far larger than the cache, and each name lands at a random place in it).
  uint64_t prepare(const std::string& name) const {
    const uint64_t hash = folded_hash(name);
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    return hash;
  }

  // Makes `name` unique and takes it: unchanged when no earlier name equals it, otherwise
  // "{name} ({k})" with the first k from `n` on that no earlier name equals. `hash` is
  // `prepare(name)`. `name` must stay where it is, unchanged, for as long as this lives.
  void take(std::string& name, uint64_t hash, uint64_t n) {
    const std::string* earlier = insert(name, hash);
    if (!earlier) return;
    // Every number from an earlier search's start up to `next` is taken for this base, and names
    // are never given back, so a later search (with a larger n) may start at `next`: the plan
    // stays linear when titles already end in " (k)". The base is keyed by the earlier name,
    // which equals this one.
    uint64_t& next = next_[*earlier];
    const size_t base = name.size();
    for (uint64_t k = std::max(n, next);; ++k) {
      name.resize(base);
      fmt::format_to(std::back_inserter(name), " ({})", k);
      if (!insert(name)) {
        next = k + 1;
        return;
      }
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    const std::string* name = nullptr;  // null: free
  };

  // Stores `name` and gives null when no earlier name equals it; gives that name otherwise.
  const std::string* insert(const std::string& name) { return insert(name, folded_hash(name)); }
  const std::string* insert(const std::string& name, uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.name) {
        slot = {hash, &name};
        return nullptr;
      }
      if (slot.hash == hash && equal_ignoring_ascii_case(*slot.name, name)) return slot.name;
    }
  }

  std::vector<Slot> slots_;
  std::unordered_map<std::string_view, uint64_t, FoldedHash, FoldedEqual> next_;  // by base
};

// The naming template cut once at its "{nn}", "{n}" and "{title}" fields, so that filling it in
// for a track appends pieces instead of searching the text three times. The cuts are made in the
// order in which the fields are replaced: a field's value is digits or the title, so no field can
// appear across a cut, and each piece of text stays as the replacing would leave it. "{source}"
// is replaced afterwards in the filled text, as a title may hold that field itself.
class NamingTemplate {
 public:
  explicit NamingTemplate(std::string_view text) {
    pieces_.push_back({Field::text, text});
    cut("{nn}", Field::padded);
    cut("{n}", Field::number);
    cut("{title}", Field::title);
  }

  void fill(std::string& out, std::string_view padded, std::string_view number,
            std::string_view title) const {
    out.clear();
    for (const Piece& p : pieces_) {
      switch (p.field) {
        case Field::text:
          out += p.text;
          break;
        case Field::padded:
          out += padded;
          break;
        case Field::number:
          out += number;
          break;
        case Field::title:
          out += title;
          break;
      }
    }
  }

 private:
  enum class Field { text, padded, number, title };
  struct Piece {
    Field field;
    std::string_view text;  // of Field::text
  };

  // Every occurrence of `name` in the text pieces, left to right and not overlapping, becomes
  // `field`.
  void cut(std::string_view name, Field field) {
    std::vector<Piece> out;
    for (const Piece& p : pieces_) {
      if (p.field != Field::text) {
        out.push_back(p);
        continue;
      }
      std::string_view rest = p.text;
      for (size_t hit = rest.find(name); hit != std::string_view::npos; hit = rest.find(name)) {
        if (hit > 0) out.push_back({Field::text, rest.substr(0, hit)});
        out.push_back({field, {}});
        rest.remove_prefix(hit + name.size());
      }
      if (!rest.empty()) out.push_back({Field::text, rest});
    }
    pieces_ = std::move(out);
  }

  std::vector<Piece> pieces_;
};

constexpr bool reserved(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

// `reserved` of each ASCII character, for the byte loop of `sanitize_file_name`.
constexpr std::array<bool, 0x80> kReservedAscii = [] {
  std::array<bool, 0x80> table{};
  for (char32_t c = 0; c < table.size(); ++c) table[c] = reserved(c);
  return table;
}();

std::string_view trim_dots(std::string_view text) {
  const size_t first = text.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('.') - first + 1);
}

size_t decimal_digits(uint64_t v) {
  size_t digits = 1;
  while (v >= 10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  // ASCII, the common case, needs no decoding: one byte is one character.
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (std::all_of(text.begin(), text.end(), ascii)) {
    // The only white space of ASCII that is not a control character (which becomes "_") is the
    // space, and "_" is neither a space nor a full stop: the ends are trimmed on `text` itself,
    // and one character is one byte.
    size_t b = 0, e = text.size();
    const auto strip = [&](char c) {
      while (b < e && text[b] == c) ++b;
      while (e > b && text[e - 1] == c) --e;
    };
    strip(' ');
    strip('.');
    strip(' ');
    e = std::min(e, b + kMaxNameChars);
    std::string name(text.substr(b, e - b));
    for (char& c : name)
      if (kReservedAscii[static_cast<unsigned char>(c)]) c = '_';
    if (name.empty() || name == "." || name == "..") return "untitled";
    return name;
  }
  std::string replaced;
  replaced.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t c = utf8_next(text, i);
    utf8_append(replaced, reserved(c) ? U'_' : c);
  }
  const std::string_view core = trim(trim_dots(trim(replaced)));

  // The first 180 characters, fewer when they would take more than 200 bytes.
  size_t end = 0;
  for (size_t chars = 0; end < core.size() && chars < kMaxNameChars; ++chars) {
    size_t next = end;
    if (ascii(core[next]))
      ++next;
    else
      utf8_next(core, next);
    if (next > kMaxNameBytes) break;
    end = next;
  }
  const std::string_view name = core.substr(0, end);
  // "." and ".." (left by titles such as ". .. .") name folders, not files.
  if (name.empty() || name == "." || name == "..") return "untitled";
  const size_t start = static_cast<size_t>(name.data() - replaced.data());
  replaced.resize(start + name.size());
  replaced.erase(0, start);
  return replaced;
}

std::vector<ExportItem> plan(const RecordingEdit& edit, uint64_t frames, std::string_view source,
                             const ExportSettings& settings) {
  const std::vector<Track> tracks = edit.tracks(frames);
  const uint64_t count = static_cast<uint64_t>(
      std::count_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.kept(); }));
  const size_t width = std::max<size_t>(2, decimal_digits(count));
  const NamingTemplate naming(settings.naming);

  // Reserved once, so that the names that `taken` holds stay where they are.
  std::vector<ExportItem> items;
  items.reserve(count);
  TakenNames taken(count);
  std::string padded, filled, spare;  // reused from track to track
  std::optional<uint64_t> pending;    // the hash of the last name made, not yet taken
  uint64_t n = 0;
  for (const Track& track : tracks) {
    if (!track.kept()) continue;
    ++n;
    const fmt::format_int digits(n);
    const std::string_view number(digits.data(), digits.size());
    const std::string_view trimmed = trim(track.meta.title);
    std::string title =
        trimmed.empty() ? std::string("Track ").append(number) : std::string(trimmed);

    padded.assign(width > number.size() ? width - number.size() : 0, '0');
    padded += number;
    naming.fill(filled, padded, number, title);
    replace_all(filled, "{source}", source, spare);
    // A name that an earlier one already has (ignoring ASCII case) gets the track number; should
    // that be taken too (a title may itself end in " (3)"), the next numbers are tried, so that no
    // file of the export replaces another.
    items.push_back({std::move(title), sanitize_file_name(filled), n, count, track.audio_start,
                     track.audio_end});
    // Each name is taken once the next one is made, in the same order, while its slot is fetched.
    const uint64_t hash = taken.prepare(items.back().name);
    if (pending) taken.take(items[items.size() - 2].name, *pending, n - 1);
    pending = hash;
  }
  if (pending) taken.take(items.back().name, *pending, n);
  return items;
}

}  // namespace korvanta::core::export_
