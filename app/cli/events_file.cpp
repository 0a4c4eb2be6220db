/*
 * Formats channel events as JSON lines and hands them through a queue to a writer thread, so the
 * caller never waits for the reader. open() starts the thread, write() appends finished lines to
 * the queue, run() takes the whole queue at once and writes it in small pieces, and finish()
 * drains, stops and joins. The mutex guards the queue, the flags and the failure text; the
 * sequence number and the last percentages are used outside it, so write() must not be called from
 * two threads at once. The first failure is kept and ends all further output.
 */
#include "events_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/strf.h"
#include "core/text.h"
#include "link/protocol.h"
#include "records/format.h"

namespace vx::cli {

namespace {

// Bounds each wait for a stalled descriptor, and with it how late the writer notices that it must
// stop.
constexpr int kPollMs = 100;
constexpr std::size_t kChunk = 4096;  // a pipe's page: a write of it never waits once poll said so

// A string as JSON: the texts are UTF-8, and bytes that are none are made visible
// (\xHH) as the records make them, so that every line parses.
std::string Text(std::string_view s) { return JsonString(records::ValidUtf8(std::string(s))); }
std::string OrNull(std::string_view s) { return s.empty() ? std::string("null") : Text(s); }
std::string NumberOrNull(const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : std::string("null"); }
std::string CodeOrNull(const std::optional<ResultCode>& code) {
  return code ? std::to_string(ToByte(*code)) : std::string("null");
}
std::string Hex4OrNull(const std::optional<uint16_t>& v) { return v ? Text(records::Hex4(*v)) : std::string("null"); }

}  // namespace

// Writes the keys shared by all kinds first, then those of the kind. Values that are not known
// appear as null instead of being left out, so a kind's keys stay the same from line to line.
std::string EventJson(const ChannelEvent& e, uint64_t seq, int64_t utcMs) {
  std::string out = "{\"schema\": " + std::to_string(kEventsSchema) + ", \"seq\": " + std::to_string(seq) +
                    ", \"time\": " + Text(records::IsoTime(utcMs)) + ", \"channel\": " + std::to_string(e.channel) +
                    ", \"kind\": " + Text(EventKindName(e.kind)) + ", \"port\": " + Text(e.port) +
                    ", \"command\": " + OrNull(e.command) + ", \"operation\": " + OrNull(OperationName(e.operation));
  // The value is inserted as it is: it must already be valid JSON, a number, null or a string
  // quoted by Text().
  auto add = [&out](const char* name, const std::string& value) { out += std::string(", \"") + name + "\": " + value; };
  auto image = [&] {
    add("image_crc", Hex4OrNull(e.imageCrc));
    add("image_sum", Hex4OrNull(e.imageSum));
  };
  switch (e.kind) {
    case EventKind::Found:
      add("programmer", Text(e.identity));
      break;
    case EventKind::Started:
      add("serial_number", NumberOrNull(e.serialNumber));
      image();
      break;
    case EventKind::Stage:
      add("code", CodeOrNull(e.code));
      add("serial_number", NumberOrNull(e.serialNumber));
      break;
    case EventKind::Progress:
      break;
    case EventKind::Ended:
      add("outcome", Text(EndingName(e.ending)));
      add("code", CodeOrNull(e.code));
      add("result_text", Text(e.resultText));
      add("serial_number", NumberOrNull(e.serialNumber));
      add("chip_id", OrNull(e.chipId));
      image();
      break;
    case EventKind::Report:
      add("stage", std::to_string(ToByte(e.stage)));
      // A report without an ending speaks of work still going on, so it has no outcome, code or
      // counts to give.
      if (e.ending != Ending::None) {
        add("outcome", Text(EndingName(e.ending)));
        add("code", CodeOrNull(e.code));
        add("result_text", Text(e.resultText));
        add("ok", std::to_string(e.ok));
        add("ng", std::to_string(e.ng));
        image();
      }
      break;
    case EventKind::HungUp:
    case EventKind::PortError:
      break;
    case EventKind::Noise:
      add("noise", Text(NoiseName(e.noise)));
      // What count means depends on the kind of noise, so it gets a different key for each.
      if (e.noise == NoiseKind::BadFrame) add("code", CodeOrNull(e.code));
      if (e.noise == NoiseKind::Quiet) add("frames_ignored", std::to_string(e.count));
      if (e.noise == NoiseKind::Dropped) add("bytes_dropped", std::to_string(e.count));
      break;
    case EventKind::NgAlarm:
      add("ng_in_a_row", std::to_string(e.count));
      add("ng_alarm", std::to_string(e.ngAlarm));
      break;
  }
  if (e.kind == EventKind::Progress || e.kind == EventKind::Report) {
    add("progress", std::to_string(e.progress));
    add("maximum", std::to_string(e.maximum));
    add("percent", std::to_string(BarPercent(e.progress, e.maximum)));
  }
  if (e.repeats) add("repeats", std::to_string(e.repeats));
  if (e.kind != EventKind::Progress) add("text", Text(e.text));
  return out + "}\n";
}

// Covers a caller that never called finish(): destroying a thread that is still joinable would
// terminate the process. After an earlier finish() this does nothing more.
EventsFile::~EventsFile() { finish(); }

// The thread starts only once there is a descriptor. When opening fails, fd_ stays negative, and
// write() and finish() return at once.
std::string EventsFile::open(const std::string& path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    ownFd_ = false;
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) return std::strerror(errno);
    ownFd_ = true;
  }
  thread_ = std::thread([this] { run(); });
  return "";
}

void EventsFile::write(const ChannelEvent& event, int64_t utcMs) {
  if (fd_ < 0) return;
  if (event.channel >= 1 && event.channel <= 4) {
    int& last = percent_[static_cast<std::size_t>(event.channel - 1)];
    // Forgets the last figure so that a new operation's first progress is written even if it
    // equals the one that ended the previous operation.
    if (event.kind == EventKind::Started) last = -1;
    if (event.kind == EventKind::Progress) {
      const int percent = BarPercent(event.progress, event.maximum);
      if (percent == last) return;
      last = percent;
    }
  }
  // Numbered after the percent filter, so a skipped progress event leaves no gap in the sequence.
  const std::string line = EventJson(event, ++seq_, utcMs);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_.empty()) return;
  // The limit is 8 MiB, and the shift by 20 turns it back into the 8 of the message. The line that
  // would pass the limit is dropped together with the whole queue.
  if (queued_.size() + line.size() > kEventsQueueLimit) {
    failure_ = strf("the reader takes the events too slowly: more than %zu MiB waited", kEventsQueueLimit >> 20);
    queued_.clear();
    return;
  }
  queued_ += line;
  wake_.notify_one();
}

// The lock is held except while a batch is being written. The thread leaves only when it is told
// to stop and the queue is empty.
void EventsFile::run() {
  std::string taking;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    if (queued_.empty()) break;  // stopped, nothing left
    taking.swap(queued_);
    // The swap put the batch written last back into the queue; without this clear it would be
    // written again.
    queued_.clear();
    // Set under the same lock that emptied the queue, so finish() cannot take an empty queue for
    // finished work.
    writing_ = true;
    lock.unlock();
    std::string why;
    std::size_t done = 0;
    while (done < taking.size() && why.empty()) {
      // Asked before every page, not only when poll times out: a reader that keeps
      // taking, only too slowly, would otherwise hold the end of the run for as long
      // as the queue lasts.
      {
        std::lock_guard<std::mutex> stopping(mutex_);
        if (stop_) {
          why = strf("the reader did not take the last events within %d s", kEventsDrainMs / 1000);
          break;
        }
      }
      // A write waits only once the descriptor has room for it (a pipe holds a page
      // free then), so that the end of the run can give up on a reader that stalls.
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kPollMs);
      if (ready < 0 && errno != EINTR) why = std::strerror(errno);
      if (ready <= 0) continue;
      // A write may take less than asked, so done advances by what was really written. A batch of
      // 10000 bytes goes out as 4096, 4096 and 1808 when each write is taken whole.
      const ssize_t n = ::write(fd_, taking.data() + done, std::min<std::size_t>(taking.size() - done, kChunk));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        why = std::strerror(n < 0 ? errno : EIO);
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    lock.lock();
    writing_ = false;
    // write() may have recorded an overflow in the meantime; the earlier reason stays. After any
    // failure the lines queued during the batch are dropped as well.
    if (!why.empty() && failure_.empty()) failure_ = why;
    if (!failure_.empty()) queued_.clear();
    drained_.notify_all();
  }
}

// The result of the timed wait is not needed. If all is written, the thread finds an empty queue
// and leaves; if not, it sees stop_ before its next piece and records the failure itself.
std::string EventsFile::finish() {
  if (fd_ < 0) return failure();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    drained_.wait_for(lock, std::chrono::milliseconds(kEventsDrainMs), [this] { return queued_.empty() && !writing_; });
    stop_ = true;
    wake_.notify_one();
  }
  // Joined outside the lock, because the thread needs the mutex to see stop_ and to leave.
  thread_.join();
  // Standard output is not ours to close. Closing can report a write error that came late, which
  // counts only if nothing failed before.
  if (ownFd_ && ::close(fd_) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) failure_ = std::strerror(errno);
  }
  // Makes a second finish() return the same answer and a later write() do nothing.
  fd_ = -1;
  return failure();
}

std::string EventsFile::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

}  // namespace vx::cli
