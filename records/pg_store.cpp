/*
 * Keeps one libpq connection to the records server and runs statements over it, with waits for the
 * socket held to a deadline. open() picks a reachable host, then compares the schema's version and
 * migrates if allowed; insert(), query(), summary() and select() need that connection and go
 * through call(), directly or by exec(). Failure is told as text, an empty string meaning success.
 * A lost or overdue connection is closed at once, so later calls answer "not connected" until
 * open() runs again.
 */
#include "records/pg_store.h"

#include <libpq-fe.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/location.h"

namespace vx::records {

namespace {

// Arbitrary, fixed: stations migrating the schema at the same time take turns, and so
// do their forwards (which hand out the arrival numbers).
constexpr long long kMigrationLock = 0x56584C52;
// Differs from the migration key, so a forward and a migration do not wait for each other on these
// locks.
constexpr long long kArrivalLock = 0x56584C41;
// At most this many records in one statement (23 parameters each, of libpq's 65535).
constexpr std::size_t kRowsPerStatement = 500;

// Monotonic, so setting the wall clock neither shortens nor stretches a deadline. Only differences
// mean anything; 2 s and 345678901 ns give 2345.
long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the place of libpq's default processor, which prints notices to stderr, such as the one
// for a table that CREATE TABLE IF NOT EXISTS finds already there.
void DropNotice(void*, const char*) {}

}  // namespace

// Sole owner of a PGresult. The declared move operations rule out copies, so no result is cleared
// twice; a moved-from object holds null, which PQclear accepts.
class PgStore::Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result& operator=(Result&& o) noexcept {
    // Without this test a self-move would clear the result and then lose the pointer.
    if (this != &o) {
      PQclear(r_);
      r_ = o.r_;
      o.r_ = nullptr;
    }
    return *this;
  }
  PGresult* get() const { return r_; }
  bool ok() const {
    const ExecStatusType s = PQresultStatus(r_);
    return r_ && (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK);
  }

 private:
  PGresult* r_ = nullptr;
};

// Empty when there is no result or the error carries no code, so callers can compare prefixes
// without a null check.
std::string PgStore::SqlState(const Result& r) {
  const char* state = r.get() ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  return state ? state : "";
}

PgStore::PgStore(const StoreLocation& where, ServerLimits limits, bool mayMigrate)
    : url_(where.url),
      shown_(where.shown),
      secrets_(where.secrets),
      hosts_(where.hosts),
      addresses_(where.addresses),
      ports_(where.ports),
      limits_(limits),
      mayMigrate_(mayMigrate) {}

PgStore::~PgStore() { close(); }

// May be called repeatedly, as conn_ is null afterwards. The server rolls back a transaction still
// open on the connection.
void PgStore::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

// Must run before close(), since libpq's message lives in the connection. The message is folded to
// one line and the whole text redacted.
std::string PgStore::reason(const std::string& what) {
  std::string message = conn_ ? PQerrorMessage(conn_) : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // The search may resume at the same position because the newline there has just become a blank.
  for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) message[at] = ' ';
  return Redacted(shown_ + ": " + what + (message.empty() ? "" : ": " + message), secrets_);
}

// Empty means the socket is ready. The deadline is a point in time, so several waits of one call
// share a single allowance; limitS only words the message.
std::string PgStore::waitSocket(bool forWrite, long long deadlineMs, int limitS) {
  for (;;) {
    // Worked out anew each turn, so an interrupted poll does not extend the wait. A poll that
    // times out returns 0, comes round again and ends here.
    const long long left = deadlineMs - NowMs();
    if (left <= 0) return "no answer within " + std::to_string(limitS) + " s";
    // The socket is asked for each time because libpq may change it while connecting.
    pollfd fds[2] = {{PQsocket(conn_), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {abandonFd_, POLLIN, 0}};
    const int n = ::poll(fds, abandonFd_ >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot wait for the server: ") + std::strerror(errno);
    // Looked at before the server's socket, so a request to end wins even when an answer is ready.
    if (abandonFd_ >= 0 && (fds[1].revents & POLLIN)) return "given up: the program ends";
    // An error or hang-up counts as ready too; the libpq call that follows then reports it.
    if (fds[0].revents) return {};
  }
}

// Failures come in two kinds. If the connection breaks or a wait fails, conn_ is closed and the
// result is empty; if the server refuses the statement, conn_ stays open and the result carries
// the SQLSTATE. Callers test conn_ to tell them apart before they roll back or read the code.
PgStore::Result PgStore::call(const std::string& sql, const std::vector<std::string>& values,
                              const std::vector<bool>& isNull, std::string& why, const std::string& what) {
  why.clear();
  if (!conn_) {
    why = shown_ + ": not connected";
    return {};
  }
  std::vector<const char*> pointers;
  for (std::size_t i = 0; i < values.size(); ++i)
    pointers.push_back(i < isNull.size() && isNull[i] ? nullptr : values[i].c_str());
  // The reason is taken before close(), which would discard libpq's message.
  auto broken = [&](const std::string& wait) {
    why = wait.empty() ? reason(what) : Redacted(shown_ + ": " + what + ": " + wait, secrets_);
    close();  // whatever state the server is in, the next attempt connects anew
    return Result();
  };
  // Without parameters a text may hold several statements.
  const int sent = values.empty() ? PQsendQuery(conn_, sql.c_str())
                                  : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                      pointers.data(), nullptr, nullptr, 0);
  if (!sent) return broken("");
  const long long deadline = NowMs() + limits_.callLimitMs;
  // Rounded up for the message: 1500 ms gives 2499 / 1000 = 2 s.
  const int limitS = (limits_.callLimitMs + 999) / 1000;
  std::string wait;
  // What does not fit the socket's buffer goes out as the server reads.
  for (int flushed; (flushed = PQflush(conn_)) != 0;) {
    if (flushed < 0) return broken("");
    if (!(wait = waitSocket(true, deadline, limitS)).empty()) return broken(wait);
  }
  Result last;
  for (;;) {
    // PQgetResult would block while libpq is busy, out of reach of the deadline and of abandonFd_.
    while (PQisBusy(conn_)) {
      if (!(wait = waitSocket(false, deadline, limitS)).empty()) return broken(wait);
      if (!PQconsumeInput(conn_)) return broken("");
    }
    // Results must be read until null before the next statement can be sent. The last one is kept:
    // an error ends a text of several statements, so it is not hidden by a later success.
    PGresult* r = PQgetResult(conn_);
    if (!r) break;
    last = Result(r);
  }
  if (!last.ok()) {
    if (PQstatus(conn_) != CONNECTION_OK) return broken("");
    why = reason(what);
  }
  return last;
}

// Drops the result, so it suits statements where neither rows nor the SQLSTATE matter.
std::string PgStore::exec(const std::string& sql, const std::string& what) {
  std::string why;
  call(sql, {}, {}, why, what);
  return why;
}

std::string PgStore::connect(const std::vector<std::pair<std::string, std::string>>& overrides) {
  close();
  // The URL's own settings come after these defaults and so win over them; the
  // overrides (one host of several) come after the URL.
  const std::string connectTimeout = std::to_string(limits_.connectTimeoutS);
  // Both limits are in milliseconds and enforced by the server, so a station that vanishes inside
  // a transaction does not hold its locks for good. A callLimitMs of 30000 gives an idle limit of
  // 35000.
  const std::string options = "-c statement_timeout=" + std::to_string(limits_.statementTimeoutMs) +
                              " -c idle_in_transaction_session_timeout=" +
                              std::to_string(limits_.callLimitMs + 5000);
  // Keys and values pair up by position, so both lists must change together. An idle connection is
  // probed after 5 s, then every 2 s, and given up after 3 unanswered probes, about 11 s in all.
  std::vector<const char*> keys = {"connect_timeout",  "keepalives", "keepalives_idle",  "keepalives_interval",
                                   "keepalives_count", "tcp_user_timeout", "options", "application_name", "dbname"};
  std::vector<const char*> values = {connectTimeout.c_str(), "1", "5", "2", "3", "10000", options.c_str(),
                                     "vexlonart",            url_.c_str()};
  for (const auto& [key, value] : overrides) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 1 lets libpq expand dbname as a connection string; with 0 the URL would be taken as
  // a database's name.
  conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
  if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
    std::string why = reason("cannot connect");
    close();
    return why;
  }
  PQsetNoticeProcessor(conn_, DropNotice, nullptr);
  int seconds = limits_.connectTimeoutS;
  // These are the settings in force, the URL's included. libpq does not apply connect_timeout to a
  // connection polled this way, so the loop below has to.
  if (PQconninfoOption* given = PQconninfo(conn_)) {
    for (PQconninfoOption* o = given; o->keyword; ++o)
      if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val && *o->val) seconds = std::atoi(o->val);
    PQconninfoFree(given);
  }
  // As libpq counts it: nothing or 0 is no limit, which this writer does not allow.
  seconds = seconds <= 0 ? limits_.connectTimeoutS : std::max(seconds, 2);
  // With connect_timeout=1 in the URL the limit is 2 s; with 0 it is limits_.connectTimeoutS.
  const long long deadline = NowMs() + static_cast<long long>(seconds) * 1000;
  // libpq asks that a new connection be treated as if it had just wanted to write, so the first
  // wait comes before the first PQconnectPoll.
  for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;
       state = PQconnectPoll(conn_)) {
    const std::string wait =
        state == PGRES_POLLING_FAILED ? std::string() : waitSocket(state == PGRES_POLLING_WRITING, deadline, seconds);
    if (state == PGRES_POLLING_FAILED || !wait.empty()) {
      std::string why =
          wait.empty() ? reason("cannot connect") : Redacted(shown_ + ": cannot connect: " + wait, secrets_);
      close();
      return why;
    }
  }
  return {};
}

std::string PgStore::open() {
  close();
  // A URL with several hosts is tried one host after the other, each within the
  // connection's time limit, as libpq itself would.
  const std::size_t count = std::max(hosts_.size(), addresses_.size());
  std::string why;
  if (count <= 1) {
    why = connect({});
  } else {
    // Hosts a,b with ports 5432,5433 make the second try host=b, port=5433. A single port is not
    // overridden, so the URL's own serves every host.
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::pair<std::string, std::string>> one;
      if (!hosts_.empty()) one.emplace_back("host", i < hosts_.size() ? hosts_[i] : "");
      if (!addresses_.empty()) one.emplace_back("hostaddr", i < addresses_.size() ? addresses_[i] : "");
      if (ports_.size() > 1) one.emplace_back("port", i < ports_.size() ? ports_[i] : "");
      const std::string failed = connect(one);
      if (failed.empty()) {
        // A host that answers makes the failures of those before it irrelevant.
        why.clear();
        break;
      }
      why += (why.empty() ? "" : "; ") + failed;
    }
  }
  if (!why.empty()) return why;
  // The schema is created or migrated only when it is behind, so that a role that may
  // only insert and select (or only select) needs no right to create anything.
  int version = 0;
  {
    // Runs outside a transaction, so a missing table leaves nothing to roll back. An empty table
    // yields one null row, and the version stays 0.
    Result r = call("SELECT max(version) FROM schema_version", {}, {}, why, "cannot read the schema version");
    if (why.empty() && PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0))
      version = std::atoi(PQgetvalue(r.get(), 0, 0));
    // A server without the table yet is at version 0; any other failure is one.
    if (!why.empty() && conn_ && SqlState(r) == "42P01") why.clear();
  }
  if (why.empty() && version > kSchemaVersion)
    why = shown_ + ": schema version " + std::to_string(version) + " is newer than this program's " +
          std::to_string(kSchemaVersion);
  if (why.empty() && version < kSchemaVersion)
    why = mayMigrate_ ? migrate()
                      : shown_ + ": the schema is at version " + std::to_string(version) + ", older than this program's " +
                            std::to_string(kSchemaVersion) +
                            "; a station, or `vexlonart-cli records --migrate` as the schema's owner, updates it";
  // A store whose schema does not fit is left unconnected, so no later call can read or write it.
  if (!why.empty()) close();
  return why;
}

// All steps share one transaction, and PostgreSQL rolls back table changes as well, so a failure
// leaves the schema as it was. The lock is released when the transaction ends.
std::string PgStore::migrate() {
  std::string why = exec("BEGIN");
  if (why.empty()) {
    std::string lockWhy;
    call("SELECT pg_advisory_xact_lock($1)", {std::to_string(kMigrationLock)}, {false}, lockWhy,
         "cannot lock the schema");
    why = lockWhy;
  }
  if (why.empty()) why = exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  int version = 0;
  if (why.empty()) {
    // Read again under the lock, because another station may have migrated since open() looked;
    // the loop then finds fewer steps to do, or none.
    Result r = call("SELECT coalesce(max(version), 0) FROM schema_version", {}, {}, why,
                    "cannot read the schema version");
    if (why.empty() && PQntuples(r.get()) == 1) version = std::atoi(PQgetvalue(r.get(), 0, 0));
  }
  if (why.empty() && version > kSchemaVersion)
    why = shown_ + ": schema version " + std::to_string(version) + " is newer than this program's " +
          std::to_string(kSchemaVersion);
  // Step v leads from version v to v + 1 and adds a row for it, which is why the current version
  // is the table's maximum.
  for (int v = version; why.empty() && v < kSchemaVersion; ++v) {
    for (const std::string& sql : MigrationStep(v, Dialect::Postgres))
      if (why.empty()) why = exec(sql);
    if (why.empty())
      call("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(v + 1)}, {false}, why,
           "cannot note the schema version");
  }
  if (why.empty()) why = exec("COMMIT");
  // The outcome is ignored so that why keeps the first failure.
  if (!why.empty() && conn_) exec("ROLLBACK");
  return why;
}

// The batch goes in whole or not at all. refused_ is set only when the server rejects the data
// itself, with its message in refusal_; after other failures it stays false.
std::string PgStore::insert(const std::vector<StoredRecord>& batch) {
  refused_ = false;
  refusal_.clear();
  if (!conn_) return shown_ + ": not connected";
  // The lock is held until COMMIT, so the next forward gets its arrival numbers only after this
  // one's records are in place or rolled back.
  std::string why = exec("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kArrivalLock) + ")");
  for (std::size_t from = 0; why.empty() && from < batch.size(); from += kRowsPerStatement) {
    // 1200 records go out as 500, 500 and 200.
    const std::size_t rows = std::min(kRowsPerStatement, batch.size() - from);
    RowParams p;
    for (std::size_t i = from; i < from + rows; ++i) AppendParams(batch[i], p);
    Result r = call(InsertSql(static_cast<int>(rows)), p.values, p.isNull, why, "cannot insert");
    // A data exception (22...) or a broken constraint (23...) is the record's, not the server's.
    const std::string state = SqlState(r);
    if (!why.empty() && conn_ && (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0)) {
      refused_ = true;
      const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
      refusal_ = Redacted(primary ? primary : why, secrets_);
    }
  }
  if (why.empty()) why = exec("COMMIT");
  if (!why.empty() && conn_) exec("ROLLBACK");
  return why;
}

// On failure out keeps what it held. Column 0 is the record's number, and the kColumnCount fields
// follow from column 1.
std::string PgStore::query(const Filter& filter, std::vector<StoredRecord>& out) {
  std::vector<std::string> params;
  const std::string sql = QuerySql(filter, Dialect::Postgres, params);
  std::string why;
  Result r = call(sql, params, std::vector<bool>(params.size(), false), why, "cannot read the records");
  if (!why.empty()) return why;
  out.clear();
  for (int row = 0; row < PQntuples(r.get()); ++row) {
    std::vector<std::string> values;
    std::vector<bool> nulls;
    for (int c = 1; c <= kColumnCount; ++c) {
      values.emplace_back(PQgetvalue(r.get(), row, c));
      // PQgetvalue gives an empty string for a null, so nulls are noted separately.
      nulls.push_back(PQgetisnull(r.get(), row, c) != 0);
    }
    out.push_back(RecordOf(std::atoll(PQgetvalue(r.get(), row, 0)), values, nulls));
  }
  return {};
}

// As in query(), out changes only on success. The order of the columns must match SummarySql: five
// texts, then two counts.
std::string PgStore::summary(const SummaryAsk& ask, std::vector<SummaryRow>& out) {
  std::vector<std::string> params;
  const std::string sql = SummarySql(ask, Dialect::Postgres, params);
  std::string why;
  Result r = call(sql, params, std::vector<bool>(params.size(), false), why, "cannot read the records");
  if (!why.empty()) return why;
  out.clear();
  for (int row = 0; row < PQntuples(r.get()); ++row)
    out.push_back({PQgetvalue(r.get(), row, 0), PQgetvalue(r.get(), row, 1), PQgetvalue(r.get(), row, 2),
                   PQgetvalue(r.get(), row, 3), PQgetvalue(r.get(), row, 4), std::atoll(PQgetvalue(r.get(), row, 5)),
                   std::atoll(PQgetvalue(r.get(), row, 6))});
  return {};
}

// Unlike query(), this empties out on failure too. Fields are stored row after row, so row r,
// column c is at r * columns + c; with 3 columns, row 2, column 1 is field 7.
std::string PgStore::select(const std::string& sql, const std::vector<std::string>& params, Rows& out) {
  std::string why;
  Result r = call(sql, params, std::vector<bool>(params.size(), false), why, "cannot read the records");
  out = Rows();
  if (!why.empty()) return why;
  out.columns = PQnfields(r.get());
  for (int row = 0; row < PQntuples(r.get()); ++row)
    for (int c = 0; c < out.columns; ++c) {
      out.fields.emplace_back(PQgetvalue(r.get(), row, c), static_cast<std::size_t>(PQgetlength(r.get(), row, c)));
      out.null.push_back(PQgetisnull(r.get(), row, c) != 0);
    }
  return {};
}

}  // namespace vx::records
