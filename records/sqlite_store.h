// The records store in a SQLite file (WAL journal): the station's own store, and the
// outbox of records not yet forwarded to a PostgreSQL server.
#pragma once

#include <string>

#include "records/store.h"

struct sqlite3;

namespace vx::records {

class SqliteStore : public Store {
 public:
  enum class Access {
    Read,    // reads only; the file must exist and hold the schema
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
  std::string summary(const Filter& filter, std::vector<SummaryRow>& out) override;

  // Forwarding to a server (target: the server as shown, without password). A target
  // seen for the first time starts after the records already here.
  std::string startForwarding(const std::string& target);
  // Up to limit records after the last forwarded one, in order of arrival.
  std::string pending(const std::string& target, int limit, std::vector<StoredRecord>& out);
  std::string markForwarded(const std::string& target, int64_t lastId);
  // How many records wait for that target.
  std::string waitingCount(const std::string& target, int64_t& count);

  const std::string& path() const { return path_; }

 private:
  std::string fail(const std::string& what);
  std::string exec(const std::string& sql);
  std::string migrate();

  std::string path_;
  Access access_;
  sqlite3* db_ = nullptr;
};

}  // namespace vx::records
