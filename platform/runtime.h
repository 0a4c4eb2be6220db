// The one place that wires the console to the platform: four serial ports whose
// received bytes, receive errors and hang-ups go to the engine's receive path, the
// port lister, the clock and random source, and the 10 ms supervision tick. The
// window, the command-line program and the end-to-end tests all run the console
// through this.
#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <memory>

#include "core/console.h"
#include "core/system_random.h"
#include "platform/clock.h"
#include "platform/portlister.h"
#include "platform/serialport.h"

namespace vx {

class ConsoleRuntime : public QObject {
  Q_OBJECT

 public:
  // Installs the ports in console.channels[n].port and the lister; the clock and the
  // random source only where the console has none yet (tests bring their own). The
  // tick runs every tickMs milliseconds once start() is called.
  explicit ConsoleRuntime(Console& console, QObject* parent = nullptr, int tickMs = 10);
  ~ConsoleRuntime() override;

  void start();
  void stop();
  bool running() const { return timer_.isActive(); }

  QtSerialPort& port(int channel) { return *ports_[static_cast<std::size_t>(channel - 1)]; }
  QtPortLister& lister() { return lister_; }
  Console& console() { return console_; }

 signals:
  // A port error went through the port's one error place (for logs and tests).
  void portError(int channel, vx::PortError kind, const QString& text);

 private:
  Console& console_;
  std::array<std::unique_ptr<QtSerialPort>, 4> ports_;
  QtPortLister lister_;
  QtClock clock_;
  SystemRandom random_;
  QTimer timer_;
};

}  // namespace vx
