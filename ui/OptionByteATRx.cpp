/*
 * Builds the option-byte wizard window and keeps its widgets in step with model_. The constructor
 * makes the bit popup, the rows and the lower panels, then shows the model; the order matters,
 * because buildLowerPanels extends the layout that buildRows installs and showModel dereferences
 * widgets from both. From then on a click or popup action calls a model handler and showModel
 * copies WizardState back into the widgets. The typed HID and key boxes hand their text to the
 * model without such a redraw. Bit panels are plain labels: eventFilter catches their clicks and
 * reads the row and mask stored on them as properties.
 */
#include "ui/OptionByteATRx.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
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
// Eight panels of this width, with the 2-pixel spacing and the 4-pixel side margins set in
// buildRows, need 8 * 66 + 7 * 2 + 8 = 550 pixels, so the middle column cannot get narrower than
// that.
constexpr int kBitPanelWidth = 66;
constexpr int kRowHeight = 26;

const char* const kBitHint = "用鼠标右键进行设定";
// This array and the two below are parallel: index r means the same row in each of them, in
// bitLabels and in the model's rowTexts. A row can only be moved or added in all of them together.
const std::array<const char*, vx::kWizardBitRows> kRowCaptions = {"Data 0", "Data 1", "WRP0",
                                                                  "WRP1",   "WPR2",   "WPR3"};
// Used to compose object names: row 2 with bit 7 gives PnlP0B7, and the caption of that row
// becomes PanelP0.
const std::array<const char*, vx::kWizardBitRows> kRowNames = {"D0", "D1", "P0", "P1", "P2", "P3"};
const std::array<const char*, vx::kWizardBitRows> kValueNames = {
    "ATR32xOptD0", "ATR32xOptD1", "ATR32xOptWP0", "ATR32xOptWP1", "ATR32xOptWP2", "ATR32xOptWP3"};

QLabel* captionPanel(const QString& text, const QString& name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // A label leaves its background unpainted by default; without this the white Window colour set
  // below would not show.
  l->setAutoFillBackground(true);
  QPalette pal = l->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  l->setPalette(pal);
  l->setAlignment(Qt::AlignCenter);
  l->setFixedSize(kCaptionWidth, kRowHeight);
  return l;
}

// Only the width is fixed. The height may grow, which lets the user-byte panel stretch over the
// four grid rows it spans.
QLabel* valuePanel(const QString& name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setAlignment(Qt::AlignCenter);
  l->setFixedWidth(kValueWidth);
  l->setMinimumHeight(kRowHeight);
  return l;
}

// Under Qt's default, radio buttons with the same parent form one group whose checked button
// cannot be unchecked from code, so a pair with neither button selected could not be shown again.
// setChecked() below does the pairing instead.
QRadioButton* radio(const char* text, const char* name, QWidget* parent) {
  auto* r = new QRadioButton(QString::fromUtf8(text), parent);
  r->setObjectName(name);
  // The model decides which button of a pair is selected, including neither.
  r->setAutoExclusive(false);
  return r;
}

// Adding the buttons to the layout makes the new widget their parent, so it owns them from here
// on. Equal stretch gives each button half the width, which lines the pairs up from row to row.
QWidget* pairWidget(QRadioButton* a, QRadioButton* b, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(4, 0, 4, 0);
  h->addWidget(a, 1);
  h->addWidget(b, 1);
  return w;
}

// showModel runs over every label after nearly every operator action; the comparison spares
// unchanged labels a repaint and a layout update.
void setTextIfChanged(QLabel* l, const std::string& text) {
  QString t = QString::fromStdString(text);
  if (l->text() != t) l->setText(t);
}

// Shows pick on a pair of buttons; a value that is neither First nor Second leaves both unchecked.
// The blockers hold back the toggled signals that setChecked would send.
void setChecked(QRadioButton* first, QRadioButton* second, RadioPick pick) {
  const QSignalBlocker b1(first);
  const QSignalBlocker b2(second);
  first->setChecked(pick == RadioPick::First);
  second->setChecked(pick == RadioPick::Second);
}

// With keep set, the widget goes on taking its place in the layout while hidden; without it the
// layout closes the gap. fitHeight switches between the two.
void keepSpaceWhenHidden(QWidget* w, bool keep) {
  QSizePolicy p = w->sizePolicy();
  p.setRetainSizeWhenHidden(keep);
  w->setSizePolicy(p);
}

}  // namespace

TCfgATRxOptForm::TCfgATRxOptForm(vx::Console& console, QWidget* parent)
    : QDialog(parent), model_(console) {
  setObjectName("CfgATRxOptForm");
  setWindowTitle("Config AT32xx Option Byte Wizard");

  // One popup serves all the bit panels. Its two actions do not know which bit they stand for:
  // they act on the bit that eventFilter passed to SelectBit before opening the menu.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  N03 = PopupMenu1->addAction("0");
  N03->setObjectName("N03");
  N110 = PopupMenu1->addAction("1");
  N110->setObjectName("N110");
  connect(N03, &QAction::triggered, this, [this] {
    model_.ClearSelectedBit();
    showModel();
  });
  connect(N110, &QAction::triggered, this, [this] {
    model_.SetSelectedBit();
    showModel();
  });

  buildRows();
  buildLowerPanels();
  // heightFitted_ is still false here, so this first pass also fixes the window size.
  showModel();
}

// Fills a grid of three columns: caption, controls, value. row is the running grid row: 0 for RDP,
// 1 to 4 for the user byte, 5 + r for bit row r, and the row after those for EOPB0.
void TCfgATRxOptForm::buildRows() {
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  top->addLayout(grid);
  int row = 0;

  // RDP
  ATR32xDROP = radio("Disable Read Out Protection", "ATR32xDROP", this);
  ATR32xEROP = radio("Enable Read Out Protection", "ATR32xEROP", this);
  PanelATR32xROP = valuePanel("PanelATR32xROP", this);
  grid->addWidget(captionPanel("RDP", "PanelRDP", this), row, 0);
  grid->addWidget(pairWidget(ATR32xDROP, ATR32xEROP, this), row, 1);
  grid->addWidget(PanelATR32xROP, row, 2);
  ++row;

  // The user byte: four rows sharing one value panel.
  RadBtnRstStb = radio("0 : Reset generated when Entering Standby.", "RadBtnRstStb", this);
  RadBtnNtRstStb = radio("1 : No reset generated.", "RadBtnNtRstStb", this);
  RadBtnRstStp = radio("0 : Reset generated when Entering Stop.", "RadBtnRstStp", this);
  RadBtnNtRstStp = radio("1 : No reset generated.", "RadBtnNtRstStp", this);
  RadBtnIWGHW = radio("0 : Hardware watchdog.", "RadBtnIWGHW", this);
  RadBtnIWGSW = radio("1 : Software watcchdog.", "RadBtnIWGSW", this);
  RadioBtnBotE0 = radio("0 : BTOPT=0", "RadioBtnBotE0", this);
  RadioBtnBotE1 = radio("1 : BTOPT=1", "RadioBtnBotE1", this);
  ATR32xOptUSER = valuePanel("ATR32xOptUSER", this);
  const std::array<std::tuple<const char*, const char*, QRadioButton*, QRadioButton*>, 4> userRows = {{
      {"nRST_STDBY", "PanelRstStdby", RadBtnRstStb, RadBtnNtRstStb},
      {"nRST_STOP", "PanelRstStop", RadBtnRstStp, RadBtnNtRstStp},
      {"WDG_SW", "PanelWdgSw", RadBtnIWGHW, RadBtnIWGSW},
      {"BTOPT", "PanelBtopt", RadioBtnBotE0, RadioBtnBotE1},
  }};
  // Has to come before the loop advances row: with row at 1 and four entries, the panel covers
  // grid rows 1 to 4.
  grid->addWidget(ATR32xOptUSER, row, 2, static_cast<int>(userRows.size()), 1);
  for (const auto& [caption, name, a, b] : userRows) {
    grid->addWidget(captionPanel(caption, name, this), row, 0);
    grid->addWidget(pairWidget(a, b, this), row, 1);
    ++row;
  }

  using M = vx::OptionByteWizardModel;
  // clicked comes from the operator and not from setChecked, so showModel can set the buttons
  // without running these handlers again. Each connection names the state field of the pair, the
  // pick its button stands for and the model method to run, and these three have to agree.
  connect(ATR32xDROP, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::rop, RadioPick::First, &M::ChooseReadProtectionOff); });
  connect(ATR32xEROP, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::rop, RadioPick::Second, &M::ChooseReadProtectionOn); });
  connect(RadBtnRstStb, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::rstStdby, RadioPick::First, &M::ChooseResetOnStandby); });
  connect(RadBtnNtRstStb, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::rstStdby, RadioPick::Second, &M::ChooseNoResetOnStandby); });
  connect(RadBtnRstStp, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::rstStop, RadioPick::First, &M::ChooseResetOnStop); });
  connect(RadBtnNtRstStp, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::rstStop, RadioPick::Second, &M::ChooseNoResetOnStop); });
  connect(RadBtnIWGHW, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::watchdog, RadioPick::First, &M::ChooseHardwareWatchdog); });
  connect(RadBtnIWGSW, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::watchdog, RadioPick::Second, &M::ChooseSoftwareWatchdog); });
  connect(RadioBtnBotE0, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::btopt, RadioPick::First, &M::ChooseBtopt0); });
  connect(RadioBtnBotE1, &QRadioButton::clicked, this,
          [this] { radioClicked(&WizardState::btopt, RadioPick::Second, &M::ChooseBtopt1); });

  // Data 0 .. WPR3: eight bit panels each, bit 7 on the left.
  for (int r = 0; r < vx::kWizardBitRows; ++r) {
    auto* bits = new QWidget(this);
    auto* h = new QHBoxLayout(bits);
    h->setContentsMargins(4, 0, 4, 0);
    h->setSpacing(2);
    for (int bit = 7; bit >= 0; --bit) {
      auto* p = new QLabel(bits);
      p->setObjectName(QString("Pnl%1B%2").arg(kRowNames[static_cast<std::size_t>(r)]).arg(bit));
      p->setFrameStyle(QFrame::Panel | QFrame::Raised);
      p->setAlignment(Qt::AlignCenter);
      p->setFixedSize(kBitPanelWidth, kRowHeight);
      p->setToolTip(QString::fromUtf8(kBitHint));
      // Having this property is what marks an object as a bit panel for eventFilter.
      p->setProperty("bitRow", r);
      // Bit 7 gives 1 << 7 = 128, the largest mask, which still fits the uint8_t that eventFilter
      // casts it to.
      p->setProperty("bitMask", 1 << bit);
      p->installEventFilter(this);
      h->addWidget(p);
      bitLabels[static_cast<std::size_t>(r)][static_cast<std::size_t>(bit)] = p;
    }
    h->addStretch(1);
    rowValuePanels[static_cast<std::size_t>(r)] = valuePanel(kValueNames[static_cast<std::size_t>(r)], this);
    grid->addWidget(captionPanel(kRowCaptions[static_cast<std::size_t>(r)],
                                 QString("Panel%1").arg(kRowNames[static_cast<std::size_t>(r)]), this),
                    row, 0);
    grid->addWidget(bits, row, 1);
    grid->addWidget(rowValuePanels[static_cast<std::size_t>(r)], row, 2);
    ++row;
  }

  // EOPB0: one of two choice boxes, by series.
  PanelEOPB0 = captionPanel("EOPB0", "PanelEOPB0", this);
  ComBoxEOPB7 = new QComboBox(this);
  ComBoxEOPB7->setObjectName("ComBoxEOPB7");
  // An item's position is the index handed to ChooseEopbF403 and read back from eopbF403Index, so
  // the order of the items is part of the agreement with the model. The same holds for the F413
  // box.
  for (const char* item : vx::EopbF403Items()) ComBoxEOPB7->addItem(QString::fromUtf8(item));
  ComBoxEOPB3 = new QComboBox(this);
  ComBoxEOPB3->setObjectName("ComBoxEOPB3");
  for (const char* item : vx::EopbF413Items()) ComBoxEOPB3->addItem(QString::fromUtf8(item));
  ComBoxEOPB7->setMinimumWidth(260);
  ComBoxEOPB3->setMinimumWidth(260);
  ATR32xOptEOPB = valuePanel("ATR32xOptEOPB", this);
  auto* boxes = new QWidget(this);
  boxes->setObjectName("EOPB0Boxes");
  eopbBoxes_ = boxes;
  auto* bh = new QHBoxLayout(boxes);
  bh->setContentsMargins(4, 0, 4, 0);
  bh->addWidget(ComBoxEOPB7);
  bh->addWidget(ComBoxEOPB3);
  bh->addStretch(1);
  grid->addWidget(PanelEOPB0, row, 0);
  grid->addWidget(boxes, row, 1);
  grid->addWidget(ATR32xOptEOPB, row, 2);
  // activated reports choices made by the operator only, so setting the index in showModel does
  // not lead back here.
  connect(ComBoxEOPB7, &QComboBox::activated, this, [this](int index) {
    model_.ChooseEopbF403(index);
    showModel();
  });
  connect(ComBoxEOPB3, &QComboBox::activated, this, [this](int index) {
    model_.ChooseEopbF413(index);
    showModel();
  });
}

void TCfgATRxOptForm::buildLowerPanels() {
  // Relies on buildRows having installed a QVBoxLayout on the window; called earlier, layout()
  // would be null.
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

  PanelHIDx = new QFrame(this);
  PanelHIDx->setObjectName("PanelHIDx");
  PanelHIDx->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* hh = new QHBoxLayout(PanelHIDx);
  for (int i = 0; i < 4; ++i) {
    auto* e = makeBox(QString("EditHID%1").arg(i));
    auto* l = new QLabel(QString("HID%1 : ").arg(i), PanelHIDx);
    l->setBuddy(e);
    hh->addWidget(l);
    hh->addWidget(e);
    hh->addSpacing(12);
    EditHID[static_cast<std::size_t>(i)] = e;
    // textEdited is sent for typing, not for setText, so showModel can refill the box without an
    // echo to the model. No redraw follows here, as the box already shows what was typed.
    connect(e, &QLineEdit::textEdited, this,
            [this, i](const QString& t) { model_.SetHidText(i, t.toStdString()); });
  }
  hh->addStretch(1);

  PanelBankKey = new QFrame(this);
  PanelBankKey->setObjectName("PanelBankKey");
  PanelBankKey->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* kg = new QGridLayout(PanelBankKey);
  for (int i = 0; i < 8; ++i) {
    auto* e = makeBox(QString("EditKey%1").arg(i));
    auto* l = new QLabel(QString("BANK3KEY%1 : ").arg(i), PanelBankKey);
    l->setBuddy(e);
    // Four label and box pairs per line: key 5 lands in row 5 / 4 = 1, with its label in column (5
    // % 4) * 2 = 2 and its box in column 3.
    kg->addWidget(l, i / 4, (i % 4) * 2);
    kg->addWidget(e, i / 4, (i % 4) * 2 + 1);
    EditKey[static_cast<std::size_t>(i)] = e;
    connect(e, &QLineEdit::textEdited, this,
            [this, i](const QString& t) { model_.SetKeyText(i, t.toStdString()); });
  }
  // Column 8 lies just past the four pairs (columns 0 to 7) and is empty; it takes up the spare
  // width so that the boxes stay together on the left.
  kg->setColumnStretch(8, 1);

  keepSpaceWhenHidden(PanelHIDx, true);
  keepSpaceWhenHidden(PanelBankKey, true);
  top->addWidget(PanelHIDx);
  top->addWidget(PanelBankKey);

  BitBtnOK = new QPushButton("OK", this);
  BitBtnOK->setObjectName("BitBtnOK");
  BitBtnOK->setDefault(true);
  BitBtnNG = new QPushButton("Cancel", this);
  BitBtnNG->setObjectName("BitBtnNG");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtnOK);
  buttons->addSpacing(48);
  buttons->addWidget(BitBtnNG);
  buttons->addStretch(1);
  top->addSpacing(4);
  top->addLayout(buttons);

  // The model is told before accept() ends the dialog, so Confirm has already run when exec()
  // returns to the caller. Cancel below keeps the same order.
  connect(BitBtnOK, &QPushButton::clicked, this, [this] {
    model_.Confirm();
    showModel();
    accept();
  });
  connect(BitBtnNG, &QPushButton::clicked, this, [this] {
    model_.Cancel();
    showModel();
    reject();
  });
}

// With auto-exclusion off, Qt has already toggled the button when the click arrives, so the test
// looks at the model's pick and not at the widget. Example: with rop at First, a click on
// ATR32xEROP runs ChooseReadProtectionOn, while a click on ATR32xDROP runs no handler and is only
// redrawn.
void TCfgATRxOptForm::radioClicked(RadioPick WizardState::*pair, RadioPick pick,
                                   void (vx::OptionByteWizardModel::*handler)()) {
  if (model_.state().*pair != pick) (model_.*handler)();
  // Also puts back the check mark when the selected button was clicked again.
  showModel();
}

void TCfgATRxOptForm::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored, and must not count as a new opening. A show by exec() does, and since the window is
  // reused, Open runs each time.
  if (!event->spontaneous()) {
    model_.Open();
    showModel();
    BitBtnOK->setFocus();
  }
  QDialog::showEvent(event);
}

// The title-bar close box: neither OK nor Cancel.
void TCfgATRxOptForm::closeEvent(QCloseEvent* event) {
  // A close request for a window that is already hidden leaves the model alone, so Dismiss does
  // not follow an OK or a Cancel.
  if (isVisible()) {
    model_.Dismiss();
    showModel();
  }
  // The base class rejects the visible dialog, which ends exec(). It does not press the Cancel
  // button, so model_.Cancel() is not run on this path.
  QDialog::closeEvent(event);
}

// Escape is the Cancel button, as on the designed form.
void TCfgATRxOptForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // QDialog's own handling of Escape would call reject() directly and skip model_.Cancel();
    // clicking the button takes the full path.
    BitBtnNG->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Watches two kinds of object: bit panels for mouse presses and line edits for key presses.
// Returning true swallows the event, and whatever is not handled goes on to the base class.
bool TCfgATRxOptForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    QVariant row = watched->property("bitRow");
    if (row.isValid()) {
      auto* me = static_cast<QMouseEvent*>(event);
      // Any mouse button selects the bit, the right one opens the menu as well. Bit 7 of row 2
      // arrives as SelectBit(2, 128). Selecting comes first, because the menu actions work on the
      // selected bit.
      model_.SelectBit(row.toInt(), static_cast<uint8_t>(watched->property("bitMask").toInt()));
      if (me->button() == Qt::RightButton) PopupMenu1->popup(me->globalPosition().toPoint());
      return true;
    }
  } else if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
    auto* ke = static_cast<QKeyEvent*>(event);
    const QString text = ke->text();
    // Keys without text, such as the arrows, pass unfiltered. Backspace does carry a control
    // character as its text, so it is put to KeyAccepted like a digit.
    if (!text.isEmpty()) {
      const char16_t c = text.at(0).unicode();
      // The ASCII test has to come before the cast: U+0141 cut down to a char would be 0x41, the
      // letter A, and be judged as that.
      const bool accepted = c < 0x80 && vx::OptionByteWizardModel::KeyAccepted(static_cast<char>(c));
      if (!accepted) {
        QApplication::beep();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Copies the model's state to the widgets and never the other way, so it can run after any handler
// and as often as needed. The visibility flags are applied before the height is fitted, because
// the fit depends on them.
void TCfgATRxOptForm::showModel() {
  const WizardState& s = model_.state();

  setChecked(ATR32xDROP, ATR32xEROP, s.rop);
  setChecked(RadBtnRstStb, RadBtnNtRstStb, s.rstStdby);
  setChecked(RadBtnRstStp, RadBtnNtRstStp, s.rstStop);
  setChecked(RadBtnIWGHW, RadBtnIWGSW, s.watchdog);
  setChecked(RadioBtnBotE0, RadioBtnBotE1, s.btopt);

  setTextIfChanged(PanelATR32xROP, s.ropText);
  setTextIfChanged(ATR32xOptUSER, s.userText);
  setTextIfChanged(ATR32xOptEOPB, s.eopbText);
  for (std::size_t r = 0; r < rowValuePanels.size(); ++r) {
    setTextIfChanged(rowValuePanels[r], s.rowTexts[r]);
    for (std::size_t bit = 0; bit < 8; ++bit) setTextIfChanged(bitLabels[r][bit], s.bitTexts[r][bit]);
  }

  {
    const QSignalBlocker b7(ComBoxEOPB7);
    const QSignalBlocker b3(ComBoxEOPB3);
    ComBoxEOPB7->setCurrentIndex(s.eopbF403Index);
    ComBoxEOPB3->setCurrentIndex(s.eopbF413Index);
  }
  ComBoxEOPB7->setVisible(s.eopbF403Visible);
  ComBoxEOPB3->setVisible(s.eopbF413Visible);
  // The container goes when both boxes are hidden, so that no empty strip with margins is left in
  // the row.
  eopbBoxes_->setVisible(s.eopbF403Visible || s.eopbF413Visible);
  PanelEOPB0->setVisible(s.eopbVisible);
  ATR32xOptEOPB->setVisible(s.eopbVisible);
  PanelHIDx->setVisible(s.hidVisible);
  PanelBankKey->setVisible(s.bankKeyVisible);

  // setText moves the cursor to the end, so a box whose text already matches is left untouched.
  for (std::size_t i = 0; i < EditHID.size(); ++i) {
    QString t = QString::fromStdString(s.hidTexts[i]);
    if (EditHID[i]->text() != t) EditHID[i]->setText(t);
  }
  for (std::size_t i = 0; i < EditKey.size(); ++i) {
    QString t = QString::fromStdString(s.keyTexts[i]);
    if (EditKey[i]->text() != t) EditKey[i]->setText(t);
  }

  // Fitted on the first pass and afterwards only when shortened changes, not on every click.
  if (!heightFitted_ || s.shortened != shortenedShown_) fitHeight();
}

// The full window keeps room for the EOPB0 row and both lower panels even when
// some are hidden; the shortened one ends with the buttons right below WPR3.
void TCfgATRxOptForm::fitHeight() {
  const bool keep = !model_.state().shortened;
  // The casts give the list a single element type, QWidget*, which the loop over a braced list
  // needs.
  for (QWidget* w : {static_cast<QWidget*>(PanelEOPB0), eopbBoxes_, static_cast<QWidget*>(ATR32xOptEOPB),
                     static_cast<QWidget*>(PanelHIDx), static_cast<QWidget*>(PanelBankKey)})
    keepSpaceWhenHidden(w, keep);
  // The policies have just changed, so cached sizes are dropped and the layout is worked out again
  // before its size hint is read; otherwise the window would be fixed at the old height.
  layout()->invalidate();
  layout()->activate();
  setFixedSize(layout()->totalSizeHint());
  shortenedShown_ = model_.state().shortened;
  heightFitted_ = true;
}
