#include "base/hessock.h"

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/gallivor.h"
#include "base/time_helpers.h"
#include "tests/support/test_time.h"

namespace tavro {
namespace base {
namespace {

// A message of a uri and raw body bytes: frame size = 6 + body size.
struct blob_packet : packet {
  explicit blob_packet(uint16_t u, std::string b = std::string()) : packet(u), body(std::move(b)) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p.push(body.data(), body.size());
  }
  std::string body;
};

std::vector<uint8_t> frame_bytes(const packet& p) {
  packer pk;
  p.pack(pk);
  return pk.take_buffer();
}

struct received {
  uint16_t uri;
  std::string body;
};

// Collects frames and errors; optional actions while receiving.
struct collector : pipe_read_listener, pipe_write_listener {
  std::vector<received> frames;
  std::vector<int> read_errors;
  std::vector<int> write_errors;
  bool close_on_first = false;
  std::function<bool()> done;
  gallivor* loop = nullptr;

  bool on_receive_packet(hessock_reader* reader, unpacker& u, uint16_t uri) override {
    EXPECT_EQ(u.position(), 4u);
    const uint16_t again = u.pop_uint16();
    EXPECT_EQ(again, uri);
    frames.push_back({uri, std::string(reinterpret_cast<const char*>(u.buffer()) + 6,
                                       u.length() - 6)});
    if (close_on_first) reader->close();
    if (done && done()) loop->stop();
    return true;
  }
  bool on_error(hessock_reader*, int code) override {
    read_errors.push_back(code);
    if (done && done()) loop->stop();
    return true;
  }
  bool on_error(hessock_writer*, int code) override {
    write_errors.push_back(code);
    return true;
  }
};

struct pipe_pair {
  int fds[2] = {-1, -1};
  pipe_pair() { EXPECT_EQ(pipe(fds), 0); }
  ~pipe_pair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void close_end(int i) {
    close(fds[i]);
    fds[i] = -1;
  }
};

// Runs the loop until stopped or the deadline; each tick may do a step.
struct runner {
  gallivor& loop;
  uint64_t deadline;
  std::function<void()> tick;
  bool timed_out = false;
  runner(gallivor& l, uint64_t ms, std::function<void()> t = nullptr)
      : loop(l), deadline(tick_ms() + ms), tick(std::move(t)) {}
  void run() {
    timer_event* timer = loop.add_timer(5, [](int, void* ctx) {
      auto* self = static_cast<runner*>(ctx);
      if (self->tick) self->tick();
      if (tick_ms() > self->deadline) {
        self->timed_out = true;
        self->loop.stop();
      }
    }, this);
    loop.run();
    loop.remove_timer(timer);
  }
};

void write_all(int fd, const std::vector<uint8_t>& b) {
  ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

TEST(HessockReader, FrameInThreePiecesArrivesOnce) {
  gallivor loop;
  pipe_pair p;
  collector c;
  c.loop = &loop;
  c.done = [&] { return !c.frames.empty(); };
  hessock_reader reader(&loop, p.fds[0], &c);
  const std::vector<uint8_t> frame = frame_bytes(blob_packet(9, "hello world"));
  // Half the length field, then the rest of it with part of the body, then the remainder.
  const size_t cuts[] = {0, 2, 9, frame.size()};
  std::thread sender([&] {
    for (int step = 0; step < 3; ++step) {
      usleep(30 * 1000);
      const size_t n = cuts[step + 1] - cuts[step];
      EXPECT_EQ(write(p.fds[1], frame.data() + cuts[step], n), static_cast<ssize_t>(n));
    }
  });
  runner r(loop, 3000);
  r.run();
  sender.join();
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].uri, 9);
  EXPECT_EQ(c.frames[0].body, "hello world");
}

TEST(HessockReader, TwoFramesInOneReadInOrder) {
  gallivor loop;
  pipe_pair p;
  collector c;
  c.loop = &loop;
  c.done = [&] { return c.frames.size() == 2; };
  hessock_reader reader(&loop, p.fds[0], &c);
  std::vector<uint8_t> both = frame_bytes(blob_packet(1, "a"));  // 7 bytes: the smallest frame
  const std::vector<uint8_t> second = frame_bytes(blob_packet(2, "bb"));
  both.insert(both.end(), second.begin(), second.end());
  write_all(p.fds[1], both);
  runner r(loop, 3000);
  r.run();
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0].body, "a");
  EXPECT_EQ(c.frames[1].uri, 2);
  EXPECT_EQ(c.frames[1].body, "bb");
}

TEST(HessockReader, IllegalLengthIsFatalForTheReader) {
  const uint32_t lengths[] = {6, 6815745, 0xFFFFFFFFu};
  const std::vector<uint8_t> valid = frame_bytes(blob_packet(5, "after"));
  for (uint32_t len : lengths) {
    SCOPED_TRACE(len);
    gallivor loop;
    pipe_pair p;
    collector c;
    c.loop = &loop;
    std::atomic<bool> error_seen{false};
    c.done = [&] {
      if (!c.read_errors.empty()) error_seen = true;
      return false;
    };
    hessock_reader reader(&loop, p.fds[0], &c);
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &len, 4);
    bytes.insert(bytes.end(), valid.begin(), valid.end());
    write_all(p.fds[1], bytes);
    // After the error more bytes arrive: a reader that went on would read
    // them misframed (or deliver them).
    std::thread sender([&] {
      const uint64_t until = tick_ms() + 3000;
      while (!error_seen && tick_ms() < until) usleep(1000);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(write(p.fds[1], valid.data(), valid.size()), static_cast<ssize_t>(valid.size()));
      }
      usleep(50 * 1000);
      loop.stop();
    });
    runner r(loop, 5000);
    r.run();
    sender.join();
    EXPECT_EQ(c.read_errors, std::vector<int>{kIllegalPacketSize});
    EXPECT_TRUE(c.frames.empty());
    EXPECT_TRUE(reader.is_broken());
    ASSERT_NE(loop.find_watcher(p.fds[0]), nullptr);
    EXPECT_EQ(loop.find_watcher(p.fds[0])->read_callback, nullptr);  // no busy polling
    EXPECT_NE(loop.find_watcher(p.fds[0])->error_callback, nullptr);
  }
}

TEST(HessockReader, ClosedInsideTheCallbackStopsAndGoesAway) {
  gallivor loop;
  pipe_pair p;
  collector c;
  c.loop = &loop;
  c.close_on_first = true;
  new hessock_reader(&loop, p.fds[0], &c);  // deletes itself when closed in its callback
  std::vector<uint8_t> both = frame_bytes(blob_packet(1, "one"));
  const std::vector<uint8_t> second = frame_bytes(blob_packet(2, "two"));
  both.insert(both.end(), second.begin(), second.end());
  write_all(p.fds[1], both);
  c.done = [&] { return !c.frames.empty(); };
  runner r(loop, 3000);
  r.run();
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].body, "one");
  EXPECT_EQ(loop.find_watcher(p.fds[0]), nullptr);
}

TEST(HessockReader, HangupReachesTheListener) {
  gallivor loop;
  pipe_pair p;
  collector c;
  c.loop = &loop;
  c.done = [&] { return !c.read_errors.empty(); };
  hessock_reader reader(&loop, p.fds[0], &c);
  p.close_end(1);
  runner r(loop, 3000);
  r.run();
  ASSERT_FALSE(c.read_errors.empty());
  EXPECT_TRUE(c.read_errors[0] & POLLHUP);
}

long pipe_max_size() {
  std::ifstream in("/proc/sys/fs/pipe-max-size");
  long v = 0;
  in >> v;
  return v;
}

TEST(HessockWriter, PipeCapacityAndBufferAreOneMebibyte) {
  gallivor loop;
  pipe_pair p;
  collector c;
  hessock_writer writer(&loop, p.fds[1], &c);
  hessock_reader reader(&loop, p.fds[0], &c);
  EXPECT_EQ(writer.buffer_size(), 1048576u);
  EXPECT_EQ(reader.buffer_size(), 1048576u);
  if (pipe_max_size() >= 1048576) {
    EXPECT_EQ(fcntl(p.fds[1], F_GETPIPE_SZ), 1048576);
  }
  EXPECT_TRUE(fcntl(p.fds[1], F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(p.fds[0], F_GETFL) & O_NONBLOCK);
}

TEST(HessockWriter, QueuedFramesDrainInOrderThenTheWatcherIsDisarmed) {
  gallivor loop;
  pipe_pair p;
  collector c;
  c.loop = &loop;
  hessock_writer writer(&loop, p.fds[1], &c);
  EXPECT_EQ(loop.find_watcher(p.fds[1]), nullptr);  // nothing until a partial write
  const int kFrames = 40;
  int accepted_at_once = 0;
  for (int i = 0; i < kFrames; ++i) {
    std::string body(200000, static_cast<char>('A' + i % 26));
    body[0] = static_cast<char>(i);
    accepted_at_once += writer.write_packet(blob_packet(3, body)) ? 1 : 0;
  }
  EXPECT_LT(accepted_at_once, kFrames);
  EXPECT_GT(writer.pending_count(), 0u);
  ASSERT_NE(loop.find_watcher(p.fds[1]), nullptr);
  EXPECT_NE(loop.find_watcher(p.fds[1])->write_callback, nullptr);

  c.done = [&] { return c.frames.size() == static_cast<size_t>(kFrames); };
  hessock_reader reader(&loop, p.fds[0], &c);
  runner r(loop, 10000);
  r.run();
  ASSERT_EQ(c.frames.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(c.frames[i].body.size(), 200000u);
    EXPECT_EQ(c.frames[i].body[0], static_cast<char>(i));
    EXPECT_EQ(c.frames[i].body[1], static_cast<char>('A' + i % 26));
  }
  EXPECT_FALSE(writer.has_unwritten());
  ASSERT_NE(loop.find_watcher(p.fds[1]), nullptr);
  EXPECT_EQ(loop.find_watcher(p.fds[1])->write_callback, nullptr);
  EXPECT_NE(loop.find_watcher(p.fds[1])->error_callback, nullptr);
}

TEST(HessockWriter, LastFrameIsNotStrandedInTheBuffer) {
  gallivor loop;
  pipe_pair p;
  collector c;
  c.loop = &loop;
  hessock_writer writer(&loop, p.fds[1], &c);  // makes the descriptor non-blocking
  // Fill the pipe itself with whole frames (atomic 4096-byte writes).
  const std::vector<uint8_t> filler = frame_bytes(blob_packet(44, std::string(4090, 'f')));
  ASSERT_EQ(filler.size(), 4096u);
  size_t fillers = 0;
  while (write(p.fds[1], filler.data(), filler.size()) == 4096) ++fillers;
  ASSERT_GT(fillers, 0u);

  // Taken whole into the buffered pipe, but the pipe cannot take it yet.
  EXPECT_TRUE(writer.write_packet(blob_packet(1, "leave")));
  EXPECT_TRUE(writer.has_unwritten());
  ASSERT_NE(loop.find_watcher(p.fds[1]), nullptr);
  EXPECT_NE(loop.find_watcher(p.fds[1])->write_callback, nullptr);

  c.done = [&] { return !c.frames.empty() && c.frames.back().uri == 1; };
  hessock_reader reader(&loop, p.fds[0], &c);
  runner r(loop, 5000);
  r.run();
  EXPECT_FALSE(r.timed_out);
  ASSERT_EQ(c.frames.size(), fillers + 1);
  EXPECT_EQ(c.frames.back().body, "leave");
  EXPECT_FALSE(writer.has_unwritten());
}

// With nobody reading, the queue keeps within its bounds by dropping the
// oldest media frames; events are kept whatever the bounds say, and all
// that is kept arrives in order.
TEST(HessockWriter, QueueOverItsBoundsDropsTheOldestFramesOnly) {
  gallivor loop;
  pipe_pair p;
  collector c;
  c.loop = &loop;
  hessock_writer writer(&loop, p.fds[1], &c);
  write_policy policy;
  policy.max_queued_bytes = 1000000;
  policy.max_queued_count = 100;
  policy.droppable_uris = uint64_t{1} << 5;
  writer.set_policy(policy);
  // Fill the pipe and the buffered pipe until frames queue.

  while (writer.pending_count() == 0) {
    writer.write_packet(blob_packet(9, std::string(300000, 'f')));

  }
  const size_t queued_fill = writer.pending_count();
  // Frames of 300 kB (uri 5) between events (uri 2): four frames already
  // pass the byte bound.
  for (int i = 0; i < 10; ++i) {
    writer.write_packet(blob_packet(5, std::string(1, static_cast<char>(i)) +
                                           std::string(299999, 'v')));
    writer.write_packet(blob_packet(2, std::string(1, static_cast<char>(i))));
    EXPECT_LE(writer.queued_bytes(), policy.max_queued_bytes + 300000u * queued_fill);
  }
  EXPECT_GT(writer.dropped_count(), 0u);

  c.done = [&] { return !c.frames.empty() && c.frames.back().uri == 2 &&
                        c.frames.back().body == std::string(1, '\x09'); };
  hessock_reader reader(&loop, p.fds[0], &c);
  runner r(loop, 10000);
  r.run();
  ASSERT_FALSE(r.timed_out);
  std::vector<int> events, frames;
  for (const received& f : c.frames) {
    if (f.uri == 2) events.push_back(f.body[0]);
    if (f.uri == 5) frames.push_back(f.body[0]);
  }
  EXPECT_EQ(events, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), 9);  // the newest survive
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
  EXPECT_EQ(frames.size() + writer.dropped_count(), 10u);
  EXPECT_FALSE(writer.has_unwritten());

}

// A sign of life needs no queue: written when the writer is idle, dropped
// while anything else waits.
TEST(HessockWriter, IdleOnlyFramesAreWrittenOnlyWhenNothingWaits) {
  gallivor loop;
  pipe_pair p;
  collector c;
  hessock_writer writer(&loop, p.fds[1], &c);
  write_policy policy;
  policy.idle_only_uri = 100;
  writer.set_policy(policy);
  EXPECT_TRUE(writer.write_packet(blob_packet(100, "a")));
  while (writer.pending_count() == 0) writer.write_packet(blob_packet(9, std::string(300000, 'f')));
  const size_t queued = writer.pending_count();
  EXPECT_FALSE(writer.write_packet(blob_packet(100, "b")));
  EXPECT_EQ(writer.pending_count(), queued);
}

TEST(HessockWriter, WriteAfterTheReaderClosedReportsBrokenPipeOnce) {
  signal(SIGPIPE, SIG_IGN);
  gallivor loop;
  pipe_pair p;
  collector c;
  hessock_writer writer(&loop, p.fds[1], &c);
  p.close_end(0);
  EXPECT_FALSE(writer.write_packet(blob_packet(1, "x")));
  EXPECT_EQ(c.write_errors, std::vector<int>{kBrokenPipe});
  EXPECT_FALSE(writer.write_packet(blob_packet(1, "y")));
  EXPECT_EQ(c.write_errors.size(), 1u);
}

TEST(HessockWriter, OversizedFrameIsDroppedNotSent) {
  gallivor loop;
  pipe_pair p;
  collector c;
  hessock_writer writer(&loop, p.fds[1], &c);
  EXPECT_FALSE(writer.write_packet(blob_packet(1, std::string(kMaxPacketSize - 6 + 1, 'o'))));
  EXPECT_FALSE(writer.has_unwritten());
  char b;
  fcntl(p.fds[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(p.fds[0], &b, 1), -1);  // nothing was written
  EXPECT_TRUE(c.write_errors.empty());
}

// ---- two processes ----

constexpr uint16_t kStreamUri = 42;

std::vector<uint32_t> stream_sizes() {
  std::mt19937 rng(20240611);
  std::vector<uint32_t> sizes = {kMinPacketSize, kMaxPacketSize};
  std::uniform_int_distribution<uint32_t> small(kMinPacketSize, 2000);
  std::uniform_int_distribution<uint32_t> medium(2000, 300000);
  std::uniform_int_distribution<uint32_t> large(1000000, kMaxPacketSize);
  for (int i = 0; i < 150; ++i) {
    const uint32_t pick = rng() % 100;
    sizes.push_back(pick < 70 ? small(rng) : pick < 98 ? medium(rng) : large(rng));
  }
  std::shuffle(sizes.begin(), sizes.end(), rng);
  return sizes;
}

uint8_t stream_byte(size_t frame, size_t j) {
  return static_cast<uint8_t>(frame * 31 + j * 7 + (j >> 8));
}

std::string stream_body(size_t frame, uint32_t size) {
  std::string body(size - 6, '\0');
  for (size_t j = 0; j < body.size(); ++j) body[j] = static_cast<char>(stream_byte(frame, j));
  return body;
}

// The child's side: checks every frame against the shared sequence,
// reading slowly so the writer has to queue.
struct stream_checker : pipe_read_listener {
  std::vector<uint32_t> sizes;
  size_t next = 0;
  int faults = 0;
  gallivor* loop = nullptr;

  bool on_receive_packet(hessock_reader*, unpacker& u, uint16_t uri) override {
    if (next >= sizes.size() || uri != kStreamUri || u.length() != sizes[next]) {
      ++faults;
    } else {
      const uint8_t* body = u.buffer() + 6;
      for (size_t j = 0; j < u.length() - 6u; ++j) {
        if (body[j] != stream_byte(next, j)) {
          ++faults;
          break;
        }
      }
    }
    ++next;
    if (next % 8 == 0) usleep(2000);
    return true;
  }
  // The writer hung up. The loop calls the read callback after this one in
  // the same pass, for what the pipe still holds: stop once it has.
  bool on_error(hessock_reader*, int) override {
    if (!hung_up) loop->add_timer(0, [](int, void* l) { static_cast<gallivor*>(l)->stop(); }, loop);
    hung_up = true;
    return true;
  }
  bool hung_up = false;
};

TEST(HessockStream, RandomFramesBetweenTwoProcessesArriveWholeAndInOrder) {
  const std::vector<uint32_t> sizes = stream_sizes();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[1]);
    usleep(100 * 1000);  // start late: the writer's pipe fills first
    gallivor loop;
    stream_checker checker;
    checker.sizes = sizes;
    checker.loop = &loop;
    {
      hessock_reader reader(&loop, fds[0], &checker);
      loop.add_timer(test_support::scaled_ms(10000), [](int, void* l) { static_cast<gallivor*>(l)->stop(); },
                     &loop);
      loop.run();
    }
    if (checker.faults > 0) _exit(11);
    if (checker.next != sizes.size()) _exit(checker.hung_up ? 12 : 13);
    _exit(0);
  }
  close(fds[0]);
  gallivor loop;
  collector c;
  {
    hessock_writer writer(&loop, fds[1], &c);
    for (size_t i = 0; i < sizes.size(); ++i) {
      writer.write_packet(blob_packet(kStreamUri, stream_body(i, sizes[i])));
    }
    EXPECT_TRUE(writer.has_unwritten());
    runner r(loop, test_support::scaled_ms(20000), [&] {
      if (!writer.has_unwritten()) loop.stop();
    });
    r.run();
    EXPECT_FALSE(r.timed_out) << "waiting for the reader to take every frame: "
                              << test_support::ran_out("", 20000);
    EXPECT_TRUE(c.write_errors.empty());
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 11: a frame differed; 12: the writer hung up before the reader had every
  // frame; 13: the reader's wait for every frame ran out.
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 13 ? test_support::ran_out(
                                                                         "the reader's every frame", 10000)
                                                                   : "");
}

}  // namespace
}  // namespace base
}  // namespace tavro
