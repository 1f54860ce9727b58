# Script mode (cmake -P): writes a C++ source that holds the bytes of INPUT and defines
#   std::span<const unsigned char> NAMESPACE::SYMBOL()
# Called by korvanta_embed (korvanta.cmake) at build time, so that an edited file is embedded anew.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " _bytes "${_bytes}")
get_filename_component(_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${_name}; edit that file instead.
#include <cstddef>
#include <span>

namespace ${NAMESPACE} {

namespace {
const unsigned char kBytes[${_size} + 1] = {
  ${_bytes}0x00};
}  // namespace

std::span<const unsigned char> ${SYMBOL}() { return {kBytes, ${_size}}; }

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
