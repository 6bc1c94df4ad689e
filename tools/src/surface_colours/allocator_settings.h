#pragma once

namespace huemark {

// Makes the allocator keep freed memory for reuse. Every texture allocates and frees buffers
// of up to a few hundred KiB; by default glibc hands the freed top of the heap back to the
// kernel each time (and maps the larger buffers afresh), so the next one faults the same pages
// in again: tens of thousands of page faults in a run. Keeping them does not raise the peak,
// which is one batch's buffers either way.
void keep_freed_memory();

}  // namespace huemark
