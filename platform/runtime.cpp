/*
 * Creates one serial port for each of the four channels, ties its callbacks to the engine's
 * handlers, and lends the console its ports, lister, clock and random source. Work then comes from
 * the ports' events and from a timer that is idle until start(). The console must outlive this
 * object, because the destructor takes back what was lent.
 */
#include "platform/runtime.h"

#include "engine/chip_records.h"
#include "engine/receive.h"
#include "engine/supervision.h"

namespace vx {

ConsoleRuntime::ConsoleRuntime(Console& console, QObject* parent, int tickMs)
    : QObject(parent), console_(console) {
  for (int n = 1; n <= 4; ++n) {
    // The port has a Qt parent and a unique_ptr. ports_ is destroyed before the QObject base, and
    // a deleted child leaves its parent's list, so it is deleted once.
    auto port = std::make_unique<QtSerialPort>(this);
    // n is captured by value, so each callback keeps its own channel number after the loop.
    port->onReceived = [this, n](const uint8_t* data, std::size_t size) {
      HandleReceivedData(console_, n, data, size);
    };
    port->onReceiveError = [this, n] { HandleReceiveError(console_, n); };
    port->onHangup = [this, n] { HandleHangup(console_, n); };
    connect(port.get(), &QtSerialPort::errorRaised, this, [this, n](PortError kind, const QString& text) {
      // Open failures are named by the search, receive errors and hang-ups by their
      // own handlers; the rest would otherwise go unsaid.
      if (kind == PortError::Write || kind == PortError::Other) HandlePortFault(console_, n, text.toStdString());
      emit portError(n, kind, text);
    });
    console_.channel(n).port = port.get();
    ports_[static_cast<std::size_t>(n - 1)] = std::move(port);
  }
  console_.lister = &lister_;
  if (!console_.clock) console_.clock = &clock_;
  if (!console_.random) console_.random = &random_;
  timer_.setInterval(tickMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    OnTick(console_);
    LogRecordNotices(console_);
  });
}

ConsoleRuntime::~ConsoleRuntime() {
  timer_.stop();
  for (int n = 1; n <= 4; ++n) {
    ChannelState& ch = console_.channel(n);
    // Only pointers that still lead to this object's members are cleared; a replacement set by
    // someone else stays.
    if (ch.port == ports_[static_cast<std::size_t>(n - 1)].get()) ch.port = nullptr;
  }
  if (console_.lister == &lister_) console_.lister = nullptr;
  if (console_.clock == &clock_) console_.clock = nullptr;
  if (console_.random == &random_) console_.random = nullptr;
}

void ConsoleRuntime::start() { timer_.start(); }

void ConsoleRuntime::stop() { timer_.stop(); }

}  // namespace vx
