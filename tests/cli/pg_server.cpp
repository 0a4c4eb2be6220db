/*
 * Creates, starts and stops a throwaway PostgreSQL cluster by running initdb and pg_ctl as child
 * processes, and talks to it through libpq. init has to come first: it sets the tool directory,
 * cluster directory and port that start, stop and the URL builders rely on. A session then opens
 * one of those URLs and runs SQL over it. Failures come back as text, with an empty string for
 * success.
 */
#include "pg_server.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "process.h"

namespace vx::testing {

namespace fs = std::filesystem;

namespace {

// The newest server version installed: /usr/lib/postgresql/N/bin.
std::string ServerBin() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
  if (found.empty()) return {};
  // Versions compare as numbers, since as text "9" would sort after "15". The version is the
  // parent of bin: /usr/lib/postgresql/15/bin gives 15.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
  });
  return found.back().string();
}

}  // namespace

PgServer::~PgServer() {
  if (running_) stop();
}

std::string PgServer::run(const std::string& tool, const std::vector<std::string>& args) {
  RunOptions options;
  options.timeoutMs = 60000;
  RunResult r;
  // Root goes through runuser; the "--" ends runuser's own options, so that -D and the like reach
  // the tool.
  if (::geteuid() == 0) {
    std::vector<std::string> all = {"-u", "postgres", "--", bin_ + "/" + tool};
    all.insert(all.end(), args.begin(), args.end());
    r = Run("/usr/sbin/runuser", all, options);
  } else {
    r = Run(bin_ + "/" + tool, args, options);
  }
  if (r.status == 0) return {};
  return tool + " exited with " + std::to_string(r.status) + ": " + r.err + r.out;
}

std::string PgServer::init(const std::string& dir) {
  bin_ = ServerBin();
  if (bin_.empty())
    return "no PostgreSQL server under /usr/lib/postgresql/*/bin (Debian package postgresql; scripts/setup.sh "
           "installs it)";
  dir_ = dir;
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return "cannot create " + dir_ + ": " + ec.message();
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (!pw) return "no postgres user to run the server as (Debian package postgresql)";
    if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return "cannot give " + dir_ + " to postgres";
    // The server's user must reach its directory through the test's own (a umask of 077 would bar it).
    for (fs::path p = fs::path(dir_).parent_path(); p != p.root_path() && p != fs::temp_directory_path();
         p = p.parent_path())
      fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add, ec);
  }
  // The port falls in 20000 to 39999: pid 45123 gives 20000 + 5123 = 25123. With TCP off it only
  // names the socket file, so servers in different directories may share it.
  port_ = 20000 + static_cast<int>(::getpid() % 20000);
  const std::string data = dir_ + "/data";
  // Trust authentication is why the URLs work with any password or none, and -U makes vx the
  // superuser that url() logs in as.
  std::string why = run("initdb", {"-D", data, "-U", "vx", "--auth=trust", "-E", "UTF8", "--no-sync", "--no-instructions"});
  if (!why.empty()) return why;
  // Appended, because the last setting of a name wins in postgresql.conf and so overrides what
  // initdb wrote.
  std::ofstream conf(data + "/postgresql.conf", std::ios::app);
  conf << "listen_addresses = ''\nunix_socket_directories = '" << dir_ << "'\nport = " << port_
       << "\nfsync = off\n";
  return conf ? std::string() : "cannot write " + data + "/postgresql.conf";
}

// -w returns once the server takes connections, so a session can open right after. -l matters too:
// without it the server would inherit the pipes that Run reads to their end, and Run would not see
// that end while the server lives.
std::string PgServer::start() {
  std::string why = run("pg_ctl", {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "start"});
  if (why.empty()) running_ = true;
  return why;
}

// Fast mode disconnects open sessions instead of waiting for them. A failed stop leaves running_
// set, so the destructor tries once more.
std::string PgServer::stop() {
  std::string why = run("pg_ctl", {"-D", dir_ + "/data", "-m", "fast", "-w", "stop"});
  if (why.empty()) running_ = false;
  return why;
}

// The host part is empty and the host parameter is a directory, which makes libpq use the Unix
// socket there. Nothing is percent-encoded, so the arguments must not hold characters that have a
// meaning in a URI.
std::string PgServer::url(const std::string& password) const {
  return "postgresql://vx:" + password + "@/postgres?host=" + dir_ + "&port=" + std::to_string(port_);
}

std::string PgServer::urlOf(const std::string& role, const std::string& database) const {
  return "postgresql://" + role + "@/" + database + "?host=" + dir_ + "&port=" + std::to_string(port_);
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SilentServer::start(const std::string& dir, int port) {
  const std::string path = dir + "/.s.PGSQL." + std::to_string(port);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating null; without this check snprintf would cut it and
  // bind another name.
  if (path.size() >= sizeof address.sun_path) return path + ": too long for a socket";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Nobody calls accept: the kernel completes connections from the backlog, and the client then
  // waits for a reply. After a failure fd_ stays set for the destructor to close.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0)
    return "cannot listen on " + path;
  return {};
}

PgSession::~PgSession() { close(); }

void PgSession::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

std::string PgSession::open(const std::string& url) {
  if (conn_) PQfinish(conn_);
  // A failed attempt still leaves a connection object, which holds the error text and is freed by
  // close() or the next open().
  conn_ = PQconnectdb(url.c_str());
  if (PQstatus(conn_) == CONNECTION_OK) return {};
  return std::string("cannot connect: ") + PQerrorMessage(conn_);
}

// Several statements in one string run as a single transaction unless they contain their own BEGIN
// or COMMIT.
std::string PgSession::exec(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  const ExecStatusType s = PQresultStatus(r);
  std::string why = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK ? "" : PQerrorMessage(conn_);
  PQclear(r);
  return why;
}

// An SQL NULL reads as "" too, and *error is left untouched on success, so the caller should start
// with it empty.
std::string PgSession::value(const std::string& sql, std::string* error) {
  PGresult* r = PQexec(conn_, sql.c_str());
  std::string v;
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    if (PQntuples(r) > 0 && PQnfields(r) > 0) v = PQgetvalue(r, 0, 0);
  } else if (error) {
    *error = PQerrorMessage(conn_);
  }
  PQclear(r);
  return v;
}

std::string GrantLineRoles(PgSession& asOwner) {
  // Sent as one string, the grants take effect together or not at all. Both roles must exist
  // already.
  return asOwner.exec(
      "GRANT SELECT ON schema_version TO line_station, line_reader;"
      "GRANT INSERT, SELECT ON records TO line_station;"
      "GRANT SELECT ON records TO line_reader");
}

}  // namespace vx::testing
