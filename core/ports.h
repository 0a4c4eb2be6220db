// What the console's logic needs from the world around it. The platform layer
// (Qt) implements these for the real program; tests and the headless programs
// implement them with fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx {

// Why a port could not be opened.
enum class PortRefusal {
  Busy,             // in use by another program
  Denied,           // no permission
  Absent,           // no such device
  NotSerialPort,    // a file, FIFO, directory, /dev/null, the program's own terminal: the detail says which
  ForeignTerminal,  // a pseudo-terminal of another user, named in the detail
  UnsafeDirectory,  // the simulated-port directory (the port) may not be trusted: the detail says why
  Other,            // the system's reason is in the detail
};

struct RefusedPort {
  std::string port;  // as named in the port list or on the command line
  PortRefusal reason = PortRefusal::Other;
  std::string detail;
};

// One channel's serial port. write() copies the bytes and returns at once; it
// returns false (and drops the bytes) when the port is not open. Received bytes,
// receive errors and hang-ups reach the console through HandleReceivedData,
// HandleReceiveError and HandleHangup (engine/receive.h), one at a time on the
// console's thread.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual bool open(const std::string& name) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual bool write(const uint8_t* data, std::size_t size) = 0;
  // Why the last open() failed; nullopt after a successful one.
  virtual std::optional<RefusedPort> openFailure() const { return std::nullopt; }
};

// The usable programmer ports, sorted as the port list shows them.
class PortLister {
 public:
  virtual ~PortLister() = default;
  virtual std::vector<std::string> listPorts() = 0;
  // Ports of the last listing that exist but were left out (busy, not permitted, not
  // serial ports), and a simulated-port directory that may not be trusted.
  virtual std::vector<RefusedPort> refusedPorts() { return {}; }
};

inline int64_t SystemUtcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
inline int64_t SystemSteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string timeText() = 0;  // long time format, "HH:mm:ss"
  virtual std::string dateText() = 0;  // short date format, "yyyy-M-d"
  // Blocks the console's thread (the device search waits after opening a port).
  virtual void sleepMs(int ms) { (void)ms; }
  // For the production records: the time of day in UTC, and a clock that never jumps
  // for durations; both in milliseconds.
  virtual int64_t utcMs() { return SystemUtcMs(); }
  virtual int64_t steadyMs() { return SystemSteadyMs(); }
};

class Random {
 public:
  virtual ~Random() = default;
  virtual uint8_t next() = 0;  // 0..254
};

enum class CompareAnswer { Yes, Abort };

// Which file dialog a command opens; each has its own filter list.
enum class FileDialog {
  ObjectFileOpen,    // object files; also option-byte files
  MemorySave,        // memory, option bytes, OTP data
  OtpOpen,           // OTP data files
  ProjectOpen,
  ProjectSave,
};

struct FileChoice {
  std::string path;
  int filterIndex = 1;  // 1-based entry of the filter list chosen
};

// The console view: everything the logic shows or asks. Notifications tell the
// window which part of the console state to show again; the modal calls block
// until the operator answers (the window keeps the tick and the ports running).
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;

  // Information log: one line appended (already complete, time stamp included).
  virtual void logAppended(const std::string& line) = 0;
  virtual void logCleared() = 0;
  // A port that could not be used, with the reason (the log has the same line).
  virtual void portProblem(const std::string& text) { (void)text; }
  virtual void gaugeChanged(int channel) = 0;  // 1..4
  virtual void controlsChanged() = 0;          // re-read Controls
  // Main-flash view: rebuild over first..last; refresh two rows from image offset.
  virtual void flashViewRebuilt(uint32_t first, uint32_t last) = 0;
  virtual void flashViewCleared() = 0;
  virtual void flashRowsRefreshed(uint32_t offset) = 0;
  // OTP view: rows count from base (eepStart, or 0 for the OTP data listing).
  virtual void otpViewRebuilt(uint32_t base, uint32_t rows) = 0;
  virtual void focusToolbar() = 0;

  virtual void informationBox(const std::string& text) = 0;  // "Information", OK
  virtual void errorBox(const std::string& text) = 0;        // the application's error box
  virtual void messageBox(const std::string& text) = 0;      // plain message, OK
  virtual CompareAnswer compareDialog(const std::string& text) = 0;

  virtual std::optional<FileChoice> chooseFile(FileDialog dialog) = 0;
  // BIN offset dialog: shows text; returns the edited text on OK, nullopt otherwise.
  virtual std::optional<std::string> binOffsetDialog(const std::string& shown) = 0;
  struct ReadAddressAnswer {
    bool ok = false;
    std::string addressText;
    std::string lengthText;
  };
  virtual ReadAddressAnswer readAddressDialog(const std::string& addressText, int length) = 0;
  // The chip selection dialog; returns after the operator closed it.
  virtual void chipDialog() = 0;
  virtual void optionByteWizard() = 0;
  virtual void aboutBox() = 0;
  // A records-store failure, already in the log (the CLI repeats it on standard error).
  virtual void recordStoreFailed(const std::string& text) { (void)text; }
};

}  // namespace vx
