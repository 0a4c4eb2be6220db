#include "records/writer.h"

#include <openssl/evp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>

#include "records/format.h"

namespace vx::records {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kForwardBatch = 500;
constexpr auto kFlushWait = std::chrono::seconds(20);
// While records come, the store thread looks for more every kPoll instead of being
// woken for each: waking a sleeping thread costs the engine's thread a system call and
// often its processor. After kPollSpan without a record it sleeps until woken.
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kPollSpan = std::chrono::seconds(2);

std::string Count(int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

}  // namespace

RecordWriter::RecordWriter(StoreLocation where, WriterSettings settings)
    : where_(std::move(where)),
      settings_(std::move(settings)),
      local_(where_.sqlitePath, SqliteStore::Access::Write),
      outbox_(where_.sqlitePath, SqliteStore::Access::Attach) {
  std::random_device seed;
  keys_.seed((static_cast<uint64_t>(seed()) << 32) ^ seed());
  queue_.reserve(64);
  if (where_.server) {
    server_ = std::make_unique<PgStore>(where_.url, where_.shown, where_.password, settings_.limits);
    abandonFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    server_->setAbandonFd(abandonFd_);
    notice("Records: PostgreSQL " + where_.shown + ", waiting in " + where_.sqlitePath + " while it does not answer",
           false);
  } else {
    notice("Records: SQLite " + where_.sqlitePath, false);
  }
  storeThread_ = std::thread([this] { runStore(); });
  if (server_) forwardThread_ = std::thread([this] { runForward(); });
}

RecordWriter::~RecordWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  forwardWake_.notify_all();
  if (abandonFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(abandonFd_, &one, sizeof one);
  }
  storeThread_.join();
  if (forwardThread_.joinable()) forwardThread_.join();
  if (abandonFd_ >= 0) ::close(abandonFd_);
}

void RecordWriter::submit(ChipRecord record) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(record));
    wake = storeSleeping_;
  }
  if (wake) wake_.notify_one();
}

std::vector<RecordNotice> RecordWriter::takeNotices() {
  std::vector<RecordNotice> out;
  if (!hasNotices_.load(std::memory_order_acquire)) return out;
  std::lock_guard<std::mutex> lock(mutex_);
  out.swap(notices_);
  hasNotices_.store(false, std::memory_order_release);
  return out;
}

void RecordWriter::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ticket = ++flushWanted_;
  wake_.notify_all();
  done_.wait_for(lock, kFlushWait, [&] { return localDone_ >= ticket; });
  if (!server_ || !localReady_) return;
  const uint64_t forwardTicket = ++forwardWanted_;
  forwardWake_.notify_all();
  done_.wait_for(lock, kFlushWait, [&] { return forwardDone_ >= forwardTicket; });
}

void RecordWriter::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ticket = ++flushWanted_;
  wake_.notify_all();
  done_.wait_for(lock, kFlushWait, [&] { return localDone_ >= ticket; });
  if (server_ && localReady_) {
    const uint64_t forwardTicket = ++forwardWanted_;
    forwardWake_.notify_all();
    done_.wait_for(lock, settings_.exitWait, [&] { return forwardDone_ >= forwardTicket; });
  }
  lock.unlock();
  if (const int64_t waiting = waiting_; server_ && waiting > 0)
    notice("Records: " + Count(waiting) + " wait in " + where_.sqlitePath + " for PostgreSQL " + where_.shown +
               "; the next run in this directory forwards them",
           true);
  // What is still in memory now is lost when the program ends.
  if (const std::size_t left = unwritten_)
    notice("Records: " + Count(static_cast<int64_t>(left)) + " could not be stored in " + where_.sqlitePath, true);
}

std::string RecordWriter::sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

void RecordWriter::notice(const std::string& text, bool failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back({Redacted(text, where_.password), failure});
    hasNotices_.store(true, std::memory_order_release);
  }
  if (failure) failed_ = true;
}

StoredRecord RecordWriter::stored(ChipRecord record) {
  StoredRecord s;
  char key[40];
  std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(keys_()),
                static_cast<unsigned long long>(keys_()));
  s.key = key;
  s.time = IsoTime(record.timeUtcMs);
  s.station = settings_.station;
  s.record = std::move(record);
  return s;
}

void RecordWriter::localFailed(const std::string& why) {
  if (!localFailing_) notice("Records: cannot store: " + why + "; the records wait in memory", true);
  localFailing_ = true;
  local_.close();
}

bool RecordWriter::openLocal() {
  std::string why = local_.open();
  // A server's forwarding position is set before this run's first record goes in, so
  // that every record of the run reaches it, also those that waited in memory.
  if (why.empty() && server_) why = local_.startForwarding(where_.shown);
  int64_t waiting = 0;
  if (why.empty() && server_) why = local_.waitingCount(where_.shown, waiting);
  if (!why.empty()) {
    localFailed(why);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!localReady_) waiting_ = waiting;
  localReady_ = true;
  forwardWake_.notify_all();
  return true;
}

std::size_t RecordWriter::writeLocal(std::vector<StoredRecord>& unwritten) {
  if (!local_.isOpen() && !openLocal()) return 0;
  if (unwritten.empty()) return 0;
  if (const std::string why = local_.insert(unwritten); !why.empty()) {
    localFailed(why);
    return 0;
  }
  const std::size_t n = unwritten.size();
  unwritten.clear();
  if (localFailing_) notice("Records: " + where_.sqlitePath + " stores again", false);
  localFailing_ = false;
  return n;
}

void RecordWriter::runStore() {
  std::vector<StoredRecord> unwritten;  // taken from the queue, not yet in the local file
  std::vector<ChipRecord> taken;
  taken.reserve(64);
  // The file is opened at once, so that one that cannot be is told at start-up.
  writeLocal(unwritten);
  auto lastRecord = Clock::now() - kPollSpan;
  auto retryAt = Clock::now() + settings_.retryDelay;
  std::unique_lock<std::mutex> lock(mutex_);
  firstOpenDone_ = true;
  done_.notify_all();
  for (;;) {
    while (queue_.empty() && !stop_ && flushWanted_ == localDone_) {
      const auto now = Clock::now();
      if (!unwritten.empty() || !local_.isOpen()) {
        if (now >= retryAt) break;
        wake_.wait_until(lock, retryAt);
      } else if (now - lastRecord < kPollSpan) {
        wake_.wait_for(lock, kPoll);
      } else {
        storeSleeping_ = true;
        wake_.wait(lock);
        storeSleeping_ = false;
      }
    }
    const uint64_t ticket = flushWanted_;
    const bool stopping = stop_;
    taken.swap(queue_);
    lock.unlock();

    if (!taken.empty()) lastRecord = Clock::now();
    for (ChipRecord& r : taken) unwritten.push_back(stored(std::move(r)));
    taken.clear();
    const std::size_t written = writeLocal(unwritten);
    if (!unwritten.empty() || !local_.isOpen()) retryAt = Clock::now() + settings_.retryDelay;
    unwritten_ = unwritten.size();

    lock.lock();
    if (written && server_) {
      waiting_ += static_cast<int64_t>(written);
      newRecords_ = true;
      forwardWake_.notify_all();
    }
    localDone_ = ticket;
    done_.notify_all();
    if (stopping && queue_.empty()) break;
  }
}

void RecordWriter::serverFailed(const std::string& why) {
  if (!serverFailing_)
    notice("Records: PostgreSQL " + where_.shown + " does not take records: " + why + "; they wait in " +
               where_.sqlitePath + " and are forwarded when it answers",
           true);
  serverFailing_ = true;
  forwardedSinceFailure_ = 0;
  server_->close();
  nextServerTry_ = Clock::now() + settings_.retryDelay;
}

bool RecordWriter::forward(bool force) {
  auto outboxFailed = [&](const std::string& why) {
    if (!outboxFailing_) notice("Records: cannot forward from " + where_.sqlitePath + ": " + why, true);
    outboxFailing_ = true;
    outbox_.close();
    nextServerTry_ = Clock::now() + settings_.retryDelay;
    return true;
  };
  if (!outbox_.isOpen())
    if (const std::string why = outbox_.open(); !why.empty()) return outboxFailed(why);
  for (;;) {
    std::vector<StoredRecord> rows;
    if (const std::string why = outbox_.pending(where_.shown, kForwardBatch, rows); !why.empty())
      return outboxFailed(why);
    outboxFailing_ = false;
    // With nothing to forward the server is still asked at start and after a failure,
    // so that one that does not answer is told at once and its return is real.
    if (rows.empty() && serverAnswered_ && !serverFailing_) break;
    if (!server_->isOpen()) {
      if (!force && Clock::now() < nextServerTry_) return true;
      if (const std::string why = server_->open(); !why.empty()) {
        serverFailed(why);
        return true;
      }
      serverAnswered_ = true;
    }
    if (rows.empty()) break;
    if (const std::string why = server_->insert(rows); !why.empty()) {
      serverFailed(why);
      return true;
    }
    // Should this fail, the rows go once more: their keys make that harmless.
    if (const std::string why = outbox_.markForwarded(where_.shown, rows.back().id); !why.empty())
      return outboxFailed(why);
    waiting_ -= static_cast<int64_t>(rows.size());
    forwardedSinceFailure_ += rows.size();
  }
  if (serverFailing_)
    notice("Records: PostgreSQL " + where_.shown + " answers again; " + std::to_string(forwardedSinceFailure_) +
               " waiting records forwarded",
           false);
  serverFailing_ = false;
  return false;
}

void RecordWriter::runForward() {
  std::unique_lock<std::mutex> lock(mutex_);
  forwardWake_.wait(lock, [&] { return localReady_ || stop_; });
  bool waiting = true;  // records wait for the server, or it has not been asked yet
  while (!stop_) {
    const uint64_t ticket = forwardWanted_;
    const bool force = ticket > forwardDone_;
    newRecords_ = false;
    lock.unlock();
    waiting = forward(force);
    lock.lock();
    forwardDone_ = std::max(forwardDone_, ticket);
    done_.notify_all();
    // New records wake it unless the server is failing; then its next try does.
    auto due = [&] {
      return stop_ || forwardWanted_ > forwardDone_ || (newRecords_ && !serverFailing_);
    };
    if (waiting)
      forwardWake_.wait_until(lock, nextServerTry_, due);
    else
      forwardWake_.wait(lock, due);
  }
  forwardDone_ = forwardWanted_;
  done_.notify_all();
}

}  // namespace vx::records
