#include "platform/threads.hpp"

#include <pthread.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void SizeThreads(std::size_t stack_bytes) {
#if defined(__GLIBC__)
  // Threads that ask for no attributes of their own (as std::thread does) get these.
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    if (pthread_attr_setstacksize(&attributes, stack_bytes) == 0) {
      pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
  }
  mallopt(M_ARENA_MAX, 1);
#else
  (void)stack_bytes;
#endif
}

}  // namespace platform
