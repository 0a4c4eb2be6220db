#include "ui/spin_field.h"

#include <QLineEdit>

#include <algorithm>

#include "core/intconv.h"

SpinField::SpinField(vx::SpinRange range, int step, int maxLength, QWidget* parent)
    : QAbstractSpinBox(parent), range_(range), step_(step) {
  if (maxLength > 0) lineEdit()->setMaxLength(maxLength);
  setKeyboardTracking(true);
  connect(lineEdit(), &QLineEdit::textEdited, this, &SpinField::edited);
}

QString SpinField::fieldText() const { return lineEdit()->text(); }

void SpinField::setFieldText(const QString& text) {
  if (lineEdit()->text() != text) lineEdit()->setText(text);
}

void SpinField::stepBy(int steps) {
  int64_t value = vx::ReadSpin(fieldText().toStdString(), range_) + int64_t{steps} * step_;
  value = std::clamp(value, range_.minimum, range_.maximum);
  const QString text = QString::number(value);
  setFieldText(text);
  emit edited(text);
}

QValidator::State SpinField::validate(QString&, int&) const {
  // Any text may be typed; it reads as the field's minimum when it is no number.
  return QValidator::Acceptable;
}

void SpinField::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled SpinField::stepEnabled() const {
  if (!isEnabled() || isReadOnly()) return StepNone;
  return StepUpEnabled | StepDownEnabled;
}

void SpinField::focusOutEvent(QFocusEvent* event) {
  QAbstractSpinBox::focusOutEvent(event);
  const std::string text = fieldText().toStdString();
  const int64_t value = vx::ReadSpin(text, range_);
  if (value < range_.minimum || value > range_.maximum) {
    const QString clamped = QString::fromStdString(vx::ClampSpinText(text, range_));
    setFieldText(clamped);
    emit edited(clamped);
  }
}
