// Names of threads, as debuggers, top and the kernel show them.
#pragma once

#include <string_view>

namespace korvanta::platform {

// Names the calling thread. Linux keeps at most 15 bytes of a name: a longer one is cut to its
// first 15 bytes ("korvanta-download" becomes "korvanta-downlo"), never refused.
void set_thread_name(std::string_view name);

}  // namespace korvanta::platform
