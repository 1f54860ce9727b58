// Makes thread starts fail for a while: as long as the object lives, a thread started without
// attributes of its own (std::thread, for one) asks for a stack larger than any address space, so
// its start fails, whatever stack limit the process runs under and whatever stacks of ended
// threads the C library keeps for reuse. The old default comes back at the end.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace korvanta::testing {

class NoNewThreads {
 public:
  NoNewThreads() {
    if (pthread_getattr_default_np(&old_) != 0) return;
    saved_ = true;
    pthread_attr_t huge;
    if (pthread_attr_init(&huge) != 0) return;
    ok_ = pthread_attr_setstacksize(&huge, size_t{1} << 62) == 0 &&
          pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    if (!saved_) return;
    pthread_setattr_default_np(&old_);
    pthread_attr_destroy(&old_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

  // Whether the huge default is in place.
  bool ok() const { return ok_; }

 private:
  pthread_attr_t old_{};
  bool saved_ = false;
  bool ok_ = false;
};

}  // namespace korvanta::testing
