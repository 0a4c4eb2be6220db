// A channel's progress bar: blue while it runs or after success, red after a failure,
// the percentage in the middle. The part of the text over the filled part and the part
// over the empty groove each get their own colour, so the figure stays readable
// (contrast 4.5:1 or more) on blue, on red and on the groove.
#pragma once

#include <QColor>
#include <QProgressBar>

class GaugeBar : public QProgressBar {
  Q_OBJECT

 public:
  static const QColor kBlue;
  static const QColor kRed;

  explicit GaugeBar(QWidget* parent = nullptr);

  void setFailed(bool failed);
  bool failed() const { return failed_; }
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
};
