// The records store in a SQLite file (WAL journal): the station's own store, and the
// outbox of records not yet forwarded to a PostgreSQL server.
#pragma once

#include <string>

#include "records/store.h"

struct sqlite3;

namespace vx::records {

// A record the server refused, kept in the file with why.
struct SetAsideRecord {
  StoredRecord record;
  std::string server;  // the forwarding key of the server that refused it
  std::string reason;
  std::string time;  // when it was set aside (UTC, ISO)
};

class SqliteStore : public Store {
 public:
  enum class Access {
    Read,    // reads; a file with an older schema is brought up to date when it may be written
    Write,   // creates the file, or migrates its schema when it is behind
    Attach,  // writes into a file another connection has set up (the forwarding thread)
  };
  explicit SqliteStore(std::string path, Access access = Access::Write);
  ~SqliteStore() override;

  std::string open() override;
  bool isOpen() const override { return db_ != nullptr; }
  void close() override;
  std::string insert(const std::vector<StoredRecord>& batch) override;
  std::string query(const Filter& filter, std::vector<StoredRecord>& out) override;
  std::string summary(const SummaryAsk& ask, std::vector<SummaryRow>& out) override;
  std::string select(const std::string& sql, const std::vector<std::string>& params, Rows& out) override;

  // Forwarding to a server, named by its forwarding key (location.h). A server named
  // for the first time starts after the records already here.
  std::string startForwarding(const std::string& server);
  // Up to limit records after the last forwarded one, in order of arrival.
  std::string pending(const std::string& server, int limit, std::vector<StoredRecord>& out);
  std::string markForwarded(const std::string& server, int64_t lastId);
  // How many records wait for that server.
  std::string waitingCount(const std::string& server, int64_t& count);
  // Keeps a record the server refused, with why (once per server and record).
  std::string setAside(const std::string& server, int64_t recordId, const std::string& reason, const std::string& now);
  std::string setAsideRecords(std::vector<SetAsideRecord>& out);
  // Deletes up to limit records older than `before` that reached the server (not one
  // set aside); removed: how many went.
  std::string prune(const std::string& server, const std::string& before, int limit, int64_t& removed);

  const std::string& path() const { return path_; }

 private:
  std::string exec(const std::string& sql);
  std::string error(const std::string& what = {});
  std::string migrate();
  std::string rekeyForwardState();
  int schemaVersion();

  std::string path_;
  Access access_;
  sqlite3* db_ = nullptr;
};

}  // namespace vx::records
