#include "ui/gauge_bar.h"

#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cmath>

const QColor GaugeBar::kBlue(0x00, 0x00, 0xFF);
const QColor GaugeBar::kRed(0xFF, 0x00, 0x00);

namespace {

double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Black or white, whichever stands out more on the background.
QColor TextOn(const QColor& background) {
  return GaugeBar::Contrast(Qt::black, background) >= GaugeBar::Contrast(Qt::white, background) ? QColor(Qt::black)
                                                                                               : QColor(Qt::white);
}

}  // namespace

GaugeBar::GaugeBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(true);
  setAlignment(Qt::AlignCenter);
}

void GaugeBar::setFailed(bool failed) {
  if (failed_ == failed) return;
  failed_ = failed;
  update();
}

void GaugeBar::setLabel(vx::GaugeLabel label) {
  if (label_ == label) return;
  label_ = label;
  update();
}

// In the window's language; in Chinese, the words of the console's log lines ("芯片查空......", "写Option Byte操作成功!").
QString GaugeBar::LabelText(vx::GaugeLabel label) {
  using vx::GaugeLabel;
  const char* words = "";
  switch (label) {
    case GaugeLabel::None: break;
    case GaugeLabel::Starting: words = QT_TR_NOOP("初始化"); break;
    case GaugeLabel::BlankCheck: words = QT_TR_NOOP("芯片查空"); break;
    case GaugeLabel::Erase: words = QT_TR_NOOP("芯片擦除"); break;
    case GaugeLabel::Program: words = QT_TR_NOOP("芯片编程"); break;
    case GaugeLabel::Verify: words = QT_TR_NOOP("数据校验"); break;
    case GaugeLabel::OptionBytes: words = QT_TR_NOOP("写Option Byte"); break;
    case GaugeLabel::ReadOptionBytes: words = QT_TR_NOOP("读Option Byte"); break;
    case GaugeLabel::ChipId: words = QT_TR_NOOP("读取芯片ID"); break;
    case GaugeLabel::Otp: words = QT_TR_NOOP("编程OTP数据"); break;
    case GaugeLabel::ReadOtp: words = QT_TR_NOOP("读取OTP数据"); break;
    case GaugeLabel::ReadMemory: words = QT_TR_NOOP("读取芯片数据"); break;
    case GaugeLabel::ReadAddress: words = QT_TR_NOOP("读取地址"); break;
    case GaugeLabel::Download: words = QT_TR_NOOP("下载数据"); break;
    case GaugeLabel::Ok: words = QT_TR_NOOP("操作成功"); break;
    case GaugeLabel::Failed: words = QT_TR_NOOP("操作失败"); break;
    case GaugeLabel::TimedOut: words = QT_TR_NOOP("操作超时"); break;
    case GaugeLabel::Disconnected: words = QT_TR_NOOP("已断开"); break;
  }
  return *words ? tr(words) : QString();
}

// While the channel works, its step and figure; once it has ended, how: a full bar's
// "100%" would read the same for success and failure.
QString GaugeBar::text() const {
  const QString words = LabelText(label_);
  if (words.isEmpty()) return QProgressBar::text();
  return vx::Working(label_) ? words + "  " + QProgressBar::text() : words;
}

bool GaugeBar::textFits() const { return fontMetrics().horizontalAdvance(text()) <= width() - 4; }

double GaugeBar::Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor GaugeBar::textOnFill() const { return TextOn(fillColor()); }

QColor GaugeBar::textOnGroove() const { return TextOn(palette().color(QPalette::Base)); }

void GaugeBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  const QRect inside = rect().adjusted(1, 1, -1, -1);
  painter.fillRect(inside, palette().color(QPalette::Base));
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid));
  painter.drawRect(frame);

  const qint64 span = qint64(maximum()) - minimum();
  const double part = span > 0 ? std::clamp(double(value() - minimum()) / double(span), 0.0, 1.0) : 0.0;
  QRect filled = inside;
  filled.setWidth(int(std::lround(inside.width() * part)));
  if (filled.width() > 0) painter.fillRect(filled, fillColor());

  if (!isTextVisible()) return;
  const QString figure = text();
  painter.setFont(font());
  painter.save();
  painter.setClipRect(filled);
  painter.setPen(textOnFill());
  painter.drawText(inside, Qt::AlignCenter, figure);
  painter.restore();
  painter.setClipRegion(QRegion(inside).subtracted(QRegion(filled)));
  painter.setPen(textOnGroove());
  painter.drawText(inside, Qt::AlignCenter, figure);
}
