#include "records/writer.h"

#include <openssl/evp.h>

#include <cstdio>

#include "records/format.h"

namespace vx::records {

namespace {

constexpr int kForwardBatch = 500;
constexpr auto kFlushWait = std::chrono::seconds(15);

}  // namespace

RecordWriter::RecordWriter(StoreLocation where, std::string station, std::chrono::milliseconds retryDelay)
    : where_(std::move(where)),
      station_(std::move(station)),
      retryDelay_(retryDelay),
      local_(where_.sqlitePath) {
  std::random_device seed;
  keys_.seed((static_cast<uint64_t>(seed()) << 32) ^ seed());
  if (where_.server) {
    server_ = std::make_unique<PgStore>(where_.url, where_.shown, where_.password);
    notice("Records: PostgreSQL " + where_.shown + ", waiting in " + where_.sqlitePath + " while it does not answer",
           false);
  } else {
    notice("Records: SQLite " + where_.sqlitePath, false);
  }
  thread_ = std::thread([this] { run(); });
}

RecordWriter::~RecordWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RecordWriter::submit(ChipRecord record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(record));
  }
  wake_.notify_one();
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
  done_.wait_for(lock, kFlushWait, [&] { return flushDone_ >= ticket; });
}

void RecordWriter::finish() {
  flush();
  // What is still in memory now is lost when the program ends.
  if (const std::size_t left = unwritten_)
    notice("Records: " + std::to_string(left) + (left == 1 ? " record" : " records") +
               " could not be stored in " + where_.sqlitePath,
           true);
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
  s.station = station_;
  s.record = std::move(record);
  return s;
}

void RecordWriter::localFailed(const std::string& why) {
  if (!localFailing_) notice("Records: cannot store: " + why + "; the records wait in memory", true);
  localFailing_ = true;
  local_.close();
}

void RecordWriter::writeLocal(std::vector<StoredRecord>& unwritten) {
  std::string why;
  if (!local_.isOpen()) why = local_.open();
  if (why.empty()) why = local_.insert(unwritten);
  if (!why.empty()) {
    localFailed(why);
    return;
  }
  unwritten.clear();
  if (localFailing_) notice("Records: " + where_.sqlitePath + " stores again", false);
  localFailing_ = false;
}

bool RecordWriter::forward(bool force) {
  if (!local_.isOpen()) return true;
  if (!forwardingStarted_) {
    const std::string why = local_.startForwarding(where_.shown);
    if (!why.empty()) {
      localFailed(why);
      return true;
    }
    forwardingStarted_ = true;
  }
  const auto now = std::chrono::steady_clock::now();
  auto failed = [&](const std::string& why) {
    if (!serverFailing_)
      notice("Records: PostgreSQL " + where_.shown + " does not take records: " + why + "; they wait in " +
                 where_.sqlitePath + " and are forwarded when it answers",
             true);
    serverFailing_ = true;
    forwardedSinceFailure_ = 0;
    server_->close();
    nextServerTry_ = now + retryDelay_;
    return true;
  };
  for (;;) {
    std::vector<StoredRecord> rows;
    const std::string why = local_.pending(where_.shown, kForwardBatch, rows);
    if (!why.empty()) {
      localFailed(why);
      return true;
    }
    // With nothing to forward the server is still asked at start and after a failure,
    // so that one that does not answer is told at once and its return is real.
    if (rows.empty() && serverAnswered_ && !serverFailing_) break;
    if (!server_->isOpen()) {
      if (!force && now < nextServerTry_) return true;
      const std::string connect = server_->open();
      if (!connect.empty()) return failed(connect);
      serverAnswered_ = true;
    }
    if (rows.empty()) break;
    const std::string insert = server_->insert(rows);
    if (!insert.empty()) return failed(insert);
    // Should this fail, the rows go once more: their keys make that harmless.
    const std::string mark = local_.markForwarded(where_.shown, rows.back().id);
    if (!mark.empty()) {
      localFailed(mark);
      return true;
    }
    forwardedSinceFailure_ += rows.size();
  }
  if (serverFailing_)
    notice("Records: PostgreSQL " + where_.shown + " answers again; " + std::to_string(forwardedSinceFailure_) +
               " waiting records forwarded",
           false);
  serverFailing_ = false;
  return false;
}

void RecordWriter::run() {
  std::vector<StoredRecord> unwritten;  // taken from the queue, not yet in the local file
  bool waiting = false;                 // records wait for the server
  uint64_t forcedTicket = 0;
  bool first = true;  // opens the store at once, so that a missing one is told at start-up
  std::unique_lock<std::mutex> lock(mutex_);
  for (;; first = false) {
    if (!first && queue_.empty() && !stop_ && flushWanted_ == flushDone_) {
      if (!unwritten.empty() || waiting)
        wake_.wait_for(lock, retryDelay_);
      else
        wake_.wait(lock);
    }
    const uint64_t ticket = flushWanted_;
    const bool stopping = stop_;
    std::vector<ChipRecord> taken;
    taken.swap(queue_);
    lock.unlock();

    for (ChipRecord& r : taken) unwritten.push_back(stored(std::move(r)));
    if (!unwritten.empty() || !local_.isOpen()) writeLocal(unwritten);
    unwritten_ = unwritten.size();
    if (server_) {
      // A flush tries the server at once; otherwise a server that failed is tried again after the delay.
      const bool force = ticket > forcedTicket;
      forcedTicket = ticket;
      waiting = forward(force);
    }

    lock.lock();
    flushDone_ = ticket;
    done_.notify_all();
    if (stopping && queue_.empty()) break;
  }
}

}  // namespace vx::records
