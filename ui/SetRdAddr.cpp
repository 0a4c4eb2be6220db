/*
 * Asks for the start address and length of a read; ask() fills both fields, waits for the operator
 * and returns texts, not numbers, with the length pulled into vx::kReadLengthRange both on the way
 * in and on the way out.
 */
#include "ui/SetRdAddr.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/controls.h"
#include "core/intconv.h"
#include "ui/spinfield.h"

namespace {

constexpr int kLengthStep = 16;
// The largest length, 4096, has four digits and just fits.
constexpr int kLengthMaxChars = 4;

}  // namespace

// The addresses live in the console's records; the command converts the texts.
TSetAddressForm::TSetAddressForm(vx::Console& /*console*/, QWidget* parent) : QDialog(parent) {
  setObjectName("SetAddressForm");
  setWindowTitle("Specify Read Address");

  Label1 = new QLabel(QString::fromUtf8("设置需要读取的首地址： "), this);
  Label1->setObjectName("Label1");
  Label2 = new QLabel(QString::fromUtf8("设置需要读取的数据长度：  "), this);
  Label2->setObjectName("Label2");
  EditAddr = new QLineEdit(this);
  EditAddr->setObjectName("EditAddr");
  EditAddr->setMinimumWidth(120);
  SpinEditRD = new SpinField(vx::kReadLengthRange, kLengthStep, kLengthMaxChars, this);
  SpinEditRD->setObjectName("SpinEditRD");
  BitBtnOK = new QPushButton("OK", this);
  BitBtnOK->setObjectName("BitBtnOK");
  BitBtnOK->setDefault(true);
  connect(BitBtnOK, &QPushButton::clicked, this, &QDialog::accept);

  auto* grid = new QGridLayout;
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(EditAddr, 0, 1);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(SpinEditRD, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtnOK);
  buttons->addStretch(1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addSpacing(8);
  top->addLayout(buttons);
  setFixedSize(sizeHint());
}

vx::ConsoleView::ReadAddressAnswer TSetAddressForm::ask(const std::string& addressText, int length) {
  EditAddr->setText(QString::fromStdString(addressText));
  // A length of 5000 is shown as 4096 and a length of 0 as 16, so the field starts inside its
  // range.
  SpinEditRD->setFieldText(
      QString::fromStdString(vx::ClampSpinText(std::to_string(length), vx::kReadLengthRange)));
  EditAddr->selectAll();
  EditAddr->setFocus();

  vx::ConsoleView::ReadAddressAnswer answer;
  // The two texts are filled in even when ok is false, so the caller has to look at ok before
  // using them. The fields can still be read here because closing only hides the dialog.
  answer.ok = exec() == QDialog::Accepted;
  // Closing with Enter leaves the focus in the field, which then never corrects
  // itself; the length handed on is always the one pulled into range.
  answer.addressText = EditAddr->text().toStdString();
  answer.lengthText = vx::ClampSpinText(SpinEditRD->fieldText().toStdString(), vx::kReadLengthRange);
  return answer;
}
