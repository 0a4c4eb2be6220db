/*
 * Asks for the offset of a BIN file in a small modal dialog; ask() fills the field, waits for the
 * operator and hands the text back unconverted.
 */
#include "ui/SetOfsAddr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The dialog needs nothing of the console: the loading code converts the text.
TFormOfsAddr::TFormOfsAddr(vx::Console& /*console*/, QWidget* parent) : QDialog(parent) {
  setObjectName("FormOfsAddr");
  setWindowTitle(QString::fromUtf8("设置BIN文件偏移地址"));

  Label1 = new QLabel(QString::fromUtf8("设置BIN文件偏移地址：      "), this);
  Label1->setObjectName("Label1");
  EditOfsAddr = new QLineEdit(this);
  EditOfsAddr->setObjectName("EditOfsAddr");
  EditOfsAddr->setMinimumWidth(120);
  BitBtn1 = new QPushButton("OK", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

  auto* row = new QHBoxLayout;
  row->addWidget(Label1);
  row->addWidget(EditOfsAddr, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addStretch(1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(row);
  top->addSpacing(8);
  top->addLayout(buttons);
  setFixedSize(sizeHint());
}

// Tells three outcomes apart: nullopt when the dialog was closed without OK, an empty string when
// OK was pressed on an empty field, and otherwise the text.
std::optional<std::string> TFormOfsAddr::ask(const std::string& shown) {
  EditOfsAddr->setText(QString::fromStdString(shown));
  // With the old text selected, the first key typed replaces it.
  EditOfsAddr->selectAll();
  EditOfsAddr->setFocus();
  if (exec() != QDialog::Accepted) return std::nullopt;
  return EditOfsAddr->text().toStdString();
}
