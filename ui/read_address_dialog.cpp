#include "ui/read_address_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/controls.h"
#include "core/intconv.h"
#include "ui/spin_field.h"

namespace {

constexpr int kLengthStep = 16;
constexpr int kLengthMaxChars = 4;

}  // namespace

// The addresses live in the console's records; the command converts the texts.
ReadAddressDialog::ReadAddressDialog(vx::Console& /*console*/, QWidget* parent) : QDialog(parent) {
  setObjectName("readAddressDialog");
  captions_.windowTitle(this, QT_TR_NOOP("Specify Read Address"));

  addressLabel = captions_.text(new QLabel(this), QT_TR_NOOP("设置需要读取的首地址： "));
  addressLabel->setObjectName("addressLabel");
  lengthLabel = captions_.text(new QLabel(this), QT_TR_NOOP("设置需要读取的数据长度：  "));
  lengthLabel->setObjectName("lengthLabel");
  addressEdit = new QLineEdit(this);
  addressEdit->setObjectName("addressEdit");
  addressEdit->setMinimumWidth(120);
  lengthField = new SpinField(vx::kReadLengthRange, kLengthStep, kLengthMaxChars, this);
  lengthField->setObjectName("lengthField");
  okButton = captions_.text(new QPushButton(this), QT_TR_NOOP("OK"));
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* grid = new QGridLayout;
  grid->addWidget(addressLabel, 0, 0);
  grid->addWidget(addressEdit, 0, 1);
  grid->addWidget(lengthLabel, 1, 0);
  grid->addWidget(lengthField, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addStretch(1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addSpacing(8);
  top->addLayout(buttons);
  setFixedSize(sizeHint());
}

vx::ConsoleView::ReadAddressAnswer ReadAddressDialog::ask(const std::string& addressText, int length) {
  addressEdit->setText(QString::fromStdString(addressText));
  lengthField->setFieldText(
      QString::fromStdString(vx::ClampSpinText(std::to_string(length), vx::kReadLengthRange)));
  addressEdit->selectAll();
  addressEdit->setFocus();

  vx::ConsoleView::ReadAddressAnswer answer;
  answer.ok = exec() == QDialog::Accepted;
  // Closing with Enter leaves the focus in the field, which then never corrects
  // itself; the length handed on is always the one pulled into range.
  answer.addressText = addressEdit->text().toStdString();
  answer.lengthText = vx::ClampSpinText(lengthField->fieldText().toStdString(), vx::kReadLengthRange);
  return answer;
}

void ReadAddressDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    captions_.retranslate();
    // Fixed to what the texts of the language need.
    setFixedSize(sizeHint());
  }
  QDialog::changeEvent(event);
}
