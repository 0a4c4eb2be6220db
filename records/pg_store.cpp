#include "records/pg_store.h"

#include <libpq-fe.h>

#include "records/location.h"

namespace vx::records {

namespace {

// Arbitrary, fixed: stations migrating the schema at the same time take turns.
constexpr long long kMigrationLock = 0x56584C52;

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return r_; }
  bool ok() const {
    const ExecStatusType s = PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }

 private:
  PGresult* r_;
};

Result ExecParams(PGconn* conn, const std::string& sql, const std::vector<std::string>& values,
                  const std::vector<bool>& isNull) {
  std::vector<const char*> pointers;
  for (std::size_t i = 0; i < values.size(); ++i)
    pointers.push_back(i < isNull.size() && isNull[i] ? nullptr : values[i].c_str());
  return Result(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, pointers.data(), nullptr,
                             nullptr, 0));
}

}  // namespace

PgStore::PgStore(std::string url, std::string shown, std::string password)
    : url_(std::move(url)), shown_(std::move(shown)), password_(std::move(password)) {}

PgStore::~PgStore() { close(); }

void PgStore::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

std::string PgStore::reason(const std::string& what) {
  std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) message[at] = ' ';
  return Redacted(shown_ + ": " + what + (message.empty() ? "" : ": " + message), password_);
}

std::string PgStore::exec(const std::string& sql) {
  Result r(PQexec(conn_, sql.c_str()));
  return r.ok() ? std::string() : reason("statement failed");
}

std::string PgStore::open() {
  close();
  // The URL's own settings come after these defaults and so win over them; a server
  // that does not answer is given up after a few seconds, not waited for.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"3", "vexlonart", url_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string why = reason("cannot connect");
    close();
    return why;
  }
  std::string why = exec("BEGIN");
  if (why.empty()) {
    Result lock(ExecParams(conn_, "SELECT pg_advisory_xact_lock($1)", {std::to_string(kMigrationLock)}, {false}));
    if (!lock.ok()) why = reason("cannot lock the schema");
  }
  if (why.empty()) why = exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  int version = 0;
  if (why.empty()) {
    Result r(PQexec(conn_, "SELECT coalesce(max(version), 0) FROM schema_version"));
    if (r.ok() && PQntuples(r.get()) == 1)
      version = std::atoi(PQgetvalue(r.get(), 0, 0));
    else
      why = reason("cannot read the schema version");
  }
  if (why.empty() && version > kSchemaVersion)
    why = shown_ + ": schema version " + std::to_string(version) + " is newer than this program's " +
          std::to_string(kSchemaVersion);
  for (int v = version; why.empty() && v < kSchemaVersion; ++v) {
    for (const std::string& sql : MigrationStep(v, "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"))
      if (why.empty()) why = exec(sql);
    if (why.empty()) {
      Result r(ExecParams(conn_, "INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(v + 1)}, {false}));
      if (!r.ok()) why = reason("cannot note the schema version");
    }
  }
  if (why.empty()) why = exec("COMMIT");
  if (!why.empty()) close();
  return why;
}

std::string PgStore::insert(const std::vector<StoredRecord>& batch) {
  if (!conn_) return shown_ + ": not connected";
  std::string why = exec("BEGIN");
  const std::string sql = InsertSql();
  for (const StoredRecord& r : batch) {
    if (!why.empty()) break;
    const RowParams p = ParamsOf(r);
    Result result(ExecParams(conn_, sql, p.values, p.isNull));
    if (!result.ok()) why = reason("cannot insert");
  }
  if (why.empty()) why = exec("COMMIT");
  if (!why.empty()) {
    // A connection that broke is no use any more; the next attempt connects anew.
    if (PQstatus(conn_) != CONNECTION_OK) {
      close();
    } else {
      exec("ROLLBACK");
    }
  }
  return why;
}

std::string PgStore::query(const Filter& filter, std::vector<StoredRecord>& out) {
  if (!conn_) return shown_ + ": not connected";
  std::vector<std::string> params;
  const std::string sql = QuerySql(filter, params);
  Result r(ExecParams(conn_, sql, params, std::vector<bool>(params.size(), false)));
  if (!r.ok()) return reason("cannot read the records");
  out.clear();
  for (int row = 0; row < PQntuples(r.get()); ++row) {
    std::vector<std::string> values;
    std::vector<bool> nulls;
    for (int c = 1; c <= kColumnCount; ++c) {
      values.emplace_back(PQgetvalue(r.get(), row, c));
      nulls.push_back(PQgetisnull(r.get(), row, c) != 0);
    }
    out.push_back(RecordOf(std::atoll(PQgetvalue(r.get(), row, 0)), values, nulls));
  }
  return {};
}

std::string PgStore::summary(const Filter& filter, std::vector<SummaryRow>& out) {
  if (!conn_) return shown_ + ": not connected";
  std::vector<std::string> params;
  const std::string sql = SummarySql(filter, params);
  Result r(ExecParams(conn_, sql, params, std::vector<bool>(params.size(), false)));
  if (!r.ok()) return reason("cannot read the records");
  out.clear();
  for (int row = 0; row < PQntuples(r.get()); ++row)
    out.push_back({PQgetvalue(r.get(), row, 0), PQgetvalue(r.get(), row, 1), PQgetvalue(r.get(), row, 2),
                   std::atoll(PQgetvalue(r.get(), row, 3)), std::atoll(PQgetvalue(r.get(), row, 4))});
  return {};
}

}  // namespace vx::records
