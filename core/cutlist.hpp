// The cut list: everything the user decides about the recordings of one folder, kept in that
// folder as "korvanta.cutlist.json" and rewritten whole on every save.
//
// The file is pretty-printed JSON (two-space indentation, LF, no LF at the end). Records are
// objects whose keys follow the field order; defaults that carry no information ("head" and
// "track" without title or drop flag, an empty "silences", "title" "", "drop" and "keep" false)
// are left out. Reading takes keys in any order, skips unknown keys, and also accepts each record
// as an array of its values in field order. Every reading error ends in " at line L column C".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/edit.hpp"
#include "core/error.hpp"
#include "core/export_settings.hpp"

namespace korvanta::core {

struct Cutlist {
  static constexpr std::string_view kFileName = "korvanta.cutlist.json";

  uint32_t version = 1;  // kept as read and written back; never compared
  ExportSettings export_;
  // Keyed by the recording's file name; std::string orders by the bytes of the UTF-8 text.
  std::map<std::string, RecordingEdit> recordings;

  friend bool operator==(const Cutlist&, const Cutlist&) = default;

  // Version 1, the default export settings, no recordings.
  static Cutlist default_() { return Cutlist{}; }

  // Reads "korvanta.cutlist.json" in `folder`. A missing file (or folder) gives the default cut
  // list and creates nothing; any other failure to read is the system's error text ("not a
  // regular file" for a FIFO or device, which is never waited on); a file that does not read as
  // a cut list gives the reader's message with its line and column.
  static Result<Cutlist> load(const std::filesystem::path& folder);

  // Writes the whole cut list to ".korvanta.cutlist.json.tmp" in `folder` from one buffer (past
  // the page cache when it is large: File::write_all_direct), flushes it to disk, renames it
  // over "korvanta.cutlist.json" and flushes the folder, so that a power cut cannot bring the old
  // file back. On a failure the old file stays as it was; a temporary
  // file cut short is removed, a complete one stays when only the rename failed. The error is
  // the system's text. Never creates the folder.
  Result<void> save(const std::filesystem::path& folder) const;
  // The same, with the text formatted into `text` in place of what it held. A caller that keeps
  // `text` from one save to the next saves a large cut list without writing it into fresh memory
  // each time, which can cost more than the formatting where memory is slow to come by.
  Result<void> save(const std::filesystem::path& folder, std::string& text) const;

  // The text of the file, and the reading of one (what load and save do in memory).
  static Result<Cutlist> parse(std::string_view text);
  std::string format() const;
  // The same text in place of what `text` held, in the storage it has.
  void format_into(std::string& text) const;
};

}  // namespace korvanta::core
