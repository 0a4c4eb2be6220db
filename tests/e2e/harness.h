// End-to-end rig: a vexlon-sim process on pseudo-terminals in a directory of its own,
// and a console that reaches it through the real serial layer (QSerialPort) in a
// Qt event loop, driven by its own command functions.
#pragma once

#include <sys/types.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "support/fakes.h"
#include "platform/runtime.h"

namespace vx::e2e {

// A simulator process. Its units register in dir; the console lists that directory
// because the rig points $VEXLONART_PORT_DIR at it.
class SimProcess {
 public:
  SimProcess(const std::string& dir, std::vector<std::string> args, int units);
  ~SimProcess();
  bool started() const { return started_; }
  // Sends the signal and waits; true when it ended by itself with status 0.
  bool stop(int signal = 15);
  // Waits for it to end by itself; its exit status, or -1.
  int wait();
  std::string output() const;  // what it printed

 private:
  std::string dir_;
  std::string log_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  bool started_ = false;
};

using test::FakeClock;
using test::RecordingView;

class FixedRandom : public Random {
 public:
  uint8_t next() override { return static_cast<uint8_t>((state_ = state_ * 1103515245u + 12345u) >> 16) % 255u; }

 private:
  uint32_t state_ = 7;
};

// Spins the event loop until pred holds; false when the guard ran out first (a hang,
// not a measure of speed).
bool WaitFor(const std::function<bool()>& pred, int guardMs = 30000);
// Spins the event loop for a while (to see that nothing more happens).
void Spin(int ms);

class Rig {
 public:
  // Starts the simulator with args; tickMs is the supervision tick (10 in the real
  // console; the time-out tests run it faster so their budgets pass quickly).
  explicit Rig(std::vector<std::string> simArgs, int units = 4, int tickMs = 10);
  ~Rig();

  // Device search; returns the number of channels connected afterwards, once the
  // probe replies are in (or the guard ran out).
  int search(int expected);
  // Chooses the chip and fills the image with a pattern over its whole flash.
  void chooseChip(const std::string& name);
  // Waits until no channel is busy.
  bool idle(int guardMs = 30000);
  bool hasLine(const std::string& text) const;   // a log line ends with text
  int countLines(const std::string& text) const;
  std::string dump() const;                      // the log, for failure messages

  const std::string& dir() const { return dir_; }
  std::string portDir() const { return dir_ + "/ports"; }
  std::string workDir() const { return dir_ + "/work"; }

  Console console;
  RecordingView view;
  FakeClock clock{"10:20:30", "2024-5-6"};
  FixedRandom random;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ConsoleRuntime> runtime;

 private:
  QTemporaryDir temp_;
  std::string dir_;
};

}  // namespace vx::e2e
