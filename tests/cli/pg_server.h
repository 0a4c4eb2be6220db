// A PostgreSQL server of Debian's postgresql package, started for a test in a
// directory of its own and reached only on a Unix socket there. The server refuses
// to run as root, so a root test runs it as the postgres user.
#pragma once

#include <string>
#include <vector>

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

 private:
  std::string run(const std::string& tool, const std::vector<std::string>& args);

  std::string bin_;
  std::string dir_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace vx::testing
