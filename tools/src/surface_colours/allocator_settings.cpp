/*
 * Sets glibc's mmap threshold to 32 MiB and its trim threshold to 64 MiB.
 */
#include "surface_colours/allocator_settings.h"

#include <malloc.h>

namespace huemark {

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace huemark
