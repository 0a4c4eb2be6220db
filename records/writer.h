// The records writer: takes the engine's records on the console's thread and stores
// them on a thread of its own, so a slow or absent store never holds up the line.
//
// Every record goes first into the local SQLite file (one transaction for what has
// come in meanwhile); with a PostgreSQL server configured, the records are then
// forwarded from there in order of arrival. A server that does not answer leaves
// them waiting in the file until it answers again; the station-unique key of each
// record makes a forward that is repeated after a break harmless, so each arrives
// exactly once. Failures are told once each (notices, for the log), with the reason
// and never the password, until the store works again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "records/location.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"

namespace vx::records {

class RecordWriter : public RecordSink {
 public:
  RecordWriter(StoreLocation where, std::string station,
               std::chrono::milliseconds retryDelay = std::chrono::milliseconds(1000));
  ~RecordWriter() override;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void submit(ChipRecord record) override;
  std::vector<RecordNotice> takeNotices() override;
  // Waits until what was submitted before is in the local file and one attempt to
  // forward it has been made (at most about 15 s).
  void flush();
  // flush, then tells the records still in memory as lost.
  void finish() override;
  std::string sha256Hex(const std::vector<uint8_t>& bytes) override;

  // Whether any failure was told since the start.
  bool failed() const { return failed_; }
  const StoreLocation& location() const { return where_; }

 private:
  void run();
  void notice(const std::string& text, bool failure);
  StoredRecord stored(ChipRecord record);
  void writeLocal(std::vector<StoredRecord>& unwritten);
  void localFailed(const std::string& why);
  // Returns whether records still wait for the server.
  bool forward(bool force);

  const StoreLocation where_;
  const std::string station_;
  const std::chrono::milliseconds retryDelay_;

  // Touched by the writer thread only.
  SqliteStore local_;
  std::unique_ptr<PgStore> server_;
  bool localFailing_ = false;
  bool serverFailing_ = false;
  bool forwardingStarted_ = false;
  bool serverAnswered_ = false;  // a connection has been made since the start
  uint64_t forwardedSinceFailure_ = 0;
  std::chrono::steady_clock::time_point nextServerTry_{};
  std::mt19937_64 keys_;

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<ChipRecord> queue_;
  std::vector<RecordNotice> notices_;
  uint64_t flushWanted_ = 0, flushDone_ = 0;
  bool stop_ = false;
  std::atomic<bool> hasNotices_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> unwritten_{0};  // records the local file did not take yet
  std::thread thread_;
};

}  // namespace vx::records
