// A PostgreSQL server of Debian's postgresql package, started for a test in a
// directory of its own and reached only on a Unix socket there. The server refuses
// to run as root, so a root test runs it as the postgres user.
#pragma once

#include <string>
#include <vector>

struct pg_conn;

namespace vx::testing {

class PgServer {
 public:
  PgServer() = default;
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;
  ~PgServer();

  // A new cluster in dir (created here); an empty result or what went wrong, such
  // as initdb missing (then scripts/setup.sh was not run).
  std::string init(const std::string& dir);
  std::string start();
  std::string stop();
  // postgresql://vx:PASSWORD@/postgres?host=DIR&port=PORT (the password is not needed).
  std::string url(const std::string& password) const;
  // postgresql://ROLE@/DATABASE?host=DIR&port=PORT
  std::string urlOf(const std::string& role, const std::string& database) const;
  const std::string& socketDir() const { return dir_; }
  bool running() const { return running_; }
  int port() const { return port_; }

 private:
  std::string run(const std::string& tool, const std::vector<std::string>& args);

  std::string bin_;
  std::string dir_;
  int port_ = 0;
  bool running_ = false;
};

// A Unix socket named as a server's (DIR/.s.PGSQL.PORT) that takes connections into its
// backlog and never answers: a hung server, a stopped host.
class SilentServer {
 public:
  SilentServer() = default;
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer();
  // What went wrong, or empty.
  std::string start(const std::string& dir, int port);

 private:
  int fd_ = -1;
};

// A connection of the test's own to that server (another station, a DBA's session).
class PgSession {
 public:
  PgSession() = default;
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;
  ~PgSession();
  std::string open(const std::string& url);
  void close();
  // Runs the statements; what went wrong, or empty.
  std::string exec(const std::string& sql);
  // The first column of the first row of a query ("" when none; error set on failure).
  std::string value(const std::string& sql, std::string* error = nullptr);

 private:
  pg_conn* conn_ = nullptr;
};

// The GRANTs of docs/records.md, as the schema's owner gives them to the stations'
// role (line_station) and the readers' (line_reader); what went wrong, or empty.
std::string GrantLineRoles(PgSession& asOwner);

}  // namespace vx::testing
