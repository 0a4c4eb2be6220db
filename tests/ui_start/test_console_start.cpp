// Where the console works: from a shell, in the directory it was started from; from
// its desktop entry (--desktop), in a folder of its own under $XDG_DATA_HOME, made
// when missing, and never in one another user could have put there. The real
// program on the offscreen platform, with no programmer to find.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/cli/process.h"

namespace {

namespace fs = std::filesystem;

class ConsoleStart : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("vx-start-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "shell");
    fs::create_directories(root / "home");
    fs::create_directories(root / "ports");
    env = {{"QT_QPA_PLATFORM", "offscreen"},
           {"VEXLONART_PORT_DIR", (root / "ports").string()},
           {"VEXLONART_RECORDS", ""},
           {"HOME", (root / "home").string()},
           {"XDG_DATA_HOME", ""}};
  }
  void TearDown() override {
    console.stop();
    if (!HasFailure()) fs::remove_all(root);
  }

  void Start(const std::vector<std::string>& args) {
    ASSERT_TRUE(console.start(VX_CONSOLE_BINARY, args, env, (root / "console.log").string(), {}, (root / "shell").string()));
  }
  // Until the console has made its Log directory there (its start-up), or 20 s.
  bool StartedIn(const fs::path& dir) {
    for (int i = 0; i < 2000; ++i) {
      if (fs::is_directory(dir / "Log")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Until the console's standard error holds text, or 20 s.
  bool Said(const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      std::ifstream in(root / "console.log");
      std::stringstream all;
      all << in.rdbuf();
      if (all.str().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path root;
  std::map<std::string, std::string> env;
  vx::testing::Background console;
};

TEST_F(ConsoleStart, FromAShellItWorksWhereItWasStarted) {
  env["XDG_DATA_HOME"] = (root / "data").string();
  Start({});
  EXPECT_TRUE(StartedIn(root / "shell"));
  EXPECT_FALSE(fs::exists(root / "data"));
}

TEST_F(ConsoleStart, FromTheDesktopEntryItWorksInAFolderOfItsOwn) {
  const struct {
    std::string xdgDataHome;  // "" unset
    fs::path folder;
  } cases[] = {
      {(root / "data").string(), root / "data" / "vexlonart"},
      {"", root / "home" / ".local" / "share" / "vexlonart"},
      {"relative/data", root / "home" / ".local" / "share" / "vexlonart"},  // not absolute: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdgDataHome);
    env["XDG_DATA_HOME"] = c.xdgDataHome;
    Start({"--desktop"});
    EXPECT_TRUE(StartedIn(c.folder));
    console.stop();
    EXPECT_FALSE(fs::exists(root / "shell" / "Log"));
    // Made for this user alone.
    struct stat st {};
    ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(c.folder);
  }
}

TEST_F(ConsoleStart, AFolderThatIsNotTheUsersIsRefused) {
  env["XDG_DATA_HOME"] = (root / "data").string();
  fs::create_directories(root / "data");
  {
    std::ofstream(root / "data" / "vexlonart") << "not a folder";
  }
  Start({"--desktop"});
  EXPECT_TRUE(Said("vexlonart: cannot work in " + (root / "data" / "vexlonart").string() + ": Not a directory"));
  console.stop();
  EXPECT_FALSE(fs::exists(root / "shell" / "Log"));

  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  fs::remove(root / "data" / "vexlonart");
  fs::create_directories(root / "data" / "vexlonart");
  ASSERT_EQ(::chown((root / "data" / "vexlonart").c_str(), 65534, 65534), 0);  // nobody
  ::chmod((root / "data" / "vexlonart").c_str(), 0777);
  Start({"--desktop"});
  EXPECT_TRUE(Said("vexlonart: cannot work in " + (root / "data" / "vexlonart").string() + ": it belongs to another user"));
  console.stop();
  EXPECT_FALSE(fs::exists(root / "data" / "vexlonart" / "Log"));
  EXPECT_FALSE(fs::exists(root / "shell" / "Log"));
}

}  // namespace
