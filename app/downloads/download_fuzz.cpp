// Fuzzes the reading of yt-dlp's output: the line reader, fed through a descriptor in its 8 KiB
// reads, gives the same lines as a plain split at each line feed; and the stage of any line, as
// text or as raw bytes, is absent for lines without the progress marker, Converting without a
// fraction for the status "finished", and otherwise Downloading with no fraction or a finite one
// in [0, 1].
//
// Input: the output bytes.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/downloads/download.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "tests/support/fuzz_check.hpp"
#include "tests/support/memory_file.hpp"

namespace {

using korvanta::download::DownloadStage;
using korvanta::testing::check;

void check_stage(std::string_view line) {
  const auto stage = korvanta::download::parse_progress(line);
  if (!stage) {
    check(!line.starts_with(korvanta::download::kProgressMarker));
    return;
  }
  check(line.starts_with(korvanta::download::kProgressMarker));
  if (const auto* c = std::get_if<DownloadStage::Converting>(&stage->value)) {
    check(!c->fraction);
    return;
  }
  const auto* d = std::get_if<DownloadStage::Downloading>(&stage->value);
  check(d != nullptr);
  if (d->fraction) check(std::isfinite(*d->fraction) && *d->fraction >= 0 && *d->fraction <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int fd = korvanta::testing::memory_fd(data, size);
  if (fd < 0) return 0;
  lseek(fd, 0, SEEK_SET);
  std::vector<std::string> lines;
  korvanta::platform::LineReader reader(fd);
  for (std::string line; reader.next(line);) lines.push_back(line);
  close(fd);
  check(lines == korvanta::testing::plain_lines(bytes));
  for (const std::string& line : lines) {
    check_stage(line);
    check_stage(korvanta::utf8_lossy(line));
  }
  return 0;
}
