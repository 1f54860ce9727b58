#include "platform/thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace korvanta::platform {

void set_thread_name(std::string_view name) {
  constexpr size_t kMaxBytes = 15;  // the kernel's limit, without the terminating NUL
  const std::string cut(name.substr(0, std::min(name.size(), kMaxBytes)));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace korvanta::platform
