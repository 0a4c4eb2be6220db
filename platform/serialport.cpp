#include "platform/serialport.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/portdir.h"

namespace vx {

std::string PortLocation(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string simulated = SimulatedPortDir() + "/" + name;
  struct stat st;
  if (lstat(simulated.c_str(), &st) == 0) return simulated;
  return "/dev/" + name;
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
  events_.clear();
  configuring_ = true;
  bool ok = port_.open(QIODevice::ReadWrite);
  if (ok) {
    // Another console must see the unit busy, whatever path it opens it by.
    if (::flock(static_cast<int>(port_.handle()), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      configuring_ = false;
      port_.close();
      raise(PortError::Open, QStringLiteral("%1: in use by another program").arg(QString::fromStdString(location_)));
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
      raise(PortError::Open, QStringLiteral("%1: %2").arg(QString::fromStdString(location_), text));
      return false;
    }
  }
  configuring_ = false;
  if (!ok) {
    raise(PortError::Open, QStringLiteral("%1: %2").arg(QString::fromStdString(location_), port_.errorString()));
    port_.clearError();
  }
  return ok;
}

void QtSerialPort::close() {
  events_.clear();
  if (port_.isOpen()) port_.close();
  port_.clearError();
}

bool QtSerialPort::isOpen() const { return port_.isOpen(); }

bool QtSerialPort::write(const uint8_t* data, std::size_t size) {
  if (!port_.isOpen()) return false;
  qint64 n = port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  if (n != static_cast<qint64>(size)) return false;
  bytesWritten_ += size;
  return true;
}

void QtSerialPort::readAvailable() {
  QByteArray bytes = port_.readAll();
  if (bytes.isEmpty()) return;
  post(Event{Event::Data, std::vector<uint8_t>(bytes.begin(), bytes.end())});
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
      raise(PortError::Hangup, text);
      if (!hungUp_ && port_.isOpen()) {
        hungUp_ = true;
        post(Event{Event::Hangup, {}});
      }
      break;
    case QSerialPort::ReadError:
      raise(PortError::Receive, text);
      if (port_.isOpen()) post(Event{Event::ReceiveError, {}});
      break;
    case QSerialPort::WriteError:
      raise(PortError::Write, text);
      break;
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
      // Reported by open() itself.
      break;
    default:
      raise(PortError::Other, text);
      break;
  }
  port_.clearError();
}

void QtSerialPort::raise(PortError kind, const QString& text) {
  lastError_ = kind;
  lastErrorText_ = text;
  emit errorRaised(kind, text);
}

void QtSerialPort::post(Event event) {
  if (event.kind == Event::Data) bytesReceived_ += event.bytes.size();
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
