// The records writer: takes the engine's records on the console's thread and stores
// them on threads of its own, so a slow or absent store never holds up the line.
//
// Two threads, each with its own connections. The store thread puts every record into
// the local SQLite file as soon as it comes (one transaction for what has come in
// meanwhile). With a PostgreSQL server configured, the forwarding thread sends the
// records from the file in order of arrival, with every server call bounded
// (pg_store.h), so a server that stalls or goes away never slows the local store. A
// server that does not answer leaves them waiting in the file until it answers again;
// the station-unique key of each record makes a forward that is repeated after a
// break harmless, so each arrives exactly once. Failures are told once each (notices,
// for the log), with the reason and never the password, until the store works again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "records/location.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"

namespace vx::records {

struct WriterSettings {
  explicit WriterSettings(std::string station = {}) { identity.station = std::move(station); }
  StationIdentity identity;  // stamped on every record
  // Records the server holds are pruned from the local file after this many days.
  int keepDays = kDefaultKeepDays;
  std::chrono::minutes pruneEvery{60};
  // A store that failed is tried again after this.
  std::chrono::milliseconds retryDelay{1000};
  // At the end of a run the server is given at most this long for what still waits.
  std::chrono::milliseconds exitWait{3000};
  ServerLimits limits;
};

// The settings from the command line's --station, --lot, --operator and --keep-days
// (nullopt: not given) and their environment variables; what is wrong, or empty.
std::string ConfigureWriter(const std::optional<std::string>& station, const std::optional<std::string>& lot,
                            const std::optional<std::string>& operatorName,
                            const std::optional<std::string>& keepDays, WriterSettings& settings);

class RecordWriter : public RecordSink {
 public:
  RecordWriter(StoreLocation where, WriterSettings settings);
  ~RecordWriter() override;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void submit(const ChipRecord& record) override;
  std::vector<RecordNotice> takeNotices() override;
  // Waits until what was submitted before is in the local file and one attempt to
  // forward it has been made since (each at most about 20 s).
  void flush();
  // Waits until what was submitted is in the local file and, with a server, at most
  // the exit wait for the server to take it; then tells what waits in the file for
  // the server and what is still in memory (lost when the program ends).
  void finish() override;
  std::string sha256Hex(const std::vector<uint8_t>& bytes) override;

  // Blocks until the local file has been opened once (or has failed to); what stands
  // in the way of storing any record (the file cannot be written, the server's URL
  // cannot be read), or empty. A program says it before the first chip.
  std::string startProblem();
  // Whether any failure was told since the start.
  bool failed() const { return failed_; }
  const StoreLocation& location() const { return where_; }
  // Records in the local file that the server has not taken yet.
  int64_t waitingForServer() const { return waiting_; }

 private:
  void runStore();
  void runForward();
  void notice(const std::string& text, bool failure);
  StoredRecord stored(ChipRecord record);
  // Returns how many records went into the file.
  std::size_t writeLocal(std::vector<StoredRecord>& unwritten);
  bool openLocal();
  void localFailed(const std::string& why);
  // Deletes one batch of what the server holds past the keeping days; whether more is left.
  bool prune();
  // One attempt: forwards everything that waits. Returns whether records still wait.
  bool forward(bool force);
  // Sends rows to the server, halving a batch the server refuses until the record it
  // refuses is found and set aside; false when the server or the file failed.
  bool send(const std::vector<StoredRecord>& rows, std::size_t& setAside);
  void serverFailed(const std::string& why);

  const StoreLocation where_;
  const WriterSettings settings_;

  // Touched by the store thread only.
  SqliteStore local_;
  bool localFailing_ = false;
  std::string lastLocalProblem_;
  std::mt19937_64 keys_;
  std::chrono::steady_clock::time_point nextPrune_{};
  int64_t prunedThisPass_ = 0;

  // Touched by the forwarding thread only (serverFailing_ also read under mutex_ by it).
  SqliteStore outbox_;
  std::unique_ptr<PgStore> server_;
  bool serverFailing_ = false;
  bool outboxFailing_ = false;
  bool serverAnswered_ = false;  // a connection has been made since the start
  uint64_t forwardedSinceFailure_ = 0;
  std::vector<std::string> refusalsTold_;
  std::atomic<int64_t> refusalsToldCount_{0}, setAsideThisRun_{0};
  std::chrono::steady_clock::time_point nextServerTry_{};

  // The engine's side. submit copies the record into the next slot of a ring, whose
  // strings keep their room, and the store thread copies it out: neither allocates
  // for the other, and neither waits for the other. When the ring is full (the store
  // thread far behind), records go to overflow_ in order after it.
  static constexpr std::size_t kRingSlots = 256;
  std::vector<ChipRecord> ring_;
  std::atomic<uint64_t> ringHead_{0};  // the next slot the store thread takes
  std::atomic<uint64_t> ringTail_{0};  // the next slot submit fills
  std::mutex queueMutex_;              // between submitters, and for overflow_
  std::vector<ChipRecord> overflow_;
  std::atomic<bool> overflowing_{false};
  std::atomic<bool> storeSleeping_{false};  // without a time limit: a submit must wake it

  std::mutex mutex_;
  std::condition_variable wake_, forwardWake_, done_;
  std::vector<RecordNotice> notices_;
  uint64_t flushWanted_ = 0, localDone_ = 0;
  bool firstOpenDone_ = false;
  std::string firstOpenProblem_;
  bool localReady_ = false;  // the file is open and its forwarding position set
  bool newRecords_ = false;  // for the forwarding thread
  uint64_t forwardWanted_ = 0, forwardDone_ = 0;
  bool stop_ = false;
  int abandonFd_ = -1;  // readable once the writer stops: a server call in progress gives up
  std::atomic<bool> hasNotices_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> unwritten_{0};  // records the local file did not take yet
  std::atomic<int64_t> waiting_{0};
  std::atomic<int64_t> earlierWaiting_{0};  // of those, left by earlier runs, until forwarded
  std::thread storeThread_, forwardThread_;
};

}  // namespace vx::records
