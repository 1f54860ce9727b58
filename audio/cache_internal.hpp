// The cache files' names and byte layout as functions of their own, which the cache builds on and
// the tests and the fuzz target check directly; not part of the cache's interface (cache.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "audio/cache.hpp"
#include "core/file.hpp"

namespace korvanta::audio::scan {

// SipHash-1-3 with both key halves 0.
uint64_t siphash13(std::span<const uint8_t> bytes);

// The hash a cache file is named after: SipHash-1-3 over the path's runs of bytes between "/"
// separators (separators, repeated ones, a trailing one and "." components after the first are
// not fed, so paths that compare equal hash alike), followed by a little-endian u64 that mixes
// the run lengths (each run: add its length, rotate right by 2).
uint64_t path_hash(const std::filesystem::path& path);

// The key and payload of an open cache file, read from its start. `accept` sees the key before
// the payload is read; answering false makes it a miss.
template <typename T>
std::optional<std::pair<CacheKey, T>> decode_cache(
    core::File& file, std::string_view magic, const std::function<bool(const CacheKey&)>& accept);

// The bytes of a cache file, as `write_cache` writes them (the key's path is not checked here).
template <typename T>
std::string encode_cache(std::string_view magic, const CacheKey& key, const T& payload);

}  // namespace korvanta::audio::scan
