/*
 * Creates real system accounts by running useradd, and deletes them with userdel when the owning
 * object goes away. make() records an account once it can be looked up by name, and the destructor
 * works from that record. Both run their program through one retry helper.
 */
#include "users.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "process.h"

namespace vx::testing {

namespace {

constexpr const char* kUserAdd = "/usr/sbin/useradd";
constexpr const char* kUserDel = "/usr/sbin/userdel";

// useradd and userdel refuse while another of them holds the password files (tests
// run side by side): they are tried again for a while.
RunResult RunLocked(const std::string& program, const std::vector<std::string>& args) {
  RunResult r;
  for (int i = 0; i < 100; ++i) {
    r = Run(program, args, RunOptions{});
    // Success ends the loop, and so does a failure that mentions no lock. Otherwise up to 100
    // tries with 100 ms pauses wait about ten seconds, and the last result is returned.
    if (r.status == 0 || (r.err.find("lock") == std::string::npos && r.err.find("try again") == std::string::npos))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return r;
}

}  // namespace

std::string TestUsers::make(int count) {
  if (::geteuid() != 0) return "making users needs root";
  if (::access(kUserAdd, X_OK) != 0) return std::string("no ") + kUserAdd + " (Debian package passwd)";
  for (int i = 0; i < count; ++i) {
    // The process id keeps parallel test programs apart, and the running index lets a second
    // make() continue the numbering: vxt4321u0, vxt4321u1.
    const std::string name = "vxt" + std::to_string(::getpid()) + "u" + std::to_string(users_.size());
    const RunResult r = RunLocked(kUserAdd, {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
    if (r.status != 0) return std::string(kUserAdd) + " " + name + " exited with " + std::to_string(r.status) + ": " + r.err;
    const passwd* pw = ::getpwnam(name.c_str());
    if (!pw) return name + " was made but cannot be found";
    users_.push_back({name, pw->pw_uid, pw->pw_gid});
  }
  return {};
}

TestUsers::~TestUsers() {
  for (const TestUser& u : users_) RunLocked(kUserDel, {u.name});
}

}  // namespace vx::testing
