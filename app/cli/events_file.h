// vexlonart-cli --events FILE: every channel event as one JSON object on a line of its
// own (JSON Lines, docs/events.md), appended to the file or written to standard output
// as it happens, so that a handler or the factory's system follows the run live.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/events.h"

namespace vx::cli {

inline constexpr int kEventsSchema = 1;
// What may wait for a reader that does not keep up before the file counts as failed.
inline constexpr std::size_t kEventsQueueLimit = 8u << 20;
// How long the end of the run waits for the events still queued to be written.
inline constexpr int kEventsDrainMs = 5000;

// The event's line, its end included: sequence number from 1 in the run, time of day in UTC.
std::string EventJson(const ChannelEvent& event, uint64_t seq, int64_t utcMs);

// Writes the lines on a thread of its own, so that a reader that stalls (a full pipe)
// never holds up the console's thread; the lines leave in order, in writes of at most
// a pipe's page.
class EventsFile {
 public:
  EventsFile() = default;
  EventsFile(const EventsFile&) = delete;
  EventsFile& operator=(const EventsFile&) = delete;
  ~EventsFile();

  // "-" is standard output; any other name is opened for appending (made when absent).
  // Returns "" or why it cannot be written.
  std::string open(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  // Queues the event's line. A progress event is written only when the bar's figure in
  // per cent has changed since the channel's last line.
  void write(const ChannelEvent& event, int64_t utcMs);
  // Waits (at most kEventsDrainMs) until every queued line is written, then closes.
  // Returns "" or the failure: a write the system refused, or a reader that did not
  // take the lines.
  std::string finish();
  // The first failure so far ("" while none); the lines after it are dropped.
  std::string failure() const;

 private:
  void run();

  int fd_ = -1;
  bool ownFd_ = false;
  uint64_t seq_ = 0;
  std::array<int, 4> percent_{-1, -1, -1, -1};  // the per cent last written, per channel

  mutable std::mutex mutex_;
  std::condition_variable wake_, drained_;
  std::string queued_;   // lines not yet taken by the thread
  bool writing_ = false;  // the thread holds lines it has not written yet
  bool stop_ = false;
  std::string failure_;
  std::thread thread_;
};

}  // namespace vx::cli
