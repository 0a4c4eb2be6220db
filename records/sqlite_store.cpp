#include "records/sqlite_store.h"

#include <sqlite3.h>

namespace vx::records {

namespace {

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return st_ != nullptr; }
  sqlite3_stmt* get() { return st_; }

  // $1, $2, ... as text (or NULL).
  bool bind(int number, const std::string& value, bool null = false) {
    const int index = sqlite3_bind_parameter_index(st_, ("$" + std::to_string(number)).c_str());
    if (index == 0) return false;
    if (null) return sqlite3_bind_null(st_, index) == SQLITE_OK;
    return sqlite3_bind_text(st_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  bool bindInt(int number, int64_t value) {
    const int index = sqlite3_bind_parameter_index(st_, ("$" + std::to_string(number)).c_str());
    return index != 0 && sqlite3_bind_int64(st_, index, value) == SQLITE_OK;
  }
  std::string text(int column) {
    const unsigned char* t = sqlite3_column_text(st_, column);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st_, column)))
             : std::string();
  }
  bool null(int column) { return sqlite3_column_type(st_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// Steps through the rows; false when the statement failed on the way.
bool ReadRecords(Statement& st, std::vector<StoredRecord>& out) {
  out.clear();
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    std::vector<std::string> values;
    std::vector<bool> nulls;
    for (int c = 1; c <= kColumnCount; ++c) {
      values.push_back(st.text(c));
      nulls.push_back(st.null(c));
    }
    out.push_back(RecordOf(sqlite3_column_int64(st.get(), 0), values, nulls));
  }
  return rc == SQLITE_DONE;
}

}  // namespace

SqliteStore::SqliteStore(std::string path, Access access) : path_(std::move(path)), access_(access) {}

SqliteStore::~SqliteStore() { close(); }

void SqliteStore::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string SqliteStore::fail(const std::string& what) {
  std::string reason = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
  return reason;
}

std::string SqliteStore::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string reason = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return reason;
}

std::string SqliteStore::open() {
  close();
  const int flags = access_ == Access::Read     ? SQLITE_OPEN_READONLY
                    : access_ == Access::Attach ? SQLITE_OPEN_READWRITE
                                                : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string reason = fail("cannot open " + path_);
    close();
    return reason;
  }
  // Another program (the console and a CLI run in the same place) may hold the write lock briefly.
  sqlite3_busy_timeout(db_, 5000);
  std::string reason;
  if (access_ != Access::Read) {
    {
      Statement wal(db_, "PRAGMA journal_mode=WAL");
      if (!wal.ok() || sqlite3_step(wal.get()) != SQLITE_ROW || wal.text(0) != "wal")
        reason = fail("cannot switch " + path_ + " to WAL");
    }
    // Each commit reaches the disk: a record acknowledged is a record kept, power cut or not.
    if (reason.empty() && !exec("PRAGMA synchronous=FULL").empty()) reason = fail("cannot set up " + path_);
    if (reason.empty() && access_ == Access::Write) reason = migrate();
  } else {
    Statement version(db_, "SELECT max(version) FROM schema_version");
    if (!version.ok()) reason = path_ + " holds no records (" + sqlite3_errmsg(db_) + ")";
  }
  if (!reason.empty()) close();
  return reason;
}

std::string SqliteStore::migrate() {
  std::string why = exec("BEGIN IMMEDIATE");
  if (why.empty()) why = exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  int version = 0;
  if (why.empty()) {
    Statement st(db_, "SELECT coalesce(max(version), 0) FROM schema_version");
    if (st.ok() && sqlite3_step(st.get()) == SQLITE_ROW)
      version = sqlite3_column_int(st.get(), 0);
    else
      why = sqlite3_errmsg(db_);
  }
  if (why.empty() && version > kSchemaVersion)
    why = "schema version " + std::to_string(version) + " is newer than this program's " +
          std::to_string(kSchemaVersion);
  for (int v = version; why.empty() && v < kSchemaVersion; ++v) {
    for (const std::string& sql : MigrationStep(v, "INTEGER PRIMARY KEY AUTOINCREMENT"))
      if (why.empty()) why = exec(sql);
    if (why.empty()) {
      Statement st(db_, "INSERT INTO schema_version (version) VALUES ($1)");
      if (!st.ok() || !st.bindInt(1, v + 1) || sqlite3_step(st.get()) != SQLITE_DONE) why = sqlite3_errmsg(db_);
    }
  }
  if (why.empty())
    why = exec("CREATE TABLE IF NOT EXISTS forward_state (target TEXT PRIMARY KEY, last_id INTEGER NOT NULL)");
  if (why.empty()) why = exec("COMMIT");
  if (!why.empty()) {
    exec("ROLLBACK");
    return path_ + ": " + why;
  }
  return {};
}

std::string SqliteStore::insert(const std::vector<StoredRecord>& batch) {
  if (!db_) return path_ + " is not open";
  std::string why = exec("BEGIN IMMEDIATE");
  if (!why.empty()) return path_ + ": " + why;
  {
    Statement st(db_, InsertSql());
    if (!st.ok()) why = sqlite3_errmsg(db_);
    for (const StoredRecord& r : batch) {
      if (!why.empty()) break;
      const RowParams p = ParamsOf(r);
      for (int i = 0; i < kColumnCount && why.empty(); ++i)
        if (!st.bind(i + 1, p.values[static_cast<std::size_t>(i)], p.isNull[static_cast<std::size_t>(i)]))
          why = sqlite3_errmsg(db_);
      if (why.empty() && sqlite3_step(st.get()) != SQLITE_DONE) why = sqlite3_errmsg(db_);
      sqlite3_reset(st.get());
    }
  }
  if (why.empty()) why = exec("COMMIT");
  if (!why.empty()) {
    exec("ROLLBACK");
    return path_ + ": " + why;
  }
  return {};
}

std::string SqliteStore::query(const Filter& filter, std::vector<StoredRecord>& out) {
  if (!db_) return path_ + " is not open";
  std::vector<std::string> params;
  Statement st(db_, QuerySql(filter, params));
  if (!st.ok()) return path_ + ": " + sqlite3_errmsg(db_);
  for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
  if (!ReadRecords(st, out)) return path_ + ": " + sqlite3_errmsg(db_);
  return {};
}

std::string SqliteStore::summary(const Filter& filter, std::vector<SummaryRow>& out) {
  if (!db_) return path_ + " is not open";
  std::vector<std::string> params;
  Statement st(db_, SummarySql(filter, params));
  if (!st.ok()) return path_ + ": " + sqlite3_errmsg(db_);
  for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
  out.clear();
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
    out.push_back({st.text(0), st.text(1), st.text(2), sqlite3_column_int64(st.get(), 3),
                   sqlite3_column_int64(st.get(), 4)});
  if (rc != SQLITE_DONE) return path_ + ": " + sqlite3_errmsg(db_);
  return {};
}

std::string SqliteStore::startForwarding(const std::string& target) {
  if (!db_) return path_ + " is not open";
  Statement st(db_, "INSERT INTO forward_state (target, last_id) "
                    "SELECT $1, coalesce(max(id), 0) FROM records WHERE true ON CONFLICT (target) DO NOTHING");
  if (!st.ok() || !st.bind(1, target) || sqlite3_step(st.get()) != SQLITE_DONE)
    return path_ + ": " + sqlite3_errmsg(db_);
  return {};
}

std::string SqliteStore::pending(const std::string& target, int limit, std::vector<StoredRecord>& out) {
  if (!db_) return path_ + " is not open";
  Statement st(db_, std::string("SELECT id, ") + kColumnList +
                        " FROM records WHERE id > (SELECT last_id FROM forward_state WHERE target = $1) "
                        "ORDER BY id LIMIT $2");
  if (!st.ok() || !st.bind(1, target) || !st.bindInt(2, limit) || !ReadRecords(st, out))
    return path_ + ": " + sqlite3_errmsg(db_);
  return {};
}

std::string SqliteStore::waitingCount(const std::string& target, int64_t& count) {
  if (!db_) return path_ + " is not open";
  Statement st(db_, "SELECT count(*) FROM records WHERE id > (SELECT last_id FROM forward_state WHERE target = $1)");
  if (!st.ok() || !st.bind(1, target) || sqlite3_step(st.get()) != SQLITE_ROW) return path_ + ": " + sqlite3_errmsg(db_);
  count = sqlite3_column_int64(st.get(), 0);
  return {};
}

std::string SqliteStore::markForwarded(const std::string& target, int64_t lastId) {
  if (!db_) return path_ + " is not open";
  Statement st(db_, "UPDATE forward_state SET last_id = $2 WHERE target = $1");
  if (!st.ok() || !st.bind(1, target) || !st.bindInt(2, lastId) || sqlite3_step(st.get()) != SQLITE_DONE)
    return path_ + ": " + sqlite3_errmsg(db_);
  return {};
}

}  // namespace vx::records
