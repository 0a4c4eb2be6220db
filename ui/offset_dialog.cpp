#include "ui/offset_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The dialog needs nothing of the console: the loading code converts the text.
OffsetDialog::OffsetDialog(vx::Console& /*console*/, QWidget* parent) : QDialog(parent) {
  setObjectName("offsetDialog");
  captions_.windowTitle(this, QT_TR_NOOP("设置BIN文件偏移地址"));

  promptLabel = captions_.text(new QLabel(this), QT_TR_NOOP("设置BIN文件偏移地址：      "));
  promptLabel->setObjectName("promptLabel");
  offsetEdit = new QLineEdit(this);
  offsetEdit->setObjectName("offsetEdit");
  offsetEdit->setMinimumWidth(120);
  okButton = captions_.text(new QPushButton(this), QT_TR_NOOP("OK"));
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* row = new QHBoxLayout;
  row->addWidget(promptLabel);
  row->addWidget(offsetEdit, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addStretch(1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(row);
  top->addSpacing(8);
  top->addLayout(buttons);
  setFixedSize(sizeHint());
}

std::optional<std::string> OffsetDialog::ask(const std::string& shown) {
  offsetEdit->setText(QString::fromStdString(shown));
  offsetEdit->selectAll();
  offsetEdit->setFocus();
  if (exec() != QDialog::Accepted) return std::nullopt;
  return offsetEdit->text().toStdString();
}

void OffsetDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    captions_.retranslate();
    // Fixed to what the texts of the language need.
    setFixedSize(sizeHint());
  }
  QDialog::changeEvent(event);
}
