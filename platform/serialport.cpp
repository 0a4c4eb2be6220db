#include "platform/serialport.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/portcheck.h"
#include "platform/portdir.h"

namespace vx {

std::string PortLocation(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string simulated = SimulatedPortDir() + "/" + name;
  struct stat st;
  if (lstat(simulated.c_str(), &st) == 0) return simulated;
  return "/dev/" + name;
}

PortRefusal RefusalOfOpenError(const std::string& path, QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return PortRefusal::Absent;
    case QSerialPort::PermissionError:
      if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) return PortRefusal::Denied;
      return PortRefusal::Busy;
    default:
      return PortRefusal::Other;
  }
}

QtSerialPort::QtSerialPort(QObject* parent) : QObject(parent) {
  connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::readAvailable);
  connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::serialError);
}

QtSerialPort::~QtSerialPort() {
  onReceived = nullptr;
  onReceiveError = nullptr;
  onHangup = nullptr;
  close();
}

bool QtSerialPort::open(const std::string& name) {
  if (port_.isOpen()) close();
  location_ = PortLocation(name);
  port_.setPortName(QString::fromStdString(location_));
  hungUp_ = false;
  readErrorsInRow_ = 0;
  events_.clear();
  openFailure_.reset();
  openError_ = QSerialPort::NoError;
  // Nothing is opened that is not a serial port for us: QSerialPort's open would
  // already set the line of whatever terminal the name leads to.
  const PortJudgement judged = JudgePort(location_);
  if (!judged.usable) {
    refuse(name, judged.reason,
           QString::fromStdString(judged.absent ? std::string(std::strerror(ENOENT)) : judged.detail));
    return false;
  }
  configuring_ = true;
  bool ok = port_.open(QIODevice::ReadWrite);
  if (ok) {
    if (const auto changed = JudgeOpenedPort(static_cast<int>(port_.handle()), judged)) {
      configuring_ = false;
      port_.close();
      refuse(name, changed->reason, QString::fromStdString(changed->detail));
      return false;
    }
    // Another console must see the unit busy, whatever path it opens it by.
    if (::flock(static_cast<int>(port_.handle()), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      configuring_ = false;
      port_.close();
      refuse(name, PortRefusal::Busy, {});
      return false;
    }
    ok = port_.setBaudRate(1000000) && port_.setDataBits(QSerialPort::Data8) &&
         port_.setParity(QSerialPort::NoParity) && port_.setStopBits(QSerialPort::TwoStop) &&
         port_.setFlowControl(QSerialPort::NoFlowControl);
    // Pseudo-terminals refuse these two; serialError() ignores that while configuring_.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    // Whatever the device sent while nobody listened is not for this session.
    port_.clear(QSerialPort::AllDirections);
    port_.clearError();
    if (!ok) {
      QString text = port_.errorString();
      configuring_ = false;
      port_.close();
      refuse(name, PortRefusal::Other, text);
      return false;
    }
  }
  configuring_ = false;
  if (!ok) {
    port_.clearError();
    refuse(name, RefusalOfOpenError(location_, openError_), openErrorText_);
  }
  return ok;
}

void QtSerialPort::refuse(const std::string& name, PortRefusal reason, const QString& systemText) {
  // Qt's words for a locked device speak of permissions, which would mislead.
  const QString text = reason == PortRefusal::Busy ? QStringLiteral("in use by another program") : systemText;
  openFailure_ = RefusedPort{name, reason, text.toStdString()};
  raise(PortError::Open, QStringLiteral("%1: %2").arg(QString::fromStdString(location_), text));
}

void QtSerialPort::close() {
  events_.clear();
  if (port_.isOpen()) port_.close();
  port_.clearError();
}

bool QtSerialPort::isOpen() const { return port_.isOpen(); }

bool QtSerialPort::write(const uint8_t* data, std::size_t size) {
  if (!port_.isOpen()) return false;
  std::size_t done = 0;
  // With nothing queued before it, the frame goes to the device at once, without a
  // round through the event loop; what the device cannot take now is queued in
  // QSerialPort behind it, so the order of the bytes stays as written.
  if (port_.bytesToWrite() == 0) {
    ssize_t n = ::write(static_cast<int>(port_.handle()), data, size);
    if (n > 0) done = static_cast<std::size_t>(n);
  }
  if (done < size) {
    const auto rest = static_cast<qint64>(size - done);
    if (port_.write(reinterpret_cast<const char*>(data + done), rest) != rest) return false;
  }
  bytesWritten_ += size;
  return true;
}

void QtSerialPort::readAvailable() {
  // QSerialPort does not announce bytes again while its readyRead is still being
  // handled (a modal dialog inside the callback spins the event loop); whatever came
  // in meanwhile waits in its buffer, so look again once the callback is back.
  bool large = false;  // the last chunk was as large as a terminal hands over in one read
  while (port_.isOpen()) {
    const qint64 available = port_.bytesAvailable();
    // A chunk that large may have more behind it in the kernel: that is taken now,
    // straight from the device, instead of a round through the event loop later.
    // Nothing there, or an error: QSerialPort sees that on its own, as before.
    const bool direct = available <= 0 && large && !delivering_ && events_.empty();
    if (available <= 0 && !direct) return;
    if (delivering_ || !events_.empty()) {
      std::vector<uint8_t> bytes(static_cast<std::size_t>(available));
      bytes.resize(static_cast<std::size_t>(std::max<qint64>(0, port_.read(reinterpret_cast<char*>(bytes.data()), available))));
      readErrorsInRow_ = 0;
      bytesReceived_ += bytes.size();
      post(Event{Event::Data, std::move(bytes)});
      continue;
    }
    // Nothing waiting before these bytes: they go from the port's buffer to the
    // callback through one buffer that lives as long as the port (a callback that lets
    // this port deliver again gets its bytes queued above, so it is not overwritten).
    const std::size_t want = direct ? kDirectRead : static_cast<std::size_t>(available);
    if (readBuffer_.size() < want) readBuffer_.resize(want);
    const qint64 n = direct ? ::read(static_cast<int>(port_.handle()), readBuffer_.data(), want)
                            : port_.read(reinterpret_cast<char*>(readBuffer_.data()), available);
    if (n <= 0) return;
    readErrorsInRow_ = 0;
    large = n >= kLargeChunk;
    bytesReceived_ += static_cast<uint64_t>(n);
    delivering_ = true;
    if (onReceived) onReceived(readBuffer_.data(), static_cast<std::size_t>(n));
    delivering_ = false;
    deliver();  // errors and hang-ups that came in meanwhile
  }
}

void QtSerialPort::serialError(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError) return;
  const QString text = port_.errorString();
  if (configuring_ && (error == QSerialPort::UnsupportedOperationError || error == QSerialPort::UnknownError)) {
    // The DTR/RTS calls of a pseudo-terminal ("Inappropriate ioctl for device").
    port_.clearError();
    return;
  }
  switch (error) {
    case QSerialPort::ResourceError:
      hangUp(text);
      return;
    case QSerialPort::ReadError:
      // A terminal that was hung up (a pseudo-terminal whose other side closed, a
      // USB device pulled out) reads as end of file, which QSerialPort reports as a
      // read error, again on every notification. The poll flags tell the two apart;
      // an error that keeps coming with no data in between is taken as the device
      // gone too, so it cannot flood the console.
      if (deviceGone() || ++readErrorsInRow_ >= kReadErrorsGone) {
        hangUp(QStringLiteral("%1: the device is gone").arg(QString::fromStdString(location_)));
        return;
      }
      raise(PortError::Receive, text);
      if (port_.isOpen()) post(Event{Event::ReceiveError, {}});
      break;
    case QSerialPort::WriteError:
      raise(PortError::Write, text);
      break;
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
      // Reported by open() itself, which needs to know which it was.
      openError_ = error;
      openErrorText_ = text;
      break;
    default:
      raise(PortError::Other, text);
      break;
  }
  port_.clearError();
}

bool QtSerialPort::deviceGone() {
  if (!port_.isOpen()) return false;
  pollfd p{static_cast<int>(port_.handle()), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void QtSerialPort::hangUp(const QString& text) {
  if (hungUp_) return;
  hungUp_ = true;
  // Bytes that came before the hang-up are delivered before it.
  if (port_.isOpen()) {
    QByteArray rest = port_.readAll();
    if (!rest.isEmpty()) {
      bytesReceived_ += static_cast<uint64_t>(rest.size());
      events_.push_back(Event{Event::Data, std::vector<uint8_t>(rest.begin(), rest.end())});
    }
  }
  // Nothing more will come from a device that is gone; closing also stops the
  // notifications that would keep reporting it.
  if (port_.isOpen()) port_.close();
  port_.clearError();
  raise(PortError::Hangup, text);
  post(Event{Event::Hangup, {}});
}

void QtSerialPort::raise(PortError kind, const QString& text) {
  lastError_ = kind;
  lastErrorText_ = text;
  emit errorRaised(kind, text);
}

void QtSerialPort::post(Event event) {
  events_.push_back(std::move(event));
  deliver();
}

void QtSerialPort::deliver() {
  if (delivering_) return;
  delivering_ = true;
  while (!events_.empty()) {
    Event e = std::move(events_.front());
    events_.pop_front();
    switch (e.kind) {
      case Event::Data:
        if (onReceived) onReceived(e.bytes.data(), e.bytes.size());
        break;
      case Event::ReceiveError:
        if (onReceiveError) onReceiveError();
        break;
      case Event::Hangup:
        if (onHangup) onHangup();
        break;
    }
  }
  delivering_ = false;
}

}  // namespace vx
