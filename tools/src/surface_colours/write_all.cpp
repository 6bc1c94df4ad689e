/*
 * Writes the whole text with repeated ::write calls, resuming after short writes and retrying
 * calls cut by a signal.
 */
#include "surface_colours/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace huemark {

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write only the rest is sent again: 3 of 10 bytes written leaves 7 for the next
    // pass.
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

}  // namespace huemark
