// A spin field as the settings page needs it: it holds free text (read by ReadSpin,
// not limited to its range), steps by its increment from the value of its text, and
// pulls an out-of-range value back into its range when it loses the focus.
#pragma once

#include <QAbstractSpinBox>

#include "core/controls.h"

class SpinField : public QAbstractSpinBox {
  Q_OBJECT

 public:
  SpinField(vx::SpinRange range, int step, int maxLength, QWidget* parent = nullptr);

  QString fieldText() const;
  // Programmatic change: no edited() signal.
  void setFieldText(const QString& text);
  vx::SpinRange range() const { return range_; }

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 signals:
  // The operator changed the text (typing, stepping, or the correction on focus loss).
  void edited(const QString& text);

 protected:
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  vx::SpinRange range_;
  int step_;
};
