// The records store on a PostgreSQL server, shared by the stations of a line.
//
// Every call to the server is bounded: the connection is given up after its
// connect_timeout, a statement after the client's own limit (the server is also asked
// to cancel one after statement_timeout), and a connection that has gone quiet is
// found out by TCP keepalives. A call can also be abandoned from another thread
// through a file descriptor that becomes readable (the writer's stop). libpq's notices
// are dropped: they would otherwise go to standard error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "records/location.h"
#include "records/store.h"

struct pg_conn;
struct pg_result;

namespace vx::records {

struct ServerLimits {
  int connectTimeoutS = 5;      // libpq's connect_timeout, unless the URL gives its own
  int statementTimeoutMs = 10000;  // the server's statement_timeout (options), unless the URL gives options
  int callLimitMs = 15000;      // the client gives up on any one call after this
};

class PgStore : public Store {
 public:
  // mayMigrate: the schema is created or migrated when it is behind (a station, the
  // owner); otherwise such a server is refused with why (a reader).
  PgStore(const StoreLocation& where, ServerLimits limits, bool mayMigrate);
  ~PgStore() override;

  // A readable fd makes the call in progress give up at once (and close the connection).
  void setAbandonFd(int fd) { abandonFd_ = fd; }

  std::string open() override;
  bool isOpen() const override { return conn_ != nullptr; }
  void close() override;
  // One transaction, in which the batch's arrival numbers are handed out while no other
  // station's forward is under way, so that they come in the order the records become
  // visible: a reader that asks for those after N never misses one that comes later.
  std::string insert(const std::vector<StoredRecord>& batch) override;
  // Whether the last insert failed because the server refuses a record of the batch
  // (a data or constraint error), rather than because it did not take any.
  bool refused() const { return refused_; }
  // The server's reason for that refusal, without detail.
  const std::string& refusal() const { return refusal_; }
  std::string query(const Filter& filter, std::vector<StoredRecord>& out) override;
  std::string summary(const SummaryAsk& ask, std::vector<SummaryRow>& out) override;
  std::string select(const std::string& sql, const std::vector<std::string>& params, Rows& out) override;

 private:
  class Result;
  std::string reason(const std::string& what);
  // Sends one statement and waits for its result within the call limit; on a time-out,
  // an abandon or a broken connection the connection is closed and why says so.
  Result call(const std::string& sql, const std::vector<std::string>& values, const std::vector<bool>& isNull,
              std::string& why, const std::string& what);
  std::string exec(const std::string& sql, const std::string& what = "statement failed");
  // Waits until the connection's socket is ready (forWrite: for writing); what went
  // wrong instead (the deadline passed, the call was abandoned), or empty.
  std::string waitSocket(bool forWrite, long long deadlineMs, int limitS);
  // One connection attempt with these settings after the URL's; what went wrong, or empty.
  std::string connect(const std::vector<std::pair<std::string, std::string>>& overrides);
  std::string migrate();
  static std::string SqlState(const Result& r);

  std::string url_, shown_;
  std::vector<std::string> secrets_;
  std::vector<std::string> hosts_, addresses_, ports_;
  ServerLimits limits_;
  bool mayMigrate_;
  bool refused_ = false;
  std::string refusal_;
  int abandonFd_ = -1;
  pg_conn* conn_ = nullptr;
};

}  // namespace vx::records
