#include "cli/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <initializer_list>

namespace avalanche::cli {

void HoldClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
#if defined(_WIN32)
    // A program started without a stream has an invalid handle (or none)
    // there.
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    const int held = ::_open("NUL", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
#else
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
#endif
    // The lowest free number is fd itself when the ones below it are open,
    // as they are by now.
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace avalanche::cli
