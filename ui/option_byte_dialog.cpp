#include "ui/option_byte_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

using vx::RadioPick;
using vx::WizardState;

constexpr int kCaptionWidth = 96;
constexpr int kValueWidth = 64;
constexpr int kBitPanelWidth = 66;
constexpr int kRowHeight = 26;

const char* const kBitHint = QT_TRANSLATE_NOOP("OptionByteDialog", "用鼠标右键进行设定");
const std::array<const char*, vx::kWizardBitRows> kRowCaptions = {
    QT_TRANSLATE_NOOP("OptionByteDialog", "Data 0"), QT_TRANSLATE_NOOP("OptionByteDialog", "Data 1"), "WRP0", "WRP1",
    QT_TRANSLATE_NOOP("OptionByteDialog", "WPR2"),   QT_TRANSLATE_NOOP("OptionByteDialog", "WPR3")};
const std::array<const char*, vx::kWizardBitRows> kRowNames = {"data0", "data1", "wrp0",
                                                               "wrp1",  "wrp2",  "wrp3"};
const std::array<const char*, vx::kWizardBitRows> kValueNames = {"data0Value", "data1Value", "wrp0Value",
                                                                 "wrp1Value",  "wrp2Value",  "wrp3Value"};

QLabel* captionPanel(const QString& text, const QString& name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setAutoFillBackground(true);
  QPalette pal = l->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  l->setPalette(pal);
  l->setAlignment(Qt::AlignCenter);
  l->setFixedSize(kCaptionWidth, kRowHeight);
  return l;
}

QLabel* valuePanel(const QString& name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setAlignment(Qt::AlignCenter);
  l->setFixedWidth(kValueWidth);
  l->setMinimumHeight(kRowHeight);
  return l;
}

QRadioButton* radio(Captions& captions, const char* text, const char* name, QWidget* parent) {
  auto* r = captions.text(new QRadioButton(parent), text);
  r->setObjectName(name);
  // The model decides which button of a pair is selected, including neither.
  r->setAutoExclusive(false);
  return r;
}

QWidget* pairWidget(QRadioButton* a, QRadioButton* b, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(4, 0, 4, 0);
  h->addWidget(a, 1);
  h->addWidget(b, 1);
  return w;
}

void setTextIfChanged(QLabel* l, const std::string& text) {
  QString t = QString::fromStdString(text);
  if (l->text() != t) l->setText(t);
}

void setChecked(QRadioButton* first, QRadioButton* second, RadioPick pick) {
  const QSignalBlocker b1(first);
  const QSignalBlocker b2(second);
  first->setChecked(pick == RadioPick::First);
  second->setChecked(pick == RadioPick::Second);
}

void keepSpaceWhenHidden(QWidget* w, bool keep) {
  QSizePolicy p = w->sizePolicy();
  p.setRetainSizeWhenHidden(keep);
  w->setSizePolicy(p);
}

}  // namespace

OptionByteDialog::OptionByteDialog(vx::Console& console, QWidget* parent) : QDialog(parent), model_(console) {
  setObjectName("optionByteDialog");
  captions_.windowTitle(this, QT_TR_NOOP("Config AT32xx Option Byte Wizard"));

  bitMenu = new QMenu(this);
  bitMenu->setObjectName("bitMenu");
  clearBitAction = bitMenu->addAction("0");
  clearBitAction->setObjectName("clearBitAction");
  setBitAction = bitMenu->addAction("1");
  setBitAction->setObjectName("setBitAction");
  connect(clearBitAction, &QAction::triggered, this, [this] {
    model_.ClearSelectedBit();
    showModel();
  });
  connect(setBitAction, &QAction::triggered, this, [this] {
    model_.SetSelectedBit();
    showModel();
  });

  buildRows();
  buildLowerPanels();
  showModel();
}

void OptionByteDialog::buildRows() {
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  top->addLayout(grid);
  int row = 0;

  // RDP
  readProtectionOff = radio(captions_, QT_TR_NOOP("Disable Read Out Protection"), "readProtectionOff", this);
  readProtectionOn = radio(captions_, QT_TR_NOOP("Enable Read Out Protection"), "readProtectionOn", this);
  rdpValue = valuePanel("rdpValue", this);
  grid->addWidget(captionPanel("RDP", "rdpCaption", this), row, 0);
  grid->addWidget(pairWidget(readProtectionOff, readProtectionOn, this), row, 1);
  grid->addWidget(rdpValue, row, 2);
  ++row;

  // The user byte: four rows sharing one value panel.
  resetOnStandby = radio(captions_, QT_TR_NOOP("0 : Reset generated when Entering Standby."), "resetOnStandby", this);
  noResetOnStandby = radio(captions_, QT_TR_NOOP("1 : No reset generated."), "noResetOnStandby", this);
  resetOnStop = radio(captions_, QT_TR_NOOP("0 : Reset generated when Entering Stop."), "resetOnStop", this);
  noResetOnStop = radio(captions_, QT_TR_NOOP("1 : No reset generated."), "noResetOnStop", this);
  hardwareWatchdog = radio(captions_, QT_TR_NOOP("0 : Hardware watchdog."), "hardwareWatchdog", this);
  softwareWatchdog = radio(captions_, QT_TR_NOOP("1 : Software watcchdog."), "softwareWatchdog", this);
  btopt0 = radio(captions_, "0 : BTOPT=0", "btopt0", this);
  btopt1 = radio(captions_, "1 : BTOPT=1", "btopt1", this);
  userValue = valuePanel("userValue", this);
  const std::array<std::tuple<const char*, const char*, QRadioButton*, QRadioButton*>, 4> userRows = {{
      {"nRST_STDBY", "rstStdbyCaption", resetOnStandby, noResetOnStandby},
      {"nRST_STOP", "rstStopCaption", resetOnStop, noResetOnStop},
      {"WDG_SW", "wdgSwCaption", hardwareWatchdog, softwareWatchdog},
      {"BTOPT", "btoptCaption", btopt0, btopt1},
  }};
  grid->addWidget(userValue, row, 2, static_cast<int>(userRows.size()), 1);
  for (const auto& [caption, name, a, b] : userRows) {
    grid->addWidget(captionPanel(caption, name, this), row, 0);
    grid->addWidget(pairWidget(a, b, this), row, 1);
    ++row;
  }

  using M = vx::OptionByteWizardModel;
  connect(readProtectionOff, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::rdp, RadioPick::First, &M::ChooseReadProtectionOff); });
  connect(readProtectionOn, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::rdp, RadioPick::Second, &M::ChooseReadProtectionOn); });
  connect(resetOnStandby, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::rstStdby, RadioPick::First, &M::ChooseResetOnStandby); });
  connect(noResetOnStandby, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::rstStdby, RadioPick::Second, &M::ChooseNoResetOnStandby); });
  connect(resetOnStop, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::rstStop, RadioPick::First, &M::ChooseResetOnStop); });
  connect(noResetOnStop, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::rstStop, RadioPick::Second, &M::ChooseNoResetOnStop); });
  connect(hardwareWatchdog, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::watchdog, RadioPick::First, &M::ChooseHardwareWatchdog); });
  connect(softwareWatchdog, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::watchdog, RadioPick::Second, &M::ChooseSoftwareWatchdog); });
  connect(btopt0, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::btopt, RadioPick::First, &M::ChooseBtopt0); });
  connect(btopt1, &QRadioButton::clicked, this,
          [this] { pickRadio(&WizardState::btopt, RadioPick::Second, &M::ChooseBtopt1); });

  // Data 0 .. WPR3: eight bit panels each, bit 7 on the left.
  for (int r = 0; r < vx::kWizardBitRows; ++r) {
    auto* bits = new QWidget(this);
    auto* h = new QHBoxLayout(bits);
    h->setContentsMargins(4, 0, 4, 0);
    h->setSpacing(2);
    for (int bit = 7; bit >= 0; --bit) {
      auto* p = new QLabel(bits);
      p->setObjectName(QString("%1Bit%2").arg(kRowNames[static_cast<std::size_t>(r)]).arg(bit));
      p->setFrameStyle(QFrame::Panel | QFrame::Raised);
      p->setAlignment(Qt::AlignCenter);
      p->setFixedSize(kBitPanelWidth, kRowHeight);
      captions_.toolTip(p, kBitHint);
      p->setProperty("bitRow", r);
      p->setProperty("bitMask", 1 << bit);
      p->installEventFilter(this);
      h->addWidget(p);
      bitLabels[static_cast<std::size_t>(r)][static_cast<std::size_t>(bit)] = p;
    }
    h->addStretch(1);
    rowValues[static_cast<std::size_t>(r)] = valuePanel(kValueNames[static_cast<std::size_t>(r)], this);
    grid->addWidget(captions_.text(captionPanel(QString(),
                                                QString("%1Caption").arg(kRowNames[static_cast<std::size_t>(r)]), this),
                                   kRowCaptions[static_cast<std::size_t>(r)]),
                    row, 0);
    grid->addWidget(bits, row, 1);
    grid->addWidget(rowValues[static_cast<std::size_t>(r)], row, 2);
    ++row;
  }

  // EOPB0: one of two choice boxes, by series.
  eopbCaption = captionPanel("EOPB0", "eopbCaption", this);
  eopbF403Choice = new QComboBox(this);
  eopbF403Choice->setObjectName("eopbF403Choice");
  eopbF413Choice = new QComboBox(this);
  eopbF413Choice->setObjectName("eopbF413Choice");
  showChoiceItems();
  eopbF403Choice->setMinimumWidth(260);
  eopbF413Choice->setMinimumWidth(260);
  eopbValue = valuePanel("eopbValue", this);
  auto* boxes = new QWidget(this);
  boxes->setObjectName("eopbChoices");
  eopbChoices_ = boxes;
  auto* bh = new QHBoxLayout(boxes);
  bh->setContentsMargins(4, 0, 4, 0);
  bh->addWidget(eopbF403Choice);
  bh->addWidget(eopbF413Choice);
  bh->addStretch(1);
  grid->addWidget(eopbCaption, row, 0);
  grid->addWidget(boxes, row, 1);
  grid->addWidget(eopbValue, row, 2);
  connect(eopbF403Choice, &QComboBox::activated, this, [this](int index) {
    model_.ChooseEopbF403(index);
    showModel();
  });
  connect(eopbF413Choice, &QComboBox::activated, this, [this](int index) {
    model_.ChooseEopbF413(index);
    showModel();
  });
}

void OptionByteDialog::buildLowerPanels() {
  auto* top = static_cast<QVBoxLayout*>(layout());
  auto makeBox = [this](const QString& name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMaxLength(2);
    // Typed keys go through the key filter (eventFilter).
    e->setFixedWidth(36);
    e->setAlignment(Qt::AlignCenter);
    e->installEventFilter(this);
    return e;
  };

  hidPanel = new QFrame(this);
  hidPanel->setObjectName("hidPanel");
  hidPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* hh = new QHBoxLayout(hidPanel);
  for (int i = 0; i < 4; ++i) {
    auto* e = makeBox(QString("hid%1").arg(i));
    auto* l = new QLabel(QString("HID%1 : ").arg(i), hidPanel);
    l->setBuddy(e);
    hh->addWidget(l);
    hh->addWidget(e);
    hh->addSpacing(12);
    hidEdits[static_cast<std::size_t>(i)] = e;
    connect(e, &QLineEdit::textEdited, this,
            [this, i](const QString& t) { model_.SetHidText(i, t.toStdString()); });
  }
  hh->addStretch(1);

  bankKeyPanel = new QFrame(this);
  bankKeyPanel->setObjectName("bankKeyPanel");
  bankKeyPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* kg = new QGridLayout(bankKeyPanel);
  for (int i = 0; i < 8; ++i) {
    auto* e = makeBox(QString("key%1").arg(i));
    auto* l = new QLabel(QString("BANK3KEY%1 : ").arg(i), bankKeyPanel);
    l->setBuddy(e);
    kg->addWidget(l, i / 4, (i % 4) * 2);
    kg->addWidget(e, i / 4, (i % 4) * 2 + 1);
    keyEdits[static_cast<std::size_t>(i)] = e;
    connect(e, &QLineEdit::textEdited, this,
            [this, i](const QString& t) { model_.SetKeyText(i, t.toStdString()); });
  }
  kg->setColumnStretch(8, 1);

  keepSpaceWhenHidden(hidPanel, true);
  keepSpaceWhenHidden(bankKeyPanel, true);
  top->addWidget(hidPanel);
  top->addWidget(bankKeyPanel);

  okButton = captions_.text(new QPushButton(this), QT_TR_NOOP("OK"));
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  cancelButton = captions_.text(new QPushButton(this), QT_TR_NOOP("Cancel"));
  cancelButton->setObjectName("cancelButton");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addSpacing(48);
  buttons->addWidget(cancelButton);
  buttons->addStretch(1);
  top->addSpacing(4);
  top->addLayout(buttons);

  connect(okButton, &QPushButton::clicked, this, [this] {
    model_.Confirm();
    showModel();
    accept();
  });
  connect(cancelButton, &QPushButton::clicked, this, [this] {
    model_.Cancel();
    showModel();
    reject();
  });
}

void OptionByteDialog::pickRadio(RadioPick WizardState::*pair, RadioPick pick,
                                 void (vx::OptionByteWizardModel::*choose)()) {
  if (model_.state().*pair != pick) (model_.*choose)();
  // Also puts back the check mark when the selected button was clicked again.
  showModel();
}

void OptionByteDialog::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    model_.Open();
    showModel();
    okButton->setFocus();
  }
  QDialog::showEvent(event);
}

// The title-bar close box: neither OK nor Cancel.
void OptionByteDialog::closeEvent(QCloseEvent* event) {
  if (isVisible()) {
    model_.Dismiss();
    showModel();
  }
  QDialog::closeEvent(event);
}

// Escape is the Cancel button.
void OptionByteDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    cancelButton->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool OptionByteDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    QVariant row = watched->property("bitRow");
    if (row.isValid()) {
      auto* me = static_cast<QMouseEvent*>(event);
      model_.SelectBit(row.toInt(), static_cast<uint8_t>(watched->property("bitMask").toInt()));
      if (me->button() == Qt::RightButton) bitMenu->popup(me->globalPosition().toPoint());
      return true;
    }
  } else if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
    auto* ke = static_cast<QKeyEvent*>(event);
    const QString text = ke->text();
    if (!text.isEmpty()) {
      const char16_t c = text.at(0).unicode();
      const bool accepted = c < 0x80 && vx::OptionByteWizardModel::KeyAccepted(static_cast<char>(c));
      if (!accepted) {
        QApplication::beep();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void OptionByteDialog::showModel() {
  const WizardState& s = model_.state();

  setChecked(readProtectionOff, readProtectionOn, s.rdp);
  setChecked(resetOnStandby, noResetOnStandby, s.rstStdby);
  setChecked(resetOnStop, noResetOnStop, s.rstStop);
  setChecked(hardwareWatchdog, softwareWatchdog, s.watchdog);
  setChecked(btopt0, btopt1, s.btopt);

  setTextIfChanged(rdpValue, s.rdpText);
  setTextIfChanged(userValue, s.userText);
  setTextIfChanged(eopbValue, s.eopbText);
  for (std::size_t r = 0; r < rowValues.size(); ++r) {
    setTextIfChanged(rowValues[r], s.rowTexts[r]);
    for (std::size_t bit = 0; bit < 8; ++bit) setTextIfChanged(bitLabels[r][bit], s.bitTexts[r][bit]);
  }

  {
    const QSignalBlocker b7(eopbF403Choice);
    const QSignalBlocker b3(eopbF413Choice);
    eopbF403Choice->setCurrentIndex(s.eopbF403Index);
    eopbF413Choice->setCurrentIndex(s.eopbF413Index);
  }
  eopbF403Choice->setVisible(s.eopbF403Visible);
  eopbF413Choice->setVisible(s.eopbF413Visible);
  eopbChoices_->setVisible(s.eopbF403Visible || s.eopbF413Visible);
  eopbCaption->setVisible(s.eopbVisible);
  eopbValue->setVisible(s.eopbVisible);
  hidPanel->setVisible(s.hidVisible);
  bankKeyPanel->setVisible(s.bankKeyVisible);

  for (std::size_t i = 0; i < hidEdits.size(); ++i) {
    QString t = QString::fromStdString(s.hidTexts[i]);
    if (hidEdits[i]->text() != t) hidEdits[i]->setText(t);
  }
  for (std::size_t i = 0; i < keyEdits.size(); ++i) {
    QString t = QString::fromStdString(s.keyTexts[i]);
    if (keyEdits[i]->text() != t) keyEdits[i]->setText(t);
  }

  if (!heightFitted_ || s.shortened != shortenedShown_) fitHeight();
}

// The full window keeps room for the EOPB0 row and both lower panels even when
// some are hidden; the shortened one ends with the buttons right below WPR3.
void OptionByteDialog::fitHeight() {
  const bool keep = !model_.state().shortened;
  for (QWidget* w : {static_cast<QWidget*>(eopbCaption), eopbChoices_, static_cast<QWidget*>(eopbValue),
                     static_cast<QWidget*>(hidPanel), static_cast<QWidget*>(bankKeyPanel)})
    keepSpaceWhenHidden(w, keep);
  layout()->invalidate();
  layout()->activate();
  setFixedSize(layout()->totalSizeHint());
  shortenedShown_ = model_.state().shortened;
  heightFitted_ = true;
}

// The EOPB0 items are the domain's texts, in the console's language: added by the
// first call, set again by each later one (a change of language).
void OptionByteDialog::showChoiceItems() {
  const auto show = [this](QComboBox* box, const auto& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const QString text = QString::fromUtf8(vx::TextIn(model_.language(), items[i]));
      if (static_cast<int>(i) < box->count())
        box->setItemText(static_cast<int>(i), text);
      else
        box->addItem(text);
    }
  };
  show(eopbF403Choice, vx::EopbF403Items());
  show(eopbF413Choice, vx::EopbF413Items());
}

void OptionByteDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    captions_.retranslate();
    showChoiceItems();
  }
  QDialog::changeEvent(event);
}
