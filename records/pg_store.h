// The records store on a PostgreSQL server, shared by the stations of a line.
#pragma once

#include <string>

#include "records/store.h"

struct pg_conn;

namespace vx::records {

class PgStore : public Store {
 public:
  // url: postgresql://... as configured; password: the one it holds (kept out of
  // every reason text).
  PgStore(std::string url, std::string shown, std::string password);
  ~PgStore() override;

  std::string open() override;
  bool isOpen() const override { return conn_ != nullptr; }
  void close() override;
  std::string insert(const std::vector<StoredRecord>& batch) override;
  std::string query(const Filter& filter, std::vector<StoredRecord>& out) override;
  std::string summary(const Filter& filter, std::vector<SummaryRow>& out) override;

 private:
  std::string reason(const std::string& what);
  std::string exec(const std::string& sql);

  std::string url_, shown_, password_;
  pg_conn* conn_ = nullptr;
};

}  // namespace vx::records
