#include "platform/clock.h"

#include <QDate>
#include <QThread>
#include <QTime>

namespace vx {

std::string QtClock::timeText() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString(); }

std::string QtClock::dateText() { return QDate::currentDate().toString(QStringLiteral("yyyy-M-d")).toStdString(); }

void QtClock::sleepMs(int ms) {
  if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

}  // namespace vx
