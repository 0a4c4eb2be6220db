/*
 * Keeps records in a SQLite file and tracks, for each server, how far they have been passed on.
 * Operations return an empty string on success and the reason otherwise, and those that read or
 * write records refuse while db_ is null, so open() comes first. Forwarding rests on the ascending
 * record ids: startForwarding() creates a server's row in forward_position, pending() reads the
 * ids after its last_id, markForwarded() moves last_id on, and prune() deletes only between
 * first_id and last_id. Records in set_aside are kept out of pruning.
 */
#include "records/sqlite_store.h"

#include <sqlite3.h>

#include "records/location.h"

namespace vx::records {

namespace {

// A prepared statement that finalises itself.
class Statement {
 public:
  // A failed prepare leaves st_ null, which ok() reports; the reason stays on the connection for
  // sqlite3_errmsg.
  Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return st_ != nullptr; }
  sqlite3_stmt* get() { return st_; }

  // $1, $2, ... as text (or NULL).
  bool bind(int number, const std::string& value, bool null = false) {
    // SQLite takes $1 and $2 as names and numbers its parameters by first appearance. In
    // markForwarded() $2 comes first in the text, so it has index 1 and $1 has index 2. Looking
    // the index up by name keeps the numbers of the SQL valid; a number the SQL does not use gives
    // 0 and fails the bind.
    const int index = sqlite3_bind_parameter_index(st_, ("$" + std::to_string(number)).c_str());
    if (index == 0) return false;
    if (null) return sqlite3_bind_null(st_, index) == SQLITE_OK;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may change or go before
    // the statement runs.
    return sqlite3_bind_text(st_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  bool bindInt(int number, int64_t value) {
    const int index = sqlite3_bind_parameter_index(st_, ("$" + std::to_string(number)).c_str());
    return index != 0 && sqlite3_bind_int64(st_, index, value) == SQLITE_OK;
  }
  // params[0] goes to $1, params[1] to $2 and so on. More values than the SQL has placeholders
  // makes this fail.
  bool bindAll(const std::vector<std::string>& params) {
    for (std::size_t i = 0; i < params.size(); ++i)
      if (!bind(static_cast<int>(i + 1), params[i])) return false;
    return true;
  }
  std::string text(int column) {
    const unsigned char* t = sqlite3_column_text(st_, column);
    // The text is asked for before its length, since the conversion to text settles the byte
    // count. NULL comes back as an empty string, so a caller that must tell the two apart needs
    // null() as well.
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st_, column)))
             : std::string();
  }
  bool null(int column) { return sqlite3_column_type(st_, column) == SQLITE_NULL; }
  // For statements that give no rows: a returned row counts as failure here, just as an error
  // does.
  bool done() { return sqlite3_step(st_) == SQLITE_DONE; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// The record whose columns start at `first` (its id there, then the column list).
StoredRecord ReadRecord(Statement& st, int first = 0) {
  std::vector<std::string> values;
  std::vector<bool> nulls;
  // The id sits at `first`, so with first = 0 the values are columns 1 to kColumnCount, in the
  // order RecordOf() expects.
  for (int c = first + 1; c <= first + kColumnCount; ++c) {
    values.push_back(st.text(c));
    nulls.push_back(st.null(c));
  }
  return RecordOf(sqlite3_column_int64(st.get(), first), values, nulls);
}

// Steps through the rows; false when the statement failed on the way.
bool ReadRecords(Statement& st, std::vector<StoredRecord>& out) {
  out.clear();
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) out.push_back(ReadRecord(st));
  // The loop also ends on an error, such as a lock that was not released in time; out then holds
  // the rows read so far.
  return rc == SQLITE_DONE;
}

}  // namespace

SqliteStore::SqliteStore(std::string path, Access access) : path_(std::move(path)), access_(access) {}

SqliteStore::~SqliteStore() { close(); }

void SqliteStore::close() {
  // sqlite3_close_v2 puts off the real close while a statement is still unfinalised. With db_ set
  // to null afterwards, a second close does nothing.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string SqliteStore::error(const std::string& what) {
  // sqlite3_open_v2 leaves the handle null only when it could not allocate one, hence the fixed
  // text. The message belongs to the connection, so it has to be taken before close().
  return (what.empty() ? path_ : what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

std::string SqliteStore::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string reason = message ? message : sqlite3_errmsg(db_);
  // The message was allocated by SQLite and must go back through sqlite3_free, which accepts null.
  sqlite3_free(message);
  return reason;
}

int SqliteStore::schemaVersion() {
  // migrate() adds a row for each step, so the highest one is the current version. An empty table
  // gives 0; a missing table fails the prepare and gives -1.
  Statement st(db_, "SELECT coalesce(max(version), 0) FROM schema_version");
  if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(st.get(), 0);
}

std::string SqliteStore::open() {
  // Opening again starts from a new connection and does not leak the earlier one.
  close();
  const int flags = access_ == Access::Read     ? SQLITE_OPEN_READONLY
                    : access_ == Access::Attach ? SQLITE_OPEN_READWRITE
                                                : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A failed open usually still hands out a handle that carries the message, so the reason is
  // built first and the handle closed after.
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string reason = error("cannot open " + path_);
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
        reason = error("cannot switch " + path_ + " to WAL");
    }
    // Each commit reaches the disk: a record acknowledged is a record kept, power cut or
    // not. What is deleted is overwritten, so that no text of an earlier schema lingers.
    if (reason.empty() && (!exec("PRAGMA synchronous=FULL").empty() || !exec("PRAGMA secure_delete=ON").empty()))
      reason = error("cannot set up " + path_);
    // Attach neither creates nor migrates, and it does not look at the schema version: a Write
    // connection must have opened the file before.
    if (reason.empty() && access_ == Access::Write) reason = migrate();
  } else {
    const int version = schemaVersion();
    if (version < 0) {
      reason = path_ + " holds no records (" + sqlite3_errmsg(db_) + ")";
    } else if (version < kSchemaVersion) {
      // A file the stations' last run left at an older schema: brought up to date
      // when this user may write it.
      close();
      // The read-only connection is closed first, then a second store migrates the file through
      // its own open().
      SqliteStore writer(path_, Access::Write);
      reason = writer.open();
      if (!reason.empty()) return path_ + " has schema version " + std::to_string(version) +
                                  ", older than this program's, and cannot be updated: " + reason;
      // The file is now at kSchemaVersion, so this second pass does not come back to this branch.
      return open();
    } else if (version > kSchemaVersion) {
      reason = path_ + ": schema version " + std::to_string(version) + " is newer than this program's " +
               std::to_string(kSchemaVersion);
    }
  }
  if (!reason.empty()) close();
  return reason;
}

std::string SqliteStore::migrate() {
  // IMMEDIATE takes the write lock before the version is read. Two programs starting together thus
  // cannot both see the old version and run the same steps: the second waits, then finds the
  // schema up to date.
  std::string why = exec("BEGIN IMMEDIATE");
  if (why.empty()) why = exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  const int version = why.empty() ? schemaVersion() : 0;
  if (why.empty() && version < 0) why = sqlite3_errmsg(db_);
  if (why.empty() && version > kSchemaVersion)
    why = "schema version " + std::to_string(version) + " is newer than this program's " +
          std::to_string(kSchemaVersion);
  // Step v leads from version v to v + 1 and is recorded as v + 1, so a new file starts at step 0
  // and an older one goes on from where it stands. The first failure stops the steps that follow.
  for (int v = version; why.empty() && v < kSchemaVersion; ++v) {
    for (const std::string& sql : MigrationStep(v, Dialect::Sqlite))
      if (why.empty()) why = exec(sql);
    // Has to run after the SQL of step 1, which creates the forward_position table it fills.
    if (why.empty() && v == 1) why = rekeyForwardState();
    if (why.empty()) {
      Statement st(db_, "INSERT INTO schema_version (version) VALUES ($1)");
      if (!st.ok() || !st.bindInt(1, v + 1) || !st.done()) why = sqlite3_errmsg(db_);
    }
  }
  if (why.empty()) why = exec("COMMIT");
  if (!why.empty()) {
    // All steps share one transaction, so a failure leaves the file at the version it had. The
    // rollback's own result is ignored: it fails harmlessly when BEGIN did not succeed, and why
    // already holds the first reason.
    exec("ROLLBACK");
    return path_ + ": " + why;
  }
  return {};
}

// The first schema kept the forwarding position per URL as written (and with it, for
// some spellings, the password): each becomes the position of its server, the least
// of those that name the same one, and the old table goes.
std::string SqliteStore::rekeyForwardState() {
  {
    // A file without the old table has nothing to carry over.
    Statement exists(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'forward_state'");
    if (!exists.ok()) return sqlite3_errmsg(db_);
    if (sqlite3_step(exists.get()) != SQLITE_ROW) return {};
  }
  // The positions are collected first and the reading statement finalised, because SQLite refuses
  // to drop a table that a statement is still reading.
  std::vector<std::pair<std::string, int64_t>> positions;
  {
    Statement st(db_, "SELECT target, last_id FROM forward_state");
    if (!st.ok()) return sqlite3_errmsg(db_);
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
      const std::string key = ResolveLocation(st.text(0), "").serverKey;
      if (!key.empty()) positions.emplace_back(key, sqlite3_column_int64(st.get(), 1));
    }
  }
  // Two spellings of one server with positions 40 and 25 end as first_id = last_id = 25, so
  // records 26 to 40 are pending again rather than skipped.
  for (const auto& [key, last] : positions) {
    // Where such a server started is not known: none of its older records is pruned.
    Statement st(db_, "INSERT INTO forward_position (server, first_id, last_id) VALUES ($1, $2, $2) "
                      "ON CONFLICT (server) DO UPDATE SET first_id = min(first_id, excluded.first_id), "
                      "last_id = min(last_id, excluded.last_id)");
    if (!st.ok() || !st.bind(1, key) || !st.bindInt(2, last) || !st.done()) return sqlite3_errmsg(db_);
  }
  return exec("DROP TABLE forward_state");
}

std::string SqliteStore::insert(const std::vector<StoredRecord>& batch) {
  if (!db_) return path_ + " is not open";
  // The whole batch is one transaction: either it is all kept or none of it is. A record whose key
  // is already in the file is passed over by InsertSql() and does not count as a failure.
  std::string why = exec("BEGIN IMMEDIATE");
  if (!why.empty()) return path_ + ": " + why;
  {
    Statement st(db_, InsertSql(1));
    if (!st.ok()) why = sqlite3_errmsg(db_);
    RowParams p;
    for (const StoredRecord& r : batch) {
      if (!why.empty()) break;
      // AppendParams() appends, so the values of the previous record must go first.
      p.values.clear();
      p.isNull.clear();
      AppendParams(r, p);
      for (int i = 0; i < kColumnCount && why.empty(); ++i)
        if (!st.bind(i + 1, p.values[static_cast<std::size_t>(i)], p.isNull[static_cast<std::size_t>(i)]))
          why = sqlite3_errmsg(db_);
      if (why.empty() && !st.done()) why = sqlite3_errmsg(db_);
      // A statement that has run must be reset before new values can be bound. The error text was
      // taken above, before the reset.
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
  // QuerySql() fills params while it builds the text, in the order of its placeholders, which is
  // what bindAll() relies on.
  Statement st(db_, QuerySql(filter, Dialect::Sqlite, params));
  if (!st.ok() || !st.bindAll(params) || !ReadRecords(st, out)) return error();
  return {};
}

std::string SqliteStore::summary(const SummaryAsk& ask, std::vector<SummaryRow>& out) {
  if (!db_) return path_ + " is not open";
  std::vector<std::string> params;
  Statement st(db_, SummarySql(ask, Dialect::Sqlite, params));
  if (!st.ok() || !st.bindAll(params)) return error();
  out.clear();
  int rc;
  // Columns 0 to 4 are the group and 5 and 6 the counts, in the order SummarySql() selects them. A
  // breakdown that is NULL arrives as empty text.
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
    out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), sqlite3_column_int64(st.get(), 5),
                   sqlite3_column_int64(st.get(), 6)});
  if (rc != SQLITE_DONE) return error();
  return {};
}

std::string SqliteStore::select(const std::string& sql, const std::vector<std::string>& params, Rows& out) {
  out = Rows();
  if (!db_) return path_ + " is not open";
  Statement st(db_, sql);
  if (!st.ok() || !st.bindAll(params)) return error();
  out.columns = sqlite3_column_count(st.get());
  int rc;
  // Fields are stored row after row, so column c of row r is at r * columns + c, in both fields
  // and null.
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
    for (int c = 0; c < out.columns; ++c) {
      out.fields.push_back(st.text(c));
      out.null.push_back(st.null(c));
    }
  if (rc != SQLITE_DONE) return error();
  return {};
}

std::string SqliteStore::startForwarding(const std::string& server) {
  if (!db_) return path_ + " is not open";
  // With 120 as the highest id the server starts at 120/120 and record 121 is the first to be
  // pending; an empty table gives 0. A server already known keeps its position. WHERE true is
  // needed because SQLite could otherwise read the ON of ON CONFLICT as part of a join.
  Statement st(db_, "INSERT INTO forward_position (server, first_id, last_id) "
                    "SELECT $1, coalesce(max(id), 0), coalesce(max(id), 0) FROM records WHERE true "
                    "ON CONFLICT (server) DO NOTHING");
  if (!st.ok() || !st.bind(1, server) || !st.done()) return error();
  return {};
}

std::string SqliteStore::pending(const std::string& server, int limit, std::vector<StoredRecord>& out) {
  if (!db_) return path_ + " is not open";
  // For a server without a position the subquery is NULL, the comparison holds for no row, and the
  // result is empty without an error.
  Statement st(db_, std::string("SELECT id, ") + kColumnList +
                        " FROM records WHERE id > (SELECT last_id FROM forward_position WHERE server = $1) "
                        "ORDER BY id LIMIT $2");
  if (!st.ok() || !st.bind(1, server) || !st.bindInt(2, limit) || !ReadRecords(st, out)) return error();
  return {};
}

std::string SqliteStore::markForwarded(const std::string& server, int64_t lastId) {
  if (!db_) return path_ + " is not open";
  // The last condition keeps the position from moving back: marking 30 when it stands at 50
  // changes nothing and still succeeds.
  Statement st(db_, "UPDATE forward_position SET last_id = $2 WHERE server = $1 AND last_id < $2");
  if (!st.ok() || !st.bind(1, server) || !st.bindInt(2, lastId) || !st.done()) return error();
  return {};
}

std::string SqliteStore::waitingCount(const std::string& server, int64_t& count) {
  if (!db_) return path_ + " is not open";
  Statement st(db_, "SELECT count(*) FROM records WHERE id > (SELECT last_id FROM forward_position WHERE server = $1)");
  if (!st.ok() || !st.bind(1, server) || sqlite3_step(st.get()) != SQLITE_ROW) return error();
  count = sqlite3_column_int64(st.get(), 0);
  return {};
}

std::string SqliteStore::setAside(const std::string& server, int64_t recordId, const std::string& reason,
                                  const std::string& now) {
  if (!db_) return path_ + " is not open";
  // Refusing the same record again replaces reason and time. The position is not touched here;
  // only markForwarded() moves it on.
  Statement st(db_, "INSERT INTO set_aside (server, record_id, reason, time) VALUES ($1, $2, $3, $4) "
                    "ON CONFLICT (server, record_id) DO UPDATE SET reason = excluded.reason, time = excluded.time");
  if (!st.ok() || !st.bind(1, server) || !st.bindInt(2, recordId) || !st.bind(3, reason) || !st.bind(4, now) ||
      !st.done())
    return error();
  return {};
}

std::string SqliteStore::setAsideRecords(std::vector<SetAsideRecord>& out) {
  if (!db_) return path_ + " is not open";
  // The subquery renames its columns because kColumnList names time without a table, which would
  // be ambiguous with the time of set_aside. A record refused by two servers comes out twice, once
  // for each.
  Statement st(db_, std::string("SELECT id, ") + kColumnList +
                        ", aside_server, aside_reason, aside_time FROM records JOIN (SELECT record_id, server AS "
                        "aside_server, reason AS aside_reason, time AS aside_time FROM set_aside) ON id = record_id "
                        "ORDER BY id, aside_server");
  if (!st.ok()) return error();
  out.clear();
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
    out.push_back({ReadRecord(st), st.text(kColumnCount + 1), st.text(kColumnCount + 2), st.text(kColumnCount + 3)});
  if (rc != SQLITE_DONE) return error();
  return {};
}

std::string SqliteStore::prune(const std::string& server, const std::string& before, int limit, int64_t& removed) {
  removed = 0;
  if (!db_) return path_ + " is not open";
  // With first_id 100 and last_id 150 only records 101 to 150 can go; those up to 100 were there
  // before forwarding began and were not sent. A record set aside for any server stays. Times are
  // compared as text, so `before` must have the same form as the stored times.
  Statement st(db_,
               "DELETE FROM records WHERE id IN (SELECT r.id FROM records r JOIN forward_position f ON f.server = $1 "
               "WHERE r.id > f.first_id AND r.id <= f.last_id AND r.time < $2 "
               "AND r.id NOT IN (SELECT record_id FROM set_aside) ORDER BY r.id LIMIT $3)");
  if (!st.ok() || !st.bind(1, server) || !st.bind(2, before) || !st.bindInt(3, limit) || !st.done()) return error();
  // Counts the rows of the DELETE just run, so no other statement may come between. A count equal
  // to limit means that more may be left.
  removed = sqlite3_changes(db_);
  return {};
}

}  // namespace vx::records
