// Installs ffmpeg from a release host into a folder, as the first video export does on a system
// without an ffmpeg of its own: the checksum list, the archive streamed to disk with its digest
// computed on the way, the program unpacked and renamed into place. bench/tools.sh runs it beside curl, sha256sum and tar on the same file.
//
//   bench_tools HOST CA_FILE DIR   installs into DIR (which should not hold ffmpeg yet)
#include <cstdio>
#include <cstdlib>

#include "app/downloads/tools.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_tools HOST CA_FILE DIR\n");
    return 2;
  }
  // No ffmpeg on PATH, or the system's would be answered and nothing installed. No thread runs
  // yet, so nothing reads the environment meanwhile.
  setenv("PATH", "/nonexistent", 1);  // NOLINT(concurrency-mt-unsafe)
  korvanta::tools::Sources sources;
  sources.host = argv[1];
  sources.http.ca_file = argv[2];
  float last = 0;
  auto ffmpeg = korvanta::tools::ensure_ffmpeg(
      argv[3], [&](float x) { last = x; }, [] { return false; }, sources);
  if (!ffmpeg || last != 1.0f) {
    std::fprintf(stderr, "%s\n",
                 ffmpeg ? "progress did not reach 1" : ffmpeg.error().message().c_str());
    return 1;
  }
  return 0;
}
