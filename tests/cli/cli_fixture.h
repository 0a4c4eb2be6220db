// The fixture of the CLI tests: vexlonart-cli against vexlon-sim over
// pseudo-terminals, each test with its own working directory and its own
// simulated-port directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chips/catalogue.h"
#include "core/null_view.h"
#include "files/project.h"
#include "process.h"

namespace vx {

namespace fs = std::filesystem;
using testing::Background;
using testing::RunOptions;
using testing::RunResult;

const char* const kChip = "AT32F421C4T7";  // 16 KB: four blocks a chip

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("vx-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    portDir = root / "ports";
    work = root / "work";
    fs::create_directories(portDir);
    fs::permissions(portDir, fs::perms::owner_all);  // the programs trust no other
    fs::create_directories(work);
    env = {{"VEXLONART_PORT_DIR", portDir.string()}};
  }
  void TearDown() override {
    sim.stop();
    if (!HasFailure()) fs::remove_all(root);
  }

  // The simulator with these options; waits until its units are registered.
  void StartSim(int units, std::vector<std::string> options) {
    options.insert(options.begin(), {"--units", std::to_string(units), "--quiet"});
    ASSERT_TRUE(sim.start(VX_SIM_BINARY, options, env, (root / "sim.log").string()));
    for (int i = 0; i < 500; ++i) {
      int present = 0;
      for (int n = 1; n <= units; ++n) present += fs::exists(portDir / ("sim" + std::to_string(n))) ? 1 : 0;
      if (present == units) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the simulator did not register its units";
  }

  // A project for the 16 KB chip with a small pattern in its first blocks; with
  // otpBytes, OTP data of that size too.
  std::string MakeProject(uint16_t otpBytes = 0) {
    Console console;
    NullView view;
    console.view = &view;
    auto where = FindChip(kChip);
    EXPECT_TRUE(where.has_value());
    if (!where) return {};
    ApplyChipSelection(console, where->first, where->second, kChip);
    SetChipNameText(console, kChip);
    for (std::size_t i = 0; i < 16 * 1024; ++i) console.images.memory[i] = static_cast<uint8_t>(i * 13 + 1);
    console.values.imageLoaded = true;
    if (otpBytes) {
      console.chip.otpSupported = true;
      console.chip.eepSize = otpBytes;
      for (std::size_t i = 0; i < otpBytes; ++i) console.images.otp[i] = static_cast<uint8_t>(i * 7);
    }
    const std::string path = (work / (otpBytes ? "otp.prj" : "job.prj")).string();
    EXPECT_TRUE(SaveProject(console, path));
    return path;
  }

  RunResult Cli(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = work.string();
    options.env = env;
    return testing::Run(VX_CLI_BINARY, args, options);
  }

  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The texts of the time-stamped lines "> HH:mm:ss text".
  static std::vector<std::string> TimedTexts(const std::string& out) {
    std::vector<std::string> texts;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() < 11 || line.compare(0, 2, "> ") != 0 || line[4] != ':' || line[7] != ':' || line[10] != ' ')
        continue;
      bool digits = true;
      for (int i : {2, 3, 5, 6, 8, 9}) digits = digits && std::isdigit(static_cast<unsigned char>(line[i]));
      if (digits) texts.push_back(line.substr(11));
    }
    return texts;
  }

  static bool HasLine(const std::string& out, const std::string& text) {
    for (const std::string& t : TimedTexts(out))
      if (t == text) return true;
    return false;
  }

  // How many times part stands in text, none overlapping.
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }

  // "GD_" date "_" time ".log" with digits in six fields.
  static bool IsExitLogName(const std::string& name) {
    if (name.size() < 8 || name.compare(0, 3, "GD_") != 0 || name.compare(name.size() - 4, 4, ".log") != 0)
      return false;
    std::istringstream fields(name.substr(3, name.size() - 7));
    std::string field;
    int count = 0;
    while (std::getline(fields, field, '_')) {
      if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return false;
      ++count;
    }
    return count == 6;
  }

  std::string Port(int n) const { return (portDir / ("sim" + std::to_string(n))).string(); }

  fs::path root, portDir, work;
  std::map<std::string, std::string> env;
  Background sim;
};

}  // namespace vx
