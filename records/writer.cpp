/*
 * Moves each submitted chip record through a ring, or its overflow, to the store thread, which
 * stamps it with a key, station and time and inserts it into SQLite. With a usable server, the
 * forwarding thread then reads the file in batches and sends them to PostgreSQL. Both threads
 * sleep on condition variables under mutex_, while flush and finish wait on done_ for numbered
 * tickets the threads mark as done. Messages collect in notices_ until takeNotices fetches them.
 * notice locks mutex_ itself, so it must be called only where that mutex is not held.
 */
#include "records/writer.h"

#include <openssl/evp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "records/format.h"

namespace vx::records {

namespace {

using Clock = std::chrono::steady_clock;

// Rows forward reads and sends per round: 1200 waiting records go as 500, 500 and 200, and a
// further empty read ends the loop.
constexpr int kForwardBatch = 500;
// Bounds each wait in flush and startProblem and the first one in finish. A wait that runs out is
// not reported; the caller simply goes on.
constexpr auto kFlushWait = std::chrono::seconds(20);
// While records come, the store thread looks for more every kPoll instead of being
// woken for each: waking a sleeping thread costs the engine's thread a system call and
// often its processor. After kPollSpan without a record it sleeps until woken.
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kPollSpan = std::chrono::seconds(2);
// prune takes a batch of exactly this size as the sign that more is left.
constexpr int kPruneBatch = 2000;

std::string Count(int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

// The station's offset from UTC at that moment, in minutes.
int UtcOffsetMin(int64_t utcMs) {
  // Whole seconds are enough here, since only the offset is wanted; localtime_r fills the caller's
  // tm, so no buffer is shared between threads.
  const std::time_t t = static_cast<std::time_t>(utcMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_gmtoff is in seconds east of UTC: 7200 gives 120, and -12600 gives -210.
  return static_cast<int>(tm.tm_gmtoff / 60);
}

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// An empty but given station is refused before settings is touched. Without a usable number of
// days settings.keepDays keeps its value, while the identity has been set already.
std::string ConfigureWriter(const std::optional<std::string>& station, const std::optional<std::string>& lot,
                            const std::optional<std::string>& operatorName,
                            const std::optional<std::string>& keepDays, WriterSettings& settings) {
  if (station && station->empty()) return "--station needs a name";
  settings.identity = ResolveIdentity(station, lot, operatorName);
  std::string why;
  const std::optional<int> days = ResolveKeepDays(keepDays, why);
  if (days) settings.keepDays = *days;
  return why;
}

// local_ and outbox_ read where_.sqlitePath, not the moved-from parameter, so where_ must stay
// declared before them. A server whose location has a problem gets no server_ and no forwarding
// thread; records then go to SQLite only.
RecordWriter::RecordWriter(StoreLocation where, WriterSettings settings)
    : where_(std::move(where)),
      settings_(std::move(settings)),
      local_(where_.sqlitePath, SqliteStore::Access::Write),
      outbox_(where_.sqlitePath, SqliteStore::Access::Attach) {
  std::random_device seed;
  keys_.seed((static_cast<uint64_t>(seed()) << 32) ^ seed());
  ring_.resize(kRingSlots);
  if (where_.server && !where_.problem.empty()) {
    notice("Records: PostgreSQL " + where_.shown + ": " + where_.problem, true);
  } else if (where_.server) {
    server_ = std::make_unique<PgStore>(where_, settings_.limits, true);
    abandonFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    server_->setAbandonFd(abandonFd_);
    notice("Records: PostgreSQL " + where_.shown + ", waiting in " + where_.sqlitePath + " while it does not answer",
           false);
  } else {
    notice("Records: SQLite " + where_.sqlitePath, false);
  }
  const StationIdentity& id = settings_.identity;
  notice("Records: station " + id.station + (id.lot.empty() ? "" : ", lot " + id.lot) +
             (id.operatorName.empty() ? "" : ", operator " + id.operatorName),
         false);
  // The threads start last because they use server_, the ring and the key generator set up above.
  storeThread_ = std::thread([this] { runStore(); });
  if (server_) forwardThread_ = std::thread([this] { runForward(); });
}

// stop_ is set under mutex_ so that a thread between testing it and going to sleep cannot miss the
// notice. The eventfd makes a server call in progress give up, and it is closed only after both
// threads are joined.
RecordWriter::~RecordWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  forwardWake_.notify_all();
  if (abandonFd_ >= 0) {
    // An eventfd takes an 8-byte count, hence the uint64_t.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(abandonFd_, &one, sizeof one);
  }
  storeThread_.join();
  if (forwardThread_.joinable()) forwardThread_.join();
  if (abandonFd_ >= 0) ::close(abandonFd_);
}

// With the head at 10 and the tail at 265, 255 slots are in use and the record goes to slot 9 (265
// % 256); at tail 266 the ring is full and it goes to overflow_. From then on every record follows
// it there until the store thread takes the overflow, which keeps the order.
void RecordWriter::submit(const ChipRecord& record) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    const uint64_t tail = ringTail_.load(std::memory_order_relaxed);
    if (!overflowing_.load(std::memory_order_relaxed) && tail - ringHead_.load(std::memory_order_acquire) < kRingSlots) {
      ring_[tail % kRingSlots] = record;
      // The slot is filled before the tail moves past it. The default sequentially consistent
      // order matters too: this store and the storeSleeping_ load below pair with runStore, which
      // sets the flag and then reads the tail, so at least one side sees the other.
      ringTail_.store(tail + 1);
    } else {
      overflow_.push_back(record);
      overflowing_.store(true);
    }
  }
  // Only a store thread asleep without a time limit is woken (it looked at the ring
  // after saying so, holding mutex_, which this takes before the notice).
  if (storeSleeping_.load()) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_one();
  }
}

// A problem with the local file is reported before one with the server's location.
std::string RecordWriter::startProblem() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait_for(lock, kFlushWait, [&] { return firstOpenDone_; });
  if (!firstOpenProblem_.empty()) return firstOpenProblem_;
  return where_.problem.empty() ? "" : Redacted("PostgreSQL " + where_.shown + ": " + where_.problem, where_.secrets);
}

std::vector<RecordNotice> RecordWriter::takeNotices() {
  std::vector<RecordNotice> out;
  // Costs one atomic load when there is nothing to fetch. The flag is cleared under mutex_, where
  // notice also sets it, so a message added later raises it again.
  if (!hasNotices_.load(std::memory_order_acquire)) return out;
  std::lock_guard<std::mutex> lock(mutex_);
  out.swap(notices_);
  hasNotices_.store(false, std::memory_order_release);
  return out;
}

// If flushWanted_ is 4, this call's ticket is 5, and the wait ends once the store thread sets
// localDone_ to 5 or more. The forwarding ticket is drawn only afterwards, so that the attempt it
// asks for finds the records in the file.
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
  // notice locks mutex_ itself, so the lock is released before the messages below.
  lock.unlock();
  if (const int64_t waiting = waiting_; server_ && waiting > 0)
    notice("Records: " + Count(waiting) + " wait in " + where_.sqlitePath + " for PostgreSQL " + where_.shown +
               "; the next run in this directory forwards them",
           true);
  // Speaks only if some record was set aside without a notice of its own. Three records refused
  // for one reason give 3 > 1 and are summed up here; a single one gives 1 > 1 and was already
  // told by send.
  if (setAsideThisRun_ > refusalsToldCount_)
    notice("Records: " + Count(setAsideThisRun_) + " of this run set aside in " + where_.sqlitePath +
               " (vexlonart-cli records --set-aside lists them)",
           true);
  // What is still in memory now is lost when the program ends.
  if (const std::size_t left = unwritten_)
    notice("Records: " + Count(static_cast<int64_t>(left)) + " could not be stored in " + where_.sqlitePath, true);
}

std::string RecordWriter::sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest gives an empty text; otherwise the result is 64 lower-case hex digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the terminating zero.
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

void RecordWriter::notice(const std::string& text, bool failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back({Redacted(text, where_.secrets), failure});
    hasNotices_.store(true, std::memory_order_release);
  }
  if (failure) failed_ = true;
}

// The key is two 64-bit numbers as 32 hex digits. It is made once, when the record leaves the
// ring, and stays with it through every retry, which is what lets a store recognise a repeat.
StoredRecord RecordWriter::stored(ChipRecord record) {
  StoredRecord s;
  char key[40];
  std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(keys_()),
                static_cast<unsigned long long>(keys_()));
  s.key = key;
  s.time = IsoTime(record.timeUtcMs);
  s.utcOffsetMin = UtcOffsetMin(record.timeUtcMs);
  // Every text is stored as valid UTF-8, which a server insists on: a file name in
  // another encoding keeps its odd bytes visibly (\xB9).
  s.station = ValidUtf8(settings_.identity.station);
  s.lot = ValidUtf8(settings_.identity.lot);
  s.operatorName = ValidUtf8(settings_.identity.operatorName);
  for (std::string* text : {&record.port, &record.programmer, &record.command, &record.chip, &record.sourceFile,
                            &record.sourceSha256, &record.chipUid, &record.resultText})
    *text = ValidUtf8(*text);
  // Moved last, because the loop above edits the texts of record in place.
  s.record = std::move(record);
  return s;
}

// Only the first of a row of failures is told. Closing the file makes the next writeLocal go
// through openLocal again.
void RecordWriter::localFailed(const std::string& why) {
  lastLocalProblem_ = "Records: cannot store: " + why;
  if (!localFailing_) notice(lastLocalProblem_ + "; the records wait in memory", true);
  localFailing_ = true;
  local_.close();
}

bool RecordWriter::openLocal() {
  std::string why = local_.open();
  // A server's forwarding position is set before this run's first record goes in, so
  // that every record of the run reaches it, also those that waited in memory.
  if (why.empty() && server_) why = local_.startForwarding(where_.serverKey);
  int64_t waiting = 0;
  if (why.empty() && server_) why = local_.waitingCount(where_.serverKey, waiting);
  if (!why.empty()) {
    localFailed(why);
    return false;
  }
  // The count from the file is taken only at the first successful open. After that runStore and
  // forward keep waiting_ up to date, so a reopening must not overwrite it.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!localReady_) {
    waiting_ = waiting;
    earlierWaiting_ = waiting;
  }
  localReady_ = true;
  forwardWake_.notify_all();
  return true;
}

// All or nothing: on failure unwritten keeps its records for the next try. The file is opened even
// with nothing to write, so that a closed one is retried. As 0 can also mean nothing to do,
// runStore looks at unwritten and isOpen to tell a failure.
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
  std::vector<StoredRecord> unwritten;  // taken from the ring, not yet in the local file
  // The file is opened at once, so that one that cannot be is told at start-up.
  std::string problem;
  if (!openLocal()) problem = lastLocalProblem_;
  // Set back by the whole span, so that a start without records sleeps instead of polling.
  auto lastRecord = Clock::now() - kPollSpan;
  auto retryAt = Clock::now() + settings_.retryDelay;
  // Without a server the local file is the only store, so nothing is pruned from it.
  bool pruning = server_ != nullptr && settings_.keepDays > 0;
  nextPrune_ = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  firstOpenDone_ = true;
  firstOpenProblem_ = problem;
  done_.notify_all();
  auto nothingNew = [&] { return ringTail_.load() == ringHead_.load() && !overflowing_.load(); };
  for (;;) {
    while (nothingNew() && !stop_ && flushWanted_ == localDone_) {
      const auto now = Clock::now();
      // After a failure, submit does not wake this wait: new records stay in the ring or overflow
      // until retryAt, unless a flush or the stop comes first.
      if (!unwritten.empty() || !local_.isOpen()) {
        if (now >= retryAt) break;
        wake_.wait_until(lock, retryAt);
      } else if (pruning && now >= nextPrune_) {
        break;
      } else if (now - lastRecord < kPollSpan) {
        wake_.wait_for(lock, kPoll);
      } else {
        storeSleeping_.store(true);
        // The flag is up before this second look, so a record that came since the loop's test is
        // either seen here or its submit sees the flag. In the first case the loop goes round
        // without sleeping.
        if (!nothingNew()) {
        } else if (pruning) {
          wake_.wait_until(lock, nextPrune_);
        } else {
          wake_.wait(lock);
        }
        storeSleeping_.store(false);
      }
    }
    // Read before the ring is, so that everything submitted before a flush drew this ticket is
    // part of this round.
    const uint64_t ticket = flushWanted_;
    const bool stopping = stop_;
    lock.unlock();

    // Records of the ring come before those of the overflow, which all came later;
    // with an overflow the ring's end is read where submit cannot move it.
    std::vector<ChipRecord> later;
    uint64_t tail = ringTail_.load();
    if (overflowing_.load()) {
      std::lock_guard<std::mutex> queueLock(queueMutex_);
      tail = ringTail_.load();
      later.swap(overflow_);
      overflowing_.store(false);
    }
    const uint64_t head = ringHead_.load();
    if (tail != head || !later.empty()) lastRecord = Clock::now();
    for (uint64_t slot = head; slot != tail; ++slot) unwritten.push_back(stored(ring_[slot % kRingSlots]));
    // Frees the slots for submit, so it must follow the copying.
    ringHead_.store(tail);
    for (ChipRecord& r : later) unwritten.push_back(stored(std::move(r)));
    const std::size_t written = writeLocal(unwritten);
    if (!unwritten.empty() || !local_.isOpen()) retryAt = Clock::now() + settings_.retryDelay;
    unwritten_ = unwritten.size();
    // Pruning goes a batch at a time, so that the records coming meanwhile wait little.
    if (pruning && Clock::now() >= nextPrune_ && local_.isOpen() && !stopping && !prune())
      nextPrune_ = Clock::now() + settings_.pruneEvery;

    lock.lock();
    if (written && server_) {
      waiting_ += static_cast<int64_t>(written);
      newRecords_ = true;
      forwardWake_.notify_all();
    }
    // Marked done even if the write failed: a flush waits for an attempt, and finish learns of a
    // failure from unwritten_.
    localDone_ = ticket;
    done_.notify_all();
    // Records that came during the last round get one more; those the file did not take do not
    // hold up the stop.
    if (stopping && nothingNew()) break;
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

bool RecordWriter::prune() {
  // Widened before multiplying: 30 days are 2592000000 ms, more than a 32-bit int holds.
  const int64_t before = NowUtcMs() - static_cast<int64_t>(settings_.keepDays) * 86400000;
  int64_t removed = 0;
  if (const std::string why = local_.prune(where_.serverKey, IsoTime(before), kPruneBatch, removed); !why.empty()) {
    localFailed(why);
    return false;
  }
  prunedThisPass_ += removed;
  // With 4500 old records the batches remove 2000, 2000 and 500. The first two return true, which
  // leaves nextPrune_ due at once; the third ends the pass and tells the total of 4500.
  const bool more = removed == kPruneBatch;
  if (!more && prunedThisPass_ > 0) {
    notice("Records: " + Count(prunedThisPass_) + " older than " + std::to_string(settings_.keepDays) +
               " days, which PostgreSQL " + where_.shown + " holds, pruned from " + where_.sqlitePath,
           false);
    prunedThisPass_ = 0;
  }
  return more;
}

// True means every row was stored or set aside. If the sixth of 8 rows is refused, rows 1 to 4 go
// through, 5 to 8 are refused and split, then 5 and 6 go singly, 6 is set aside, and 7 and 8 go
// together.
bool RecordWriter::send(const std::vector<StoredRecord>& rows, std::size_t& setAside) {
  const std::string why = server_->insert(rows);
  if (why.empty()) return true;
  // Not a refusal of the data, so splitting the batch would not help; the whole batch stays
  // pending.
  if (!server_->refused()) {
    serverFailed(why);
    return false;
  }
  if (rows.size() > 1) {
    const auto half = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
    return send({rows.begin(), half}, setAside) && send({half, rows.end()}, setAside);
  }
  const StoredRecord& r = rows.front();
  const std::string reason = server_->refusal();
  if (const std::string failed = outbox_.setAside(where_.serverKey, r.id, reason, IsoTime(NowUtcMs()));
      !failed.empty()) {
    if (!outboxFailing_) notice("Records: cannot forward from " + where_.sqlitePath + ": " + failed, true);
    outboxFailing_ = true;
    outbox_.close();
    nextServerTry_ = Clock::now() + settings_.retryDelay;
    return false;
  }
  ++setAside;
  ++setAsideThisRun_;
  // Each reason is said once; the others go on.
  if (std::find(refusalsTold_.begin(), refusalsTold_.end(), reason) == refusalsTold_.end()) {
    refusalsTold_.push_back(reason);
    ++refusalsToldCount_;
    notice("Records: PostgreSQL " + where_.shown + " refuses the record of " + r.time + " (channel " +
               std::to_string(r.record.channel) + ", " + r.record.command + "): " + reason + "; it is set aside in " +
               where_.sqlitePath + " (vexlonart-cli records --set-aside lists it) and the others are forwarded",
           true);
  }
  return true;
}

bool RecordWriter::forward(bool force) {
  // Returns true, so that runForward waits until nextServerTry_ instead of for new records.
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
    if (const std::string why = outbox_.pending(where_.serverKey, kForwardBatch, rows); !why.empty())
      return outboxFailed(why);
    outboxFailing_ = false;
    // With nothing to forward the server is still asked at start and after a failure,
    // so that one that does not answer is told at once and its return is real.
    if (rows.empty() && serverAnswered_ && !serverFailing_) break;
    if (!server_->isOpen()) {
      // A flush or finish sets force and so gets its attempt without waiting out the retry delay.
      if (!force && Clock::now() < nextServerTry_) return true;
      if (const std::string why = server_->open(); !why.empty()) {
        serverFailed(why);
        return true;
      }
      serverAnswered_ = true;
    }
    if (rows.empty()) break;
    std::size_t setAside = 0;
    if (!send(rows, setAside)) return true;
    // Should this fail, the rows go once more: their keys make that harmless.
    if (const std::string why = outbox_.markForwarded(where_.serverKey, rows.back().id); !why.empty())
      return outboxFailed(why);
    // Records set aside no longer wait but were not forwarded: of 500 rows with 2 set aside,
    // waiting_ falls by 500 and the forwarded count rises by 498.
    waiting_ -= static_cast<int64_t>(rows.size());
    forwardedSinceFailure_ += rows.size() - setAside;
  }
  if (serverFailing_)
    notice("Records: PostgreSQL " + where_.shown + " answers again; " + std::to_string(forwardedSinceFailure_) +
               " waiting records forwarded",
           false);
  else if (const int64_t earlier = earlierWaiting_.exchange(0); earlier > 0)
    notice("Records: " + Count(earlier) + " of earlier runs, which waited in " + where_.sqlitePath +
               ", forwarded to PostgreSQL " + where_.shown,
           false);
  // After a recovery notice the records of earlier runs are not announced a second time.
  earlierWaiting_ = 0;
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
    // Cleared before the attempt, so that records stored while it runs set it again and cause
    // another round.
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
  // Releases a flush or finish still waiting for its ticket when the thread stops.
  forwardDone_ = forwardWanted_;
  done_.notify_all();
}

}  // namespace vx::records
