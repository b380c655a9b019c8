// Bytes fed to a reader through a pipe or a FIFO by a thread of their own,
// as a writing process would feed them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace avalanche::testing {

class StreamFeed {
 public:
  // Through a pipe of its own: Path() is /dev/fd/N of the pipe's read end,
  // for a reader in this process. The bytes are written at once; the pipe
  // ends when they are all written.
  explicit StreamFeed(std::string bytes);

  // As the pipe above, with count zero bytes that are never held at once.
  struct Zeros {
    int64_t count;
  };
  explicit StreamFeed(Zeros zeros);

  // Through the FIFO at fifo_path, made here: after delay, as soon as a
  // reader has it open, it is opened for writing, which lets a reader waiting
  // in open go on. A reader that comes too late (after 20 seconds or the
  // feed's end) gets nothing.
  StreamFeed(std::string fifo_path, std::string bytes,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // Ends the feed: a reader that stopped reading gets no more.
  ~StreamFeed();
  StreamFeed(const StreamFeed&) = delete;
  StreamFeed& operator=(const StreamFeed&) = delete;

  const std::string& Path() const { return path_; }

  // Waits for the writer, for at most timeout; whether every byte was
  // written by then.
  bool Finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void StartPipe();
  void Done(bool written);

  std::string path_;
  std::string bytes_;
  int64_t zero_count_ = 0;  // written after bytes_
  int read_end_ = -1;       // the pipe's, held open until the end
  std::atomic<bool> ending_{false};
  std::mutex mutex_;
  std::condition_variable writer_done_;
  bool done_ = false;     // under mutex_
  bool written_ = false;  // under mutex_
  std::thread writer_;
};

}  // namespace avalanche::testing
