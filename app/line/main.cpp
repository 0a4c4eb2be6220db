// vexlonart-line: the line at a glance. Serves one page (and its data as JSON) over
// HTTP from the production records, a line's PostgreSQL server or a station's
// records.sqlite. It only reads: every statement is a SELECT with parameters, and on
// PostgreSQL its session is read-only besides.
#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cmdline/cmdline.h"
#include "line_data.h"
#include "line_page.h"
#include "records/location.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"

namespace {

using namespace vx;

constexpr int kDefaultNgAlarm = 3;
constexpr int kExitCannotStart = 1;
constexpr int kExitRecords = 4;

const cmdline::Program& LineProgram() {
  static const cmdline::Program program{
      "vexlonart-line",
      {"[--records URL|FILE] [--listen ADDR:PORT] [--token-file FILE] [--ng-alarm K] [--language zh|en]"},
      R"(Serves the line at a glance over HTTP: one page that shows, per station and per
socket, today's OK and NG chips and yield, the last chip, and the sockets that
are failing; the yield per hour of the day; the NG chips by result code; and a
search by serial number or chip ID. The page updates itself every few seconds.
Its data is also JSON under /api/ (docs/line.md). "Today" is this machine's
local day, each record on its station's local day, as `vexlonart-cli records
--summary` counts it. The program only reads the records: a role that may only
SELECT (docs/records.md) is enough.
)",
      {
          {"records", 0, "URL|FILE",
           "the records to show: postgresql://... for a line's server,\n"
           "else a station's SQLite file (default: $VEXLONART_RECORDS,\n"
           "else records.sqlite in the working directory)"},
          {"listen", 0, "ADDR:PORT",
           "where to answer (default: 127.0.0.1:8080; port 0: any free\n"
           "port, named at start-up); beyond the loopback only with\n"
           "--token-file"},
          {"token-file", 0, "FILE",
           "every request but the page's script and style must carry\n"
           "the token in FILE (its first line), as\n"
           "\"Authorization: Bearer TOKEN\" or ?token=TOKEN on the page's\n"
           "address; FILE must not be readable by other users"},
          {"ng-alarm", 0, "K",
           "a socket whose last K chips or more were NG in a row is\n"
           "failing (default: 3; 0: none is marked)"},
          cmdline::kLanguageOption,
      },
      R"(Exit status:
  0   stopped by a signal
  1   cannot listen, or the token file is unusable
  4   the records cannot be read at start-up (the reason is on standard error)
  64  bad usage

Examples:
  vexlonart-line --records postgresql://line_reader@db.line/records
  vexlonart-line --records /line/records.sqlite --listen 0.0.0.0:8080 --token-file /etc/vexlonart/line.token
)"};
  return program;
}

void Say(const std::string& text) { std::cerr << "vexlonart-line: " << text << std::endl; }

// 127.0.0.0/8, ::1 or localhost.
bool IsLoopback(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return host == "localhost";
}

struct Listen {
  std::string host;
  int port = 8080;
  bool loopback = true;
};

std::optional<Listen> ParseListen(const std::string& text, std::string& why) {
  Listen l;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) {
    why = "--listen takes ADDR:PORT, such as 127.0.0.1:8080, not " + text;
    return std::nullopt;
  }
  l.host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (l.host.size() >= 2 && l.host.front() == '[' && l.host.back() == ']') l.host = l.host.substr(1, l.host.size() - 2);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535 ||
      l.host.empty()) {
    why = "--listen takes ADDR:PORT, such as 127.0.0.1:8080, not " + text;
    return std::nullopt;
  }
  l.port = std::stoi(port);
  l.loopback = IsLoopback(l.host);
  return l;
}

// The token's digest: requests are compared with it in constant time, whatever their length.
using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;
Digest DigestOf(const std::string& text) {
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

std::optional<Digest> ReadToken(const std::string& path, std::string& why) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + " is not a file";
    return std::nullopt;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = path + " may be read by other users (mode " + mode + "): chmod 600 " + path;
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string token;
  if (!in || !std::getline(in, token)) token.clear();
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) token.pop_back();
  if (token.empty()) {
    why = path + " holds no token on its first line";
    return std::nullopt;
  }
  return DigestOf(token);
}

// The records, opened again after a failure; one request at a time reads them. The
// store's reasons come without the URL's passwords, and are shown as they come.
class Records {
 public:
  explicit Records(records::StoreLocation where) : where_(std::move(where)) {
    if (where_.server) {
      records::ServerLimits limits;
      store_ = std::make_unique<records::PgStore>(where_, limits, false);
    } else {
      store_ = std::make_unique<records::SqliteStore>(where_.sqlitePath, records::SqliteStore::Access::Read);
    }
  }

  // The page's JSON, brought up to date when the last is more than a second old, so
  // that any number of screens cost the server one query set a second.
  std::string line(int ngAlarm, Language language, std::string& why) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!cached_.empty() && now - cachedAt_ < std::chrono::seconds(1)) return cached_;
    why = ensureOpen();
    if (why.empty()) why = tally_.update(*store_, dialect(), line::TodayAt(std::time(nullptr)), language);
    if (!noted(why)) return {};
    cached_ = line::SnapshotJson(tally_.snapshot(ngAlarm), where_.shown);
    cachedAt_ = now;
    return cached_;
  }

  std::string search(const records::Filter& filter, std::vector<records::StoredRecord>& found) {
    std::lock_guard lock(mutex_);
    std::string why = ensureOpen();
    if (why.empty()) why = store_->query(filter, found);
    noted(why);
    return why;
  }

  std::string open() {
    std::lock_guard lock(mutex_);
    return ensureOpen();
  }

 private:
  records::Dialect dialect() const { return where_.server ? records::Dialect::Postgres : records::Dialect::Sqlite; }

  std::string ensureOpen() {
    if (store_->isOpen()) return {};
    std::string why = store_->open();
    records::Rows none;
    // Read-only on the server too, whatever the role may do.
    if (why.empty() && where_.server)
      why = store_->select("SET default_transaction_read_only = on", {}, none);
    if (!why.empty()) store_->close();
    return why;
  }

  // A failure is said once when it begins, and its end once; true: no failure.
  bool noted(const std::string& why) {
    if (!why.empty() && !failing_) Say("the page is not updated: " + why);
    if (why.empty() && failing_) Say(where_.shown + " answers again");
    failing_ = !why.empty();
    if (failing_ && store_->isOpen() && where_.server) store_->close();
    return !failing_;
  }

  records::StoreLocation where_;
  std::unique_ptr<records::Store> store_;
  std::mutex mutex_;
  line::DayTally tally_;  // today's figures, brought up to date with what arrived since
  std::string cached_;
  std::chrono::steady_clock::time_point cachedAt_;
  bool failing_ = false;
};

// The Host header's name or address (perhaps with a port) is this machine's loopback.
bool IsLoopbackHost(std::string host) {
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else if (host.find(':') != std::string::npos) {
    host = host.substr(0, host.find(':'));
  }
  return IsLoopback(host);
}

void Send(httplib::Response& res, int status, const std::string& body, const char* type) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
                 "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  res.set_content(body, type);
}

}  // namespace

int main(int argc, char** argv) {
  const cmdline::Program& program = LineProgram();
  const cmdline::Parsed parsed = cmdline::Parse(program, argc, argv);
  if (parsed.ask != cmdline::Parsed::Ask::Run) return cmdline::Answer(program, parsed, std::cout, std::cerr);
  const cmdline::Args& a = parsed.args;
  if (!a.operands.empty()) return cmdline::UsageError(program, "takes no " + a.operands.front(), std::cerr);
  std::string why;
  const auto listen = ParseListen(a.value("listen", "127.0.0.1:8080"), why);
  if (!listen) return cmdline::UsageError(program, why, std::cerr);
  int ngAlarm = kDefaultNgAlarm;
  if (a.has("ng-alarm")) {
    const std::string k = a.value("ng-alarm");
    if (k.empty() || k.size() > 6 || k.find_first_not_of("0123456789") != std::string::npos)
      return cmdline::UsageError(program, "--ng-alarm takes a count of NG chips in a row (0: none), not " + k,
                                 std::cerr);
    ngAlarm = std::stoi(k);
  }
  const std::optional<Language> language = cmdline::ChosenLanguage(a, why);
  if (!language) return cmdline::UsageError(program, why, std::cerr);
  if (a.has("records") && a.value("records").empty())
    return cmdline::UsageError(program, cmdline::kRecordsNeedsValue, std::cerr);
  if (!listen->loopback && !a.has("token-file"))
    return cmdline::UsageError(program,
                               "--listen " + a.value("listen") + " answers beyond the loopback: give --token-file FILE",
                               std::cerr);
  std::optional<Digest> token;
  if (a.has("token-file")) {
    token = ReadToken(a.value("token-file"), why);
    if (!token) {
      Say("refuses to start: " + why);
      return kExitCannotStart;
    }
  }

  char cwd[4096];
  const std::string workDir = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  records::StoreLocation where = records::ResolveLocation(a.value("records"), workDir);
  if (!where.problem.empty()) {
    Say(where.shown + ": " + where.problem);
    return kExitRecords;
  }
  Records records(where);
  why = records.open();
  if (!why.empty()) {
    Say("cannot read the records: " + why);
    return kExitRecords;
  }
  // The day is read in full once now, so that the first screen need not wait for it
  // (a failure is said there).
  records.line(ngAlarm, *language, why);
  if (!why.empty()) return kExitRecords;

  // The signals are taken by a thread of their own, which stops the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  // An answer leaves in more than one write; without this the last of them waits for
  // the client's delayed acknowledgement (some 40 ms) whenever a request follows
  // another on a connection kept open.
  server.set_tcp_nodelay(true);
  const bool local = !token;
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    // The page's script and style are built in and hold no records: the browser asks
    // for them without the token, which only the page's own address carries.
    if (token && req.path != "/line.js" && req.path != "/line.css") {
      std::string given;
      const std::string auth = req.get_header_value("Authorization");
      if (auth.rfind("Bearer ", 0) == 0)
        given = auth.substr(7);
      else if (req.has_param("token"))
        given = req.get_param_value("token");
      const Digest d = DigestOf(given);
      if (given.empty() || CRYPTO_memcmp(d.data(), token->data(), d.size()) != 0) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"vexlonart-line\"");
        Send(res, 401, line::ErrorJson("this page needs its token"), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
    } else if (local && !IsLoopbackHost(req.get_header_value("Host"))) {
      // Without a token only this machine's own names are answered, so that a page of
      // another site cannot reach the records through a name that leads here.
      Send(res, 403, line::ErrorJson("this page answers only on the loopback"), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    Send(res, 200, line::kPageHtml, "text/html; charset=utf-8");
  });
  server.Get("/line.js", [](const httplib::Request&, httplib::Response& res) {
    Send(res, 200, line::kPageScript, "text/javascript; charset=utf-8");
  });
  server.Get("/line.css", [](const httplib::Request&, httplib::Response& res) {
    Send(res, 200, line::kPageStyle, "text/css; charset=utf-8");
  });
  server.Get("/api/line", [&](const httplib::Request&, httplib::Response& res) {
    std::string failed;
    const std::string body = records.line(ngAlarm, *language, failed);
    if (!failed.empty()) return Send(res, 503, line::ErrorJson(failed), "application/json");
    Send(res, 200, body, "application/json");
  });
  server.Get("/api/search", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string q = req.get_param_value("q");
    std::string bad;
    const auto filter = line::SearchFilter(q, bad);
    if (!filter) return Send(res, 400, line::ErrorJson(bad), "application/json");
    std::vector<records::StoredRecord> found;
    const std::string failed = records.search(*filter, found);
    if (!failed.empty()) return Send(res, 503, line::ErrorJson(failed), "application/json");
    Send(res, 200, line::SearchJson(q, *filter, found), "application/json");
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty())
      Send(res, res.status, line::ErrorJson(res.status == 404 ? "no such page" : "HTTP " + std::to_string(res.status)),
           "application/json");
  });

  int port = listen->port;
  const bool bound = port == 0 ? (port = server.bind_to_any_port(listen->host)) > 0
                               : server.bind_to_port(listen->host, port);
  if (!bound) {
    Say("cannot listen on " + a.value("listen", "127.0.0.1:8080") + ": " + std::strerror(errno));
    return kExitCannotStart;
  }
  const std::string host = listen->host.find(':') != std::string::npos ? "[" + listen->host + "]" : listen->host;
  Say("serving http://" + host + ":" + std::to_string(port) + "/ from " +
      (where.server ? "PostgreSQL " : "SQLite ") + where.shown + (token ? ", with its token" : "") +
      (ngAlarm ? ", a socket failing at " + std::to_string(ngAlarm) + " NG in a row" : ""));

  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  });
  const bool served = server.listen_after_bind();
  // The stopper waits for a signal: one of our own ends it when the server stopped by itself.
  if (!served) Say("stopped serving: " + std::string(std::strerror(errno)));
  ::kill(::getpid(), SIGTERM);  // stays pending, blocked, when the stopper has taken one already
  stopper.join();
  return served ? 0 : kExitCannotStart;
}
