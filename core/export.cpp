#include "core/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

  // Makes `name` unique and takes it: unchanged when no earlier name equals it, otherwise
  // "{name} ({k})" with the first k from `n` on that no earlier name equals. `name` must stay
  // where it is, unchanged, for as long as this lives.
  void take(std::string& name, uint64_t n) {
    const std::string* earlier = insert(name);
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
  const std::string* insert(const std::string& name) {
    const uint64_t hash = folded_hash(name);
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
  std::string replaced;
  if (std::all_of(text.begin(), text.end(), ascii)) {
    replaced = text;
    for (char& c : replaced)
      if (kReservedAscii[static_cast<unsigned char>(c)]) c = '_';
  } else {
    replaced.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      const char32_t c = utf8_next(text, i);
      utf8_append(replaced, reserved(c) ? U'_' : c);
    }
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
  std::vector<Track> kept = edit.tracks(frames);
  kept.erase(std::remove_if(kept.begin(), kept.end(), [](const Track& t) { return !t.kept(); }),
             kept.end());
  const uint64_t count = kept.size();
  const size_t width = std::max<size_t>(2, decimal_digits(count));

  // Reserved once, so that the names that `taken` holds stay where they are.
  std::vector<ExportItem> items;
  items.reserve(kept.size());
  TakenNames taken(kept.size());
  std::string padded, filled, spare;  // reused from track to track
  uint64_t n = 0;
  for (const Track& track : kept) {
    ++n;
    const fmt::format_int digits(n);
    const std::string_view number(digits.data(), digits.size());
    const std::string_view trimmed = trim(track.meta.title);
    std::string title =
        trimmed.empty() ? std::string("Track ").append(number) : std::string(trimmed);

    padded.assign(width > number.size() ? width - number.size() : 0, '0');
    padded += number;
    filled = settings.naming;
    replace_all(filled, "{nn}", padded, spare);
    replace_all(filled, "{n}", number, spare);
    replace_all(filled, "{title}", title, spare);
    replace_all(filled, "{source}", source, spare);
    // A name that an earlier one already has (ignoring ASCII case) gets the track number; should
    // that be taken too (a title may itself end in " (3)"), the next numbers are tried, so that no
    // file of the export replaces another.
    items.push_back({std::move(title), sanitize_file_name(filled), n, count, track.audio_start,
                     track.audio_end});
    taken.take(items.back().name, n);
  }
  return items;
}

}  // namespace korvanta::core::export_
