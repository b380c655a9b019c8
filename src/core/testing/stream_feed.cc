#include "core/testing/stream_feed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace avalanche::testing {
namespace {

// A reader that goes away makes the writes fail instead of ending the
// process; the signal stays with the writing thread, which then ends.
void BlockBrokenPipeSignal() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

bool WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool WriteZeros(int fd, int64_t count) {
  constexpr int64_t kChunk = int64_t{1} << 20;
  const std::string zeros(static_cast<size_t>(kChunk), '\0');
  for (; count > 0; count -= kChunk) {
    const auto part = static_cast<size_t>(std::min(count, kChunk));
    if (!WriteAllTo(fd, std::string_view(zeros).substr(0, part))) return false;
  }
  return true;
}

}  // namespace

StreamFeed::StreamFeed(std::string bytes) : bytes_(std::move(bytes)) {
  StartPipe();
}

StreamFeed::StreamFeed(Zeros zeros) : zero_count_(zeros.count) {
  StartPipe();
}

void StreamFeed::StartPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end_ = ends[0];
  path_ = "/dev/fd/" + std::to_string(read_end_);
  const int write_end = ends[1];
  // A wider pipe only makes long feeds quicker.
  ::fcntl(write_end, F_SETPIPE_SZ, 1 << 20);
  writer_ = std::thread([this, write_end] {
    BlockBrokenPipeSignal();
    const bool written = WriteAllTo(write_end, bytes_) && WriteZeros(write_end, zero_count_);
    ::close(write_end);
    Done(written);
  });
}

StreamFeed::StreamFeed(std::string fifo_path, std::string bytes, std::chrono::milliseconds delay)
    : path_(std::move(fifo_path)), bytes_(std::move(bytes)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_);
  writer_ = std::thread([this, delay] {
    BlockBrokenPipeSignal();
    std::this_thread::sleep_for(delay);
    // Without a reader a non-blocking open fails (ENXIO): it is tried until
    // one comes, so that a reader that never comes leaves no thread waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (errno != ENXIO || ending_ || std::chrono::steady_clock::now() > deadline) {
        Done(false);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool written = WriteAllTo(fd, bytes_);
    ::close(fd);
    Done(written);
  });
}

StreamFeed::~StreamFeed() {
  ending_ = true;
  if (read_end_ >= 0) ::close(read_end_);
  if (writer_.joinable()) writer_.join();
}

void StreamFeed::Done(bool written) {
  const std::lock_guard lock(mutex_);
  done_ = true;
  written_ = written;
  writer_done_.notify_all();
}

bool StreamFeed::Finish(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A writer still blocked is left to the destructor, which ends it.
  return writer_done_.wait_for(lock, timeout, [this] { return done_; }) && written_;
}

}  // namespace avalanche::testing
