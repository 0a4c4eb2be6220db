// A channel's serial port over QSerialPort.
//
// API principles:
//  - open() applies the link's line settings (1,000,000 baud, 8 data bits, no parity,
//    2 stop bits, no flow control, DTR and RTS off) and takes an advisory lock on the
//    device, so a second console sees it busy. A name is a path (/dev/ttyACM0, a link
//    in the simulated-port directory) or a bare name: a bare name is looked up in the
//    simulated-port directory first, then under /dev.
//  - write() copies the bytes (QSerialPort buffers them) and returns at once; it
//    returns false and drops the bytes when the port is not open.
//  - A hang-up (the device went away) closes the port before it is reported.
//  - Received bytes, receive errors and hang-ups reach the owner through the three
//    callbacks, on the thread that owns the port, one at a time and in order: an event
//    that comes in while a callback is still running (a modal dialog spins the event
//    loop) waits until that callback has returned.
//  - Errors, of three kinds: the caller's (open while open is handled by closing
//    first; write when closed returns false), the system's (open failed, read or write
//    failed, device gone), and what the device does not support (a pseudo-terminal
//    refuses the DTR and RTS calls: ignored, it is neither a receive error nor a
//    hang-up). Every error that is not ignored goes through one place, which records
//    it (lastError()) and emits errorRaised() once.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ports.h"

namespace vx {

// The path a port name stands for: a path as it is; a bare name in the simulated-port
// directory when an entry of that name is there, else under /dev.
std::string PortLocation(const std::string& name);

// What a failed QSerialPort::open() of the device at path means for the operator.
// Qt says "permission" both for a device in use (locked, exclusive) and for one we
// may not open at all; only the latter is a matter of permissions.
PortRefusal RefusalOfOpenError(const std::string& path, QSerialPort::SerialPortError error);

enum class PortError {
  None,
  Open,      // open failed (absent, denied, busy)
  Receive,   // reading failed: a receive error for the engine
  Write,     // writing failed; the operation ends by its time-out
  Hangup,    // the device went away
  Other,
};

class QtSerialPort : public QObject, public SerialPort {
  Q_OBJECT

 public:
  explicit QtSerialPort(QObject* parent = nullptr);
  ~QtSerialPort() override;

  bool open(const std::string& name) override;
  void close() override;
  bool isOpen() const override;
  bool write(const uint8_t* data, std::size_t size) override;
  std::optional<RefusedPort> openFailure() const override { return openFailure_; }

  std::function<void(const uint8_t* data, std::size_t size)> onReceived;
  std::function<void()> onReceiveError;
  std::function<void()> onHangup;

  PortError lastError() const { return lastError_; }
  const QString& lastErrorText() const { return lastErrorText_; }
  const std::string& location() const { return location_; }
  // The open device's descriptor, -1 when closed.
  int handle() const { return port_.isOpen() ? static_cast<int>(port_.handle()) : -1; }
  // Bytes handed to write() and bytes delivered to onReceived since construction.
  uint64_t bytesWritten() const { return bytesWritten_; }
  uint64_t bytesReceived() const { return bytesReceived_; }
  // Bytes handed to write() that still wait in QSerialPort for the device.
  int64_t bytesQueued() const { return port_.bytesToWrite(); }

 signals:
  void errorRaised(vx::PortError kind, const QString& text);

 private:
  void readAvailable();
  void serialError(QSerialPort::SerialPortError error);
  // The one place every error goes through.
  void raise(PortError kind, const QString& text);
  // open() failed: remembers why and raises it.
  void refuse(const std::string& name, PortRefusal reason, const QString& systemText);
  bool deviceGone();
  void hangUp(const QString& text);
  static constexpr int kReadErrorsGone = 50;
  // A terminal's line discipline hands over at most 4095 bytes a read.
  static constexpr qint64 kLargeChunk = 4095;
  static constexpr std::size_t kDirectRead = 16384;

  struct Event {
    enum Kind { Data, ReceiveError, Hangup } kind;
    std::vector<uint8_t> bytes;
  };
  void post(Event event);
  void deliver();

  QSerialPort port_;
  std::string location_;
  bool configuring_ = false;  // inside open(): the device may refuse DTR/RTS
  bool hungUp_ = false;       // one hang-up per open
  int readErrorsInRow_ = 0;
  bool delivering_ = false;
  std::vector<uint8_t> readBuffer_;  // what the port had, on its way to onReceived
  std::deque<Event> events_;
  std::optional<RefusedPort> openFailure_;
  QSerialPort::SerialPortError openError_ = QSerialPort::NoError;  // of the open() in progress
  QString openErrorText_;
  PortError lastError_ = PortError::None;
  QString lastErrorText_;
  uint64_t bytesWritten_ = 0;
  uint64_t bytesReceived_ = 0;
};

}  // namespace vx
