// A channel's progress bar: blue while it runs or after success, red after a failure.
// In the middle it says what the channel does and how far it is ("芯片编程  40%"),
// then how it ended ("操作成功", "操作失败", ...), so a working, a finished and a failed
// channel differ at a glance; a bar that never ran shows its figure alone. The part
// of the text over the filled part and the part over the empty groove each get their
// own colour, so it stays readable (contrast 4.5:1 or more) on blue, on red and on
// the groove.
#pragma once

#include <QColor>
#include <QProgressBar>
#include <QString>

#include "core/state.h"

class GaugeBar : public QProgressBar {
  Q_OBJECT

 public:
  static const QColor kBlue;
  static const QColor kRed;

  explicit GaugeBar(QWidget* parent = nullptr);

  void setFailed(bool failed);
  bool failed() const { return failed_; }
  void setLabel(vx::GaugeLabel label);
  vx::GaugeLabel label() const { return label_; }
  // The label's words, as the bar shows them before the figure (empty for None).
  static QString LabelText(vx::GaugeLabel label);
  QString text() const override;
  // The text, as drawn in the bar's font, fits inside its frame.
  bool textFits() const;

  QColor fillColor() const { return failed_ ? kRed : kBlue; }
  // The text's colour over the filled part and over the groove.
  QColor textOnFill() const;
  QColor textOnGroove() const;

  // WCAG contrast ratio of two colours, 1 to 21.
  static double Contrast(const QColor& a, const QColor& b);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool failed_ = false;
  vx::GaugeLabel label_ = vx::GaugeLabel::None;
};
