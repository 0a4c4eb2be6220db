// Local users made for a test (useradd) and removed when it ends (userdel), to act as
// another person on the same machine. Making them needs root; where that cannot be
// done the test says why and is skipped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vx::testing {

struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

class TestUsers {
 public:
  TestUsers() = default;
  TestUsers(const TestUsers&) = delete;
  TestUsers& operator=(const TestUsers&) = delete;
  ~TestUsers();

  // Makes count users; returns "" or why they cannot be made.
  std::string make(int count);
  const TestUser& operator[](std::size_t i) const { return users_.at(i); }

 private:
  std::vector<TestUser> users_;
};

}  // namespace vx::testing
