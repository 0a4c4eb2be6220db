/*
 * Runs the main window and acts as the view through which the console logic reports back. Operator
 * edits are written straight into console_.controls; commands go through run(), which turns
 * exceptions into an error box. The logic answers through the view methods, among which
 * controlsChanged copies the whole controls record back into the widgets while syncing_ keeps the
 * tab handlers quiet. The hex pages draw from flashModel_ and otpModel_, and log lines are
 * gathered and written in batches by a timer. The window becomes console_.view on its first show,
 * just before StartUp, and ShutDown runs once, on the first close.
 */
#include "ui/Vexlon2xMGxMain.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <map>

#include "chips/catalogue.h"
#include "chips/optionbytes.h"
#include "core/console.h"
#include "core/intconv.h"
#include "core/settings.h"
#include "engine/commands.h"
#include "engine/startup.h"
#include "files/image.h"
#include "files/obotp.h"
#include "files/project.h"
#include "link/discovery.h"
#include "ui/About.h"
#include "ui/ChipSelectATRx.h"
#include "ui/OptionByteATRx.h"
#include "ui/SetOfsAddr.h"
#include "ui/SetRdAddr.h"
#include "ui/apptitle.h"
#include "ui/filefilters.h"
#include "ui/hexmodel.h"
#include "ui/spinfield.h"

namespace {

// The logic keeps its texts as UTF-8 in std::string, the widgets as QString; these two convert at
// the border.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// An unchanged field is left alone, because setText moves the cursor to the end and drops the
// selection, and controlsChanged refreshes all fields whichever one has changed.
void SetText(QLineEdit* edit, const std::string& text) {
  const QString q = Q(text);
  if (edit->text() != q) edit->setText(q);
}

void SetText(QLabel* label, const std::string& text) {
  const QString q = Q(text);
  if (label->text() != q) label->setText(q);
}

// Changing the box from code sends toggled but not clicked, so the handlers made in bindEdits do
// not run.
void SetChecked(QCheckBox* box, bool on) {
  if (box->isChecked() != on) box->setChecked(on);
}

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kGreen(0x00, 0x80, 0x00);

}  // namespace

// The steps follow from what needs what: the hex models exist before their views, and every widget
// exists before bindEdits and controlsChanged dereference it. workDir_ takes the current directory
// at this moment; it goes to StartUp later and is where the file dialogs open.
TVexlonGDxPrg::TVexlonGDxPrg(vx::Console& console, QWidget* parent)
    : QMainWindow(parent), console_(console), workDir_(QDir::currentPath()) {
  setObjectName("VexlonGDxPrg");
  setWindowTitle(QString::fromUtf8(kMainCaption));
  // A fixed single border with the system menu and the minimise box only.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  flashModel_ = new HexModel(console_, HexModel::Image::MainFlash, kNavy, this);
  otpModel_ = new HexModel(console_, HexModel::Image::Otp, kGreen, this);

  // The first line of a burst starts 25 ms of waiting; lines that arrive in the meantime collect
  // in pendingLog_ and reach the memo in one append, which spares a repaint per line.
  logTimer_ = new QTimer(this);
  logTimer_->setSingleShot(true);
  logTimer_->setInterval(25);
  connect(logTimer_, &QTimer::timeout, this, &TVexlonGDxPrg::flushLog);

  buildMenus();

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  panelBtns_ = new QWidget(central);
  panelBtns_->setObjectName("PanelBtns");
  panelBtns_->setFixedHeight(41);
  // Takes the focus in focusToolbar(), so that it can rest outside the editing controls; the
  // buttons on the panel take none themselves.
  panelBtns_->setFocusPolicy(Qt::StrongFocus);
  buildToolbar(panelBtns_);
  column->addWidget(panelBtns_);

  viewPageCtrl_ = new QTabWidget(central);
  viewPageCtrl_->setObjectName("ViewPageCtrl");
  chipSett_ = buildChipPage();
  chipSett_->setObjectName("ChipSett");
  // A tab's index is cast to and from vx::Page, so the order of the addTab calls (chip page 0,
  // flash 1, OTP 2) has to match that enum. The literal 2 below and in controlsChanged means the
  // OTP page.
  viewPageCtrl_->addTab(chipSett_, "Chip Setting");

  tabSheetFlash_ = new QWidget;
  tabSheetFlash_->setObjectName("TabSheetFlash");
  auto* flashLayout = new QVBoxLayout(tabSheetFlash_);
  flashLayout->setContentsMargins(2, 2, 2, 2);
  hexViewer_ = buildHexView(flashModel_, 70, "HexViewer");
  flashLayout->addWidget(hexViewer_);
  viewPageCtrl_->addTab(tabSheetFlash_, "Main Flash");

  tabSheetEEP_ = new QWidget;
  tabSheetEEP_->setObjectName("TabSheetEEP");
  auto* eepLayout = new QVBoxLayout(tabSheetEEP_);
  eepLayout->setContentsMargins(2, 2, 2, 2);
  eepDataView_ = buildHexView(otpModel_, 73, "EEPDataView");
  eepDataView_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(eepDataView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // exec waits for the choice and returns null when the menu is dismissed, so nothing is loaded
    // then. The position is mapped from the viewport because a scroll area reports it in viewport
    // coordinates.
    QMenu menu(this);
    QAction* load = menu.addAction("Load File");
    load->setObjectName("LoadFile1");
    if (menu.exec(eepDataView_->viewport()->mapToGlobal(at)) == load)
      run([this] { vx::OpenOtpFile(console_); });
  });
  eepLayout->addWidget(eepDataView_);
  viewPageCtrl_->addTab(tabSheetEEP_, "OTP Data");
  // A hidden tab keeps its index, so the page numbers stay valid. controlsChanged shows the tab
  // when otpPageVisible is set.
  viewPageCtrl_->setTabVisible(2, false);
  connect(viewPageCtrl_, &QTabWidget::currentChanged, this, [this](int index) {
    // controlsChanged moves the pages too and must not write them back into the record it is
    // reading. An index of -1 is Qt's sign for no page and has no vx::Page to match.
    if (syncing_ || index < 0) return;
    console_.controls.page = static_cast<vx::Page>(index);
  });
  column->addWidget(viewPageCtrl_, 1);
  setCentralWidget(central);

  // Status bar: file checksum, chip checksum, loaded file, online counter.
  auto* status = new QStatusBar(this);
  status->setObjectName("StatusBar1");
  status->setSizeGripEnabled(false);
  // Together 130 + 130 + 300 + 120 = 680 pixels, which fits the fixed window width.
  const int widths[4] = {130, 130, 300, 120};
  for (int i = 0; i < 4; ++i) {
    auto* panel = new QLabel(status);
    panel->setObjectName(QString("StatusPanel%1").arg(i));
    panel->setFixedWidth(widths[i]);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    status->addWidget(panel);
    statusPanels_[static_cast<std::size_t>(i)] = panel;
  }
  setStatusBar(status);

  bindEdits();
  // console_.view is not set yet, so the logic cannot report here; the first display is brought
  // about by calling the view methods directly.
  controlsChanged();
  // Channels count from 1, as gaugeChanged expects.
  for (int n = 1; n <= 4; ++n) gaugeChanged(n);
  // Column widths and headings belong to the grids from the start; both show the
  // heading row only.
  flashModel_->clear();
  otpModel_->clear();

  // The client area below the menu bar is fixed at 778 x 570.
  const int menuHeight = menuBar()->sizeHint().height();
  // The menu bar lies inside the area that setFixedSize measures, so its height is added to leave
  // the client area whole.
  setFixedSize(kClientWidth, kClientHeight + menuHeight);
  // Centres on the area left free by panels and task bars. On an area 1920 pixels wide starting at
  // 0 the centre is 959, and a width of 778 puts the left edge at 959 - 389 = 570. Without a
  // primary screen the position is left to the system.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }

  // The dialogs live as long as the window, so each keeps its state between openings
  // (the read-address dialog alone is made anew each time).
  aboutForm_ = new TAboutForm(console_, this);
  chipForm_ = new TATChipSelectForm(console_, this);
  optForm_ = new TCfgATRxOptForm(console_, this);
  ofsForm_ = new TFormOfsAddr(console_, this);

  // The window previews every key press before the focused control.
  qApp->installEventFilter(this);
}

// The filter comes off first, so that no event reaches eventFilter while the members are being
// destroyed. The view pointer is cleared only if it still points here, which leaves another view
// that has taken over in place.
TVexlonGDxPrg::~TVexlonGDxPrg() {
  qApp->removeEventFilter(this);
  if (console_.view == this) console_.view = nullptr;
}

// ---------------------------------------------------------------------------
// Building

void TVexlonGDxPrg::buildMenus() {
  // One line of the menu table. Items with the same menu text land in the same menu, in table
  // order, and the text is also the key of the menus map, so it has to be spelled alike in each
  // line, ampersand included.
  struct Item {
    const char* menu;  // nullptr: a top-level item
    const char* text;
    const char* name;
    QKeySequence keys;
    std::function<void()> handler;
    bool separatorAfter;
  };
  // The handlers outlive this function. Captured through c they refer to the console itself, not
  // to a local copy, so it has to live as long as the window.
  vx::Console& c = console_;
  const std::vector<Item> items = {
      {"&File", "&Load Object File", "LoadObjectFile1", QKeySequence(Qt::Key_F3),
       [&c] { vx::OpenObjectFile(c); }, false},
      {"&File",
       "Load Option Byte File",
       "LoadOptionByteFile1",
       {},
       [&c] { vx::OpenOptionByteFile(c); },
       false},
      {"&File", "Load OTP Data File", "LoadOTPDataFile1", {}, [&c] { vx::OpenOtpFile(c); }, true},
      {"&File", "&Save Memory to File", "SaveMemorytoFile1", QKeySequence(Qt::Key_F2),
       [&c] { vx::SaveMemoryAs(c); }, false},
      {"&File", "Save Option Byte to File", "SaveOptionByte1", {}, [&c] { vx::SaveOptionBytesAs(c); }, false},
      {"&File", "Save OTP Data to File", "SaveOTPDatatoFile1", {}, [&c] { vx::SaveOtpDataAs(c); }, true},
      {"&File", "Show &Option Byte", "ShowOptionByte1", QKeySequence(Qt::CTRL | Qt::Key_S),
       [&c] { vx::ShowOptionBytes(c); }, true},
      {"&File", "Save to Project File", "SavetoProjectFile1", QKeySequence(Qt::CTRL | Qt::Key_F2),
       [&c] { vx::SaveProjectAs(c); }, false},
      {"&File", "Load From Project File", "LoadFromProjectFile1", QKeySequence(Qt::CTRL | Qt::Key_F3),
       [&c] { vx::OpenProject(c); }, true},
      {"&File", "E&xit", "Exit1", QKeySequence(Qt::CTRL | Qt::Key_X),
       [this] {
         // close() leads to closeEvent and there to ShutDown, so ExitConsole runs before the
         // shutdown. The exit button of the toolbar takes the same two steps.
         vx::ExitConsole(console_);
         close();
       },
       false},
      {"&Command", "&Download", "Download1", QKeySequence(Qt::Key_F4), [&c] { vx::RunDownload(c); }, true},
      {"&Command", "&Auto Program", "AutoProgram1", QKeySequence(Qt::Key_F5), [&c] { vx::RunAuto(c); }, true},
      {"&Command", "&Blank Check", "BlankCheck1", QKeySequence(Qt::Key_F7), [&c] { vx::RunBlankCheck(c); },
       false},
      {"&Command", "&Erase Chip", "EraseChip1", QKeySequence(Qt::Key_F8), [&c] { vx::RunErase(c); }, false},
      {"&Command", "&Programming", "Programming1", QKeySequence(Qt::Key_F9), [&c] { vx::RunProgram(c); },
       false},
      {"&Command", "&Verification", "Verification1", QKeySequence(Qt::Key_F10), [&c] { vx::RunVerify(c); },
       true},
      {"&Command", "Read  Option Byte", "ReadOptionByte1", QKeySequence(Qt::CTRL | Qt::Key_O),
       [&c] { vx::RunReadOptionBytes(c); }, false},
      {"&Command", "Write &Option Byte", "WriteOptionByte1", QKeySequence(Qt::Key_F11),
       [&c] { vx::RunWriteOptionBytes(c); }, false},
      {"&Command", "Write OTP Memory", "WriteOTPDataMemory1", {}, [&c] { vx::RunWriteOtp(c); }, true},
      {"&Command", "&Read Chip ID", "ReadDA32viChipID1", QKeySequence(Qt::CTRL | Qt::Key_I),
       [&c] { vx::RunReadChipId(c); }, false},
      {"&Command", "Read Chip Memory", "ReadChipMemory1", QKeySequence(Qt::Key_F12),
       [&c] { vx::RunReadChipMemory(c); }, false},
      {"&Command", "Read OTP Memory", "ReadOTPMemory1", {}, [&c] { vx::RunReadOtp(c); }, false},
      {nullptr, "Read Address", "ReadAddress1", {}, [&c] { vx::RunReadAddress(c); }, false},
      {"&Help", "About", "About1", QKeySequence(Qt::Key_F1), [this] { aboutBox(); }, false},
  };

  std::map<QString, QMenu*> menus;
  for (const Item& item : items) {
    auto* action = new QAction(QString::fromUtf8(item.text), this);
    action->setObjectName(item.name);
    if (!item.keys.isEmpty()) action->setShortcut(item.keys);
    // The short-cuts work wherever the focus stands in the window.
    action->setShortcutContext(Qt::WindowShortcut);
    // The table is gone when this function returns, so the connection keeps its own copy of the
    // handler.
    auto handler = item.handler;
    connect(action, &QAction::triggered, this, [this, handler] { run(handler); });
    if (item.menu == nullptr) {
      menuBar()->addAction(action);
      addAction(action);
      continue;
    }
    // The map gives a null pointer the first time a menu text turns up, and the menu is then
    // created and appended to the bar. The reference stores it for the items that follow.
    QMenu*& menu = menus[item.menu];
    if (!menu) {
      menu = menuBar()->addMenu(QString::fromUtf8(item.menu));
      // Without its ampersand, "&File" gives the object name FileMenu.
      menu->setObjectName(QString(item.menu).remove('&') + "Menu");
    }
    menu->addAction(action);
    if (item.separatorAfter) menu->addSeparator();
    const QString name = item.name;
    // controlsChanged shows and hides these four together. They are found by object name, so
    // renaming one in the table means renaming it here as well; its slot would otherwise stay
    // unfilled and the item would no longer follow otpMenusVisible.
    if (name == "ReadOTPMemory1") otpActions_[0] = action;
    if (name == "WriteOTPDataMemory1") otpActions_[1] = action;
    if (name == "SaveOTPDatatoFile1") otpActions_[2] = action;
    if (name == "LoadOTPDataFile1") otpActions_[3] = action;
  }
  // The Help menu stands after the top-level "Read Address" item.
  if (QMenu* help = menus["&Help"]) {
    menuBar()->removeAction(help->menuAction());
    menuBar()->addMenu(help);
  }
}

// Builds the buttons from a table whose order is the order on the screen. Most of them start the
// same commands as the menu items, and through the same run(), so a failure looks alike from
// either place.
void TVexlonGDxPrg::buildToolbar(QWidget* panel) {
  struct Button {
    const char* name;
    const char* caption;
    const char* hint;
    std::function<void()> handler;
  };
  vx::Console& c = console_;
  const std::vector<Button> buttons = {
      {"SpdBtnExit", "退出", "Exit Application",
       [this] {
         vx::ExitConsole(console_);
         close();
       }},
      {"SpdBtnOpen", "&加载数据", "Load Object File", [&c] { vx::OpenObjectFile(c); }},
      {"SpdBtnLoadMore", "加载更多数据", "", [&c] { vx::AddObjectFile(c); }},
      {"SpdBtnDownLoad", "下载", "下载目标程序到编程器的FLASH中", [&c] { vx::RunDownload(c); }},
      {"AutoSpdBtn", "自动", "编程、校验并写入Option Bytes", [&c] { vx::RunAuto(c); }},
      {"SpdBtnBlankChk", "查空", "目标MCU Flash查空", [&c] { vx::RunBlankCheck(c); }},
      {"SpdBtnErase", "擦除", "在线擦除目标MCU Flash", [&c] { vx::RunErase(c); }},
      {"SpdBtnProg", "编程", "将目标代码写入到MCU的Flash中", [&c] { vx::RunProgram(c); }},
      {"SpdBtnVerify", "校验", "编程数据的校验", [&c] { vx::RunVerify(c); }},
      {"SpdBtnWrtOPB", "写Option Byte", "Option Bytes的写入", [&c] { vx::RunWriteOptionBytes(c); }},
      {"SpdBtnLdPrj", "打开工程", "加载工程文件", [&c] { vx::OpenProject(c); }},
  };
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(2);
  for (const Button& b : buttons) {
    auto* button = new QToolButton(panel);
    button->setObjectName(b.name);
    button->setText(QString::fromUtf8(b.caption));
    button->setToolTip(QString::fromUtf8(b.hint));
    button->setAutoRaise(true);  // flat
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Speed buttons never take the focus, so a space typed elsewhere is not a click.
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumHeight(36);
    auto handler = b.handler;
    connect(button, &QToolButton::clicked, this, [this, handler] { run(handler); });
    row->addWidget(button);
    if (QString(b.name) == "SpdBtnLdPrj") {
      spdBtnLdPrj_ = button;
      button->setVisible(false);
    }
  }
  row->addStretch(1);
}

// Sets up a view on a model with the address in column 0, bytes in columns 1 to 16 and text in
// column 17. With the flash page's address width of 70 the columns take 70 + 16 * 25 + 130 = 600
// pixels. There is no horizontal scroll bar, so a wider column has to fit the page. The view is
// made without a parent; the caller's layout gives it one.
QTableView* TVexlonGDxPrg::buildHexView(HexModel* model, int addressWidth, const char* name) {
  auto* view = new QTableView;
  view->setObjectName(name);
  view->setModel(model);
  // setItemDelegate does not take ownership, so the view is made the delegate's parent and deletes
  // it.
  view->setItemDelegate(new HexCellDelegate(view));
  view->setShowGrid(true);
  view->setWordWrap(false);
  view->setCornerButtonEnabled(false);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->verticalHeader()->hide();
  QHeaderView* rows = view->verticalHeader();
  // Fixed sections cannot be dragged by the operator, so rows and columns keep the sizes set here.
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(20);
  rows->setDefaultSectionSize(20);
  QHeaderView* heading = view->horizontalHeader();
  heading->setSectionResizeMode(QHeaderView::Fixed);
  heading->setMinimumSectionSize(20);
  heading->setDefaultSectionSize(25);
  heading->setFixedHeight(20);
  heading->setHighlightSections(false);
  heading->setStretchLastSection(false);
  view->setColumnWidth(0, addressWidth);
  for (int column = 1; column <= 16; ++column) view->setColumnWidth(column, 25);
  view->setColumnWidth(17, 130);
  // A small fixed-pitch font, so that an address fits its 70 pixels and the text
  // column lines up.
  QFont font("Monospace");
  // If the system has no family called Monospace, the hint makes Qt look for another fixed-pitch
  // font.
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSize(8);
  view->setFont(font);
  view->setTextElideMode(Qt::ElideNone);
  return view;
}

// Puts three groups in a left column 350 pixels wide and gives the rest of the width to the device
// side. Of the groups, the settings take the spare height. The page has no parent until addTab
// takes it over.
QWidget* TVexlonGDxPrg::buildChipPage() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(6);

  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  left->addWidget(buildChipGroup());
  left->addWidget(buildSettingsGroup(), 1);
  left->addWidget(buildCommGroup());
  auto* leftSide = new QWidget;
  leftSide->setLayout(left);
  left->setContentsMargins(0, 0, 0, 0);
  leftSide->setFixedWidth(350);
  row->addWidget(leftSide);
  row->addWidget(buildRightSide(), 1);
  return page;
}

QWidget* TVexlonGDxPrg::buildChipGroup() {
  auto* group = new QGroupBox("芯片设置");
  group->setObjectName("GroupBoxChip");
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);

  mcuNameEdit_ = new QLineEdit;
  mcuNameEdit_->setObjectName("MCUNameEdit");
  mcuNameEdit_->setReadOnly(true);
  devButton_ = new QPushButton("...");
  devButton_->setObjectName("DevButton");
  devButton_->setFixedWidth(30);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(2);
  nameRow->addWidget(mcuNameEdit_, 1);
  nameRow->addWidget(devButton_);
  grid->addLayout(nameRow, 0, 0, 1, 2);

  lbFlashSize_ = new QLabel;
  lbFlashSize_->setObjectName("lbFlashSize");
  lbEEPSize_ = new QLabel;
  lbEEPSize_->setObjectName("lbEEPSize");
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(new QLabel("Flash:"));
  sizeRow->addWidget(lbFlashSize_, 1);
  sizeRow->addWidget(new QLabel("OTP:"));
  sizeRow->addWidget(lbEEPSize_, 1);
  grid->addLayout(sizeRow, 1, 0, 1, 2);

  productEdit_ = new QLineEdit(group);  // hidden; owned by the group
  productEdit_->setObjectName("ProductEdit");
  productEdit_->setReadOnly(true);
  productEdit_->setVisible(false);

  radioGpVolt_ = new QGroupBox(" 接口电平 ");
  radioGpVolt_->setObjectName("RadioGpVolt");
  voltGroup_ = new QButtonGroup(this);
  auto* voltRow = new QHBoxLayout(radioGpVolt_);
  voltRow->setContentsMargins(6, 0, 6, 0);
  const char* volts[2] = {"3.3V", "5.0V"};
  // The button id is the value kept in controls.interfaceVoltage: 0 for 3.3V, 1 for 5.0V. Swapping
  // the texts would change what a stored value means.
  for (int i = 0; i < 2; ++i) {
    auto* radio = new QRadioButton(volts[i]);
    radio->setObjectName(QString("RadioGpVolt%1").arg(i));
    voltGroup_->addButton(radio, i);
    voltRow->addWidget(radio);
  }
  // Covers grid rows 2 to 4 of the left column, next to the three check boxes placed in the right
  // column below.
  grid->addWidget(radioGpVolt_, 2, 0, 3, 1);

  chkBoxBlkEr_ = new QCheckBox("非空报错退出");
  chkBoxBlkEr_->setObjectName("ChkBoxBlkEr");
  checkBoxOpt_ = new QCheckBox("Program Option Byte");
  checkBoxOpt_->setObjectName("CheckBoxOpt");
  checkBoxOTP_ = new QCheckBox("Program OTP");
  checkBoxOTP_->setObjectName("CheckBoxOTP");
  chkBoxTrimHSC_ = new QCheckBox("Trim HSC Clock");
  chkBoxTrimHSC_->setObjectName("ChkBoxTrimHSC");
  chkBoxEnROP_ = new QCheckBox("Enable ROP");
  chkBoxEnROP_->setObjectName("ChkBoxEnROP");
  grid->addWidget(chkBoxBlkEr_, 2, 1);
  grid->addWidget(checkBoxOpt_, 3, 1);
  grid->addWidget(checkBoxOTP_, 4, 1);
  grid->addWidget(chkBoxTrimHSC_, 5, 0);
  grid->addWidget(chkBoxEnROP_, 5, 1);

  buttonOpt_ = new QPushButton("Set Option Byte");
  buttonOpt_->setObjectName("ButtonOpt");
  grid->addWidget(buttonOpt_, 6, 0, 1, 2);
  return group;
}

QWidget* TVexlonGDxPrg::buildSettingsGroup() {
  auto* group = new QGroupBox("烧写功能配置");
  group->setObjectName("GroupBoxProg");
  auto* box = new QVBoxLayout(group);
  box->setContentsMargins(4, 2, 4, 4);
  pageControlSet_ = new QTabWidget;
  pageControlSet_->setObjectName("PageControlSet");
  pageControlSet_->addTab(buildSerialPage(), "序列号设置");
  pageControlSet_->addTab(buildCountPage(), "数量设置和芯片检测");
  pageControlSet_->addTab(buildOutputPage(), "信号输出控制");
  // The index is stored as controls.settingsPage: serial numbers 0, count and chip detection 1,
  // output signals 2. Moving a page changes the meaning of that value. As with the main tabs,
  // changes made by controlsChanged are not written back.
  connect(pageControlSet_, &QTabWidget::currentChanged, this, [this](int index) {
    if (!syncing_ && index >= 0) console_.controls.settingsPage = index;
  });
  box->addWidget(pageControlSet_);
  return group;
}

// The fields limit only the length of what is typed; bindEdits stores the text as it stands and
// nothing is converted here.
QWidget* TVexlonGDxPrg::buildSerialPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(2);

  checkBoxSN_ = new QCheckBox("添加序列号功能");
  checkBoxSN_->setObjectName("CheckBoxSN");
  checkBoxSN_->setToolTip("序列号只存储于Flash区域！");
  grid->addWidget(checkBoxSN_, 0, 0, 1, 2);
  for (int i = 0; i < 4; ++i) {
    // Labels, object names and grid rows count from 1, the arrays from 0: SNEdit1 sits in grid row
    // 1 and is snEdit_[0], which goes with serialStartText[0].
    grid->addWidget(new QLabel(QString("序列号%1初值：").arg(i + 1)), i + 1, 0);
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("SNEdit%1").arg(i + 1));
    edit->setMaxLength(10);
    grid->addWidget(edit, i + 1, 1);
    snEdit_[static_cast<std::size_t>(i)] = edit;
  }
  gainEdit_ = new QLineEdit;
  gainEdit_->setObjectName("GainEdit");
  gainEdit_->setMaxLength(4);
  grid->addWidget(new QLabel("序列号增量："), 5, 0);
  grid->addWidget(gainEdit_, 5, 1);
  addrEdit_ = new QLineEdit;
  addrEdit_->setObjectName("AddrEdit");
  addrEdit_->setMaxLength(10);
  grid->addWidget(new QLabel("序列号地址："), 6, 0);
  grid->addWidget(addrEdit_, 6, 1);
  snOrderChk_ = new QCheckBox("大端模式(Big Endian)");
  snOrderChk_->setObjectName("SNOrderChk");
  chkBoxPCSN_ = new QCheckBox("允许联机序列号");
  chkBoxPCSN_->setObjectName("ChkBoxPCSN");
  chkBoxSNDP_ = new QCheckBox("序列号十进制显示");
  chkBoxSNDP_->setObjectName("ChkBoxSNDP");
  grid->addWidget(snOrderChk_, 7, 0, 1, 2);
  grid->addWidget(chkBoxPCSN_, 8, 0);
  grid->addWidget(chkBoxSNDP_, 8, 1);
  // Row 9 is empty and takes the spare height, which keeps the rows above it together at the top.
  // The other settings pages end the same way.
  grid->setRowStretch(9, 1);
  return page;
}

// Nothing on this page enables or disables a field by itself. Clicking the limit or detection box
// runs a handler of the logic, and controlsChanged then applies countLimitEnabled and
// settleEnabled to the fields.
QWidget* TVexlonGDxPrg::buildCountPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(4);

  checkBoxCtrl_ = new QCheckBox("限制烧写总数");
  checkBoxCtrl_->setObjectName("CheckBoxCtrl");
  grid->addWidget(checkBoxCtrl_, 0, 0, 1, 3);
  // The arguments are the range, the step and the greatest number of characters, so this field
  // moves by 100 and takes up to 8 characters.
  spinEditNum_ = new SpinField(vx::kCountLimitRange, 100, 8);
  spinEditNum_->setObjectName("SpinEditNum");
  grid->addWidget(new QLabel("最大烧写数量："), 1, 0);
  grid->addWidget(spinEditNum_, 1, 1, 1, 2);

  chkBoxAuto_ = new QCheckBox("自动芯片检测");
  chkBoxAuto_->setObjectName("ChkBoxAuto");
  grid->addWidget(chkBoxAuto_, 2, 0, 1, 3);
  spinEditIn_ = new SpinField(vx::kInsertSettleRange, 10, 0);
  spinEditIn_->setObjectName("SpinEditIn");
  grid->addWidget(new QLabel("芯片放入稳定时间(ms)： "), 3, 0);
  grid->addWidget(spinEditIn_, 3, 1, 1, 2);
  spinEditOut_ = new SpinField(vx::kRemoveSettleRange, 10, 0);
  spinEditOut_->setObjectName("SpinEditOut");
  grid->addWidget(new QLabel("芯片拿开稳定时间(ms)：  "), 4, 0);
  grid->addWidget(spinEditOut_, 4, 1, 1, 2);

  chkBoxRunSHT_ = new QCheckBox("Run and then Shut");
  chkBoxRunSHT_->setObjectName("ChkBoxRunSHT");
  spinEditRTM_ = new SpinField(vx::kRunShutRange, 10, 0);
  spinEditRTM_->setObjectName("SpinEditRTM");
  grid->addWidget(chkBoxRunSHT_, 5, 0);
  grid->addWidget(spinEditRTM_, 5, 1);
  grid->addWidget(new QLabel("ms"), 5, 2);
  grid->setRowStretch(6, 1);
  return page;
}

QWidget* TVexlonGDxPrg::buildOutputPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(4);

  chkBoxVDD_ = new QCheckBox("编程完成后关闭电源输出");
  chkBoxVDD_->setObjectName("ChkBoxVDD");
  checkBoxRun_ = new QCheckBox("编程完成后启动芯片");
  checkBoxRun_->setObjectName("CheckBoxRun");
  grid->addWidget(chkBoxVDD_, 0, 0, 1, 2);
  grid->addWidget(checkBoxRun_, 1, 0, 1, 2);
  spinEditVddTim_ = new SpinField(vx::kPowerOnDelayRange, 10, 8);
  spinEditVddTim_->setObjectName("SpinEditVddTim");
  grid->addWidget(new QLabel("上电稳定时间(ms)：     "), 2, 0);
  grid->addWidget(spinEditVddTim_, 2, 1);
  spinEditRstTim_ = new SpinField(vx::kPowerOffDelayRange, 10, 4);
  spinEditRstTim_->setObjectName("SpinEditRstTim");
  grid->addWidget(new QLabel("掉电稳定时间(ms)：     "), 3, 0);
  grid->addWidget(spinEditRstTim_, 3, 1);

  auto* rst = new QGroupBox("复位信号（RESET）");
  rst->setObjectName("RadioGrpRST");
  auto* rstColumn = new QVBoxLayout(rst);
  rstColumn->setContentsMargins(6, 2, 6, 2);
  rstGroup_ = new QButtonGroup(this);
  const char* modes[3] = {"输出常低电平", "关闭输出(高阻)", "输出复位后关闭"};
  // The ids 0, 1 and 2 are the values of controls.resetOutput: hold the line low, switch the
  // output off (high impedance), or give a reset and then switch it off. The order of the texts
  // has to stay in step with them.
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(modes[i]));
    radio->setObjectName(QString("RadioGrpRST%1").arg(i));
    rstGroup_->addButton(radio, i);
    rstColumn->addWidget(radio);
  }
  grid->addWidget(rst, 4, 0, 1, 2);
  grid->setRowStretch(5, 1);
  return page;
}

QWidget* TVexlonGDxPrg::buildCommGroup() {
  auto* group = new QGroupBox("通讯配置");
  group->setObjectName("GroupBoxComm");
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(6, 2, 6, 4);
  comboBoxCOM_ = new QComboBox;
  comboBoxCOM_->setObjectName("ComboBoxCOM");
  auto* fresh = new QPushButton("刷新列表");
  fresh->setObjectName("FreshBtn");
  auto* find = new QPushButton("连接设备");
  find->setObjectName("BitBtnFindDev");
  row->addWidget(comboBoxCOM_, 1);
  row->addWidget(fresh);
  row->addWidget(find);
  // The port is remembered by its text, not by its position, because controlsChanged may rebuild
  // the list and move it. activated leaves out changes made from code.
  connect(comboBoxCOM_, &QComboBox::activated, this, [this](int index) {
    console_.controls.portText = S(comboBoxCOM_->itemText(index));
  });
  connect(fresh, &QPushButton::clicked, this, [this] { run([this] { vx::RefreshPorts(console_); }); });
  connect(find, &QPushButton::clicked, this, [this] { run([this] { vx::FindProgrammers(console_); }); });
  return group;
}

QWidget* TVexlonGDxPrg::buildRightSide() {
  auto* side = new QWidget;
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);

  infoPanel_ = new QLabel;
  infoPanel_->setObjectName("InfoPanel");
  infoPanel_->setFrameShape(QFrame::Panel);
  infoPanel_->setFrameShadow(QFrame::Sunken);
  infoPanel_->setAlignment(Qt::AlignCenter);
  infoPanel_->setFixedHeight(28);
  column->addWidget(infoPanel_);

  infoMemo_ = new QPlainTextEdit;
  infoMemo_->setObjectName("InfoMemo");
  infoMemo_->setReadOnly(true);
  // With undo on, the memo would also record each appended line in its undo history, which would
  // grow with the log.
  infoMemo_->setUndoRedoEnabled(false);
  infoMemo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  infoMemo_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A dismissed menu returns null, which matches neither action, so nothing happens.
  connect(infoMemo_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    QAction* clear = menu.addAction("Clear Information");
    clear->setObjectName("ClearInformation1");
    QAction* copy = menu.addAction("Copy Information");
    copy->setObjectName("CopytoCli1");
    QAction* chosen = menu.exec(infoMemo_->viewport()->mapToGlobal(at));
    if (chosen == clear) ClearInformation1Click();
    if (chosen == copy) CopytoCli1Click();
  });
  column->addWidget(infoMemo_, 1);

  auto* channels = new QGridLayout;
  channels->setHorizontalSpacing(6);
  channels->setVerticalSpacing(4);
  // Slot i belongs to channel i + 1: Gauge1 is gauges_[0]. gaugeChanged makes the same shift.
  for (int i = 0; i < 4; ++i) {
    auto* button = new QPushButton(QString("设备%1").arg(i + 1));
    button->setObjectName(QString("SpdBtnDev%1").arg(i + 1));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedWidth(60);
    auto* bar = new QProgressBar;
    bar->setObjectName(QString("Gauge%1").arg(i + 1));
    bar->setTextVisible(true);
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedHeight(22);
    channels->addWidget(button, i, 0);
    channels->addWidget(bar, i, 1);
    devButtons_[static_cast<std::size_t>(i)] = button;
    gauges_[static_cast<std::size_t>(i)] = bar;
  }
  column->addLayout(channels);
  return side;
}

// Operator edits go into Console::controls at once; the click handlers of the logic
// run after the record holds the new state.
void TVexlonGDxPrg::bindEdits() {
  vx::Controls& c = console_.controls;
  // Ties a check box to its field of Controls by member pointer. A handler, where one is given, is
  // for fields on which other controls depend, and it goes through run() like any command. clicked
  // is used because it stays silent when controlsChanged sets the box.
  auto check = [this](QCheckBox* box, bool vx::Controls::*field, void (*handler)(vx::Console&)) {
    connect(box, &QCheckBox::clicked, this, [this, field, handler](bool on) {
      console_.controls.*field = on;
      if (handler) run([this, handler] { handler(console_); });
    });
  };
  check(chkBoxBlkEr_, &vx::Controls::stopWhenNotBlank, nullptr);
  check(checkBoxOpt_, &vx::Controls::programOptionBytesOn, nullptr);
  check(checkBoxOTP_, &vx::Controls::programOtpOn, nullptr);
  check(chkBoxTrimHSC_, &vx::Controls::trimHscClock, nullptr);
  check(chkBoxEnROP_, &vx::Controls::enableReadProtection, nullptr);
  check(checkBoxSN_, &vx::Controls::serialNumbersOn, &vx::UpdateSerialNumberControls);
  check(snOrderChk_, &vx::Controls::serialBigEndian, nullptr);
  check(chkBoxPCSN_, &vx::Controls::pcSerialNumbers, nullptr);
  check(chkBoxSNDP_, &vx::Controls::serialDecimal, &vx::ReshowSerialNumbers);
  check(checkBoxCtrl_, &vx::Controls::countLimited, &vx::UpdateCountLimitControls);
  check(chkBoxAuto_, &vx::Controls::chipDetectionOn, &vx::UpdateChipDetectionControls);
  check(chkBoxRunSHT_, &vx::Controls::runThenShut, nullptr);
  check(chkBoxVDD_, &vx::Controls::powerOffAfterProgramming, nullptr);
  check(checkBoxRun_, &vx::Controls::runAfterProgramming, nullptr);

  for (std::size_t i = 0; i < 4; ++i) {
    // textEdited reports typing only, so a refresh by controlsChanged does not write the same text
    // back.
    connect(snEdit_[i], &QLineEdit::textEdited, this,
            [this, i](const QString& text) { console_.controls.serialStartText[i] = S(text); });
  }
  connect(gainEdit_, &QLineEdit::textEdited, this,
          [this](const QString& t) { console_.controls.serialStepText = S(t); });
  connect(addrEdit_, &QLineEdit::textEdited, this,
          [this](const QString& t) { console_.controls.serialAddressText = S(t); });

  // Stores the field's text as text; no number is made of it here, so the record can hold whatever
  // SpinField reports while the operator is still typing.
  auto spin = [this](SpinField* field, std::string vx::Controls::*member) {
    connect(field, &SpinField::edited, this, [this, member](const QString& t) { console_.controls.*member = S(t); });
  };
  spin(spinEditNum_, &vx::Controls::countLimitText);
  spin(spinEditIn_, &vx::Controls::insertSettleMsText);
  spin(spinEditOut_, &vx::Controls::removeSettleMsText);
  spin(spinEditRTM_, &vx::Controls::runShutMsText);
  spin(spinEditVddTim_, &vx::Controls::powerOnDelayMsText);
  spin(spinEditRstTim_, &vx::Controls::powerOffDelayMsText);

  // The ids given when the radio buttons were built go into the record unchanged, here and for the
  // reset output below.
  connect(voltGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { console_.controls.interfaceVoltage = id; });
  connect(rstGroup_, &QButtonGroup::idClicked, this, [this](int id) { console_.controls.resetOutput = id; });

  connect(devButton_, &QPushButton::clicked, this, [this] { run([this] { vx::ChooseChip(console_); }); });
  connect(buttonOpt_, &QPushButton::clicked, this,
          [this] { run([this] { vx::OpenOptionByteWizard(console_); }); });
  (void)c;
}

// ---------------------------------------------------------------------------
// Running handlers

void TVexlonGDxPrg::run(const std::function<void()>& handler) {
  // Operator commands pass through here because an exception must not travel out of a slot into
  // Qt's event loop. The message ends up in an error box. Nothing is rolled back: whatever the
  // handler had changed before it threw stays changed. An exception of any other type than the two
  // caught here is passed on.
  try {
    handler();
  } catch (const vx::ConversionError& e) {
    errorBox(e.what());
  } catch (const std::exception& e) {
    errorBox(e.what());
  }
}

void TVexlonGDxPrg::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Show events also come when the window is restored, but start-up belongs to the first one only.
  if (shown_) return;
  shown_ = true;
  // Set before StartUp, so that what the logic reports during the start already reaches this
  // window.
  console_.view = this;
  run([this] { vx::StartUp(console_, S(workDir_)); });
  if (!startupProject_.isEmpty()) {
    // After the search, once the window is on the screen: the load shows its box.
    const std::string path = S(startupProject_);
    // A timer of 0 ms waits until control is back in the event loop. The path is captured by
    // value, as this function has returned by then.
    QTimer::singleShot(0, this, [this, path] { run([this, path] { vx::LoadProject(console_, path); }); });
  }
}

void TVexlonGDxPrg::closeEvent(QCloseEvent* event) {
  // A window can receive more than one close event; the flag keeps ShutDown to a single run. It is
  // set before the call, so a close that arrives while ShutDown is still working does not start it
  // again.
  if (!closed_) {
    closed_ = true;
    flushLog();
    run([this] { vx::ShutDown(console_); });
  }
  // The window closes even if ShutDown threw: run() has shown the error by then and returned
  // normally.
  event->accept();
}

// Installed on the application, so it sees the events of all widgets and has to pick out its own.
// It turns Space and Enter into calls of vx::HandleKey. Each path returns false, so keys are
// observed here and not swallowed.
bool TVexlonGDxPrg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    // Events are told apart by address, and a later event may be created at the same address as an
    // earlier one. Forgetting the mark on release keeps the next key press from being taken for
    // the old one.
    lastKeyEvent_ = nullptr;
    return false;
  }
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // A dialog is a window of its own, so keys typed there do not start commands here.
  if (widget->window() != this) return false;
  // A key that a control ignores travels on to its parents; it counts once.
  if (event == lastKeyEvent_ && lastKeyWidget_ && widget != lastKeyWidget_ && widget->isAncestorOf(lastKeyWidget_)) {
    // Moves the mark up to the parent, so that the next step up is recognised too. Example: a key
    // ignored by a line edit goes to its page and then to the widgets around it; it is handled at
    // the line edit, and each later stop finds an ancestor of the one before.
    lastKeyWidget_ = widget;
    return false;
  }
  lastKeyEvent_ = event;
  lastKeyWidget_ = widget;
  auto* key = static_cast<QKeyEvent*>(event);
  char ch = 0;
  if (key->key() == Qt::Key_Space) ch = ' ';
  // Return and the keypad's Enter count alike. With Ctrl held neither is passed on, whereas Space
  // is passed on with any modifier.
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ControlModifier))
    ch = '\r';
  if (ch != 0) run([this, ch] { vx::HandleKey(console_, ch); });
  return false;  // the focused control receives the key as well
}

// ---------------------------------------------------------------------------
// The view

void TVexlonGDxPrg::logAppended(const std::string& line) {
  pendingLog_.append(Q(line));
  // The timer is started only when idle. Restarting it on each line would put the output off for
  // as long as lines keep coming in quick succession.
  if (!logTimer_->isActive()) logTimer_->start();
}

// Besides the timer, closeEvent and the copy command call this directly; stopping the timer first
// spares a second, empty round.
void TVexlonGDxPrg::flushLog() {
  logTimer_->stop();
  if (pendingLog_.isEmpty()) return;
  // appendPlainText starts a new paragraph by itself, so line breaks are put between the lines
  // only and none at the end, which would show as an empty line.
  const QString text = pendingLog_.join(QChar('\n'));
  pendingLog_.clear();
  infoMemo_->appendPlainText(text);
}

void TVexlonGDxPrg::logCleared() {
  // Lines still waiting are dropped along with the shown ones; otherwise the timer would write
  // them into the memo after it had been cleared.
  pendingLog_.clear();
  logTimer_->stop();
  infoMemo_->clear();
}

// Clears the console's log and does not touch the memo, which is emptied in logCleared().
void TVexlonGDxPrg::ClearInformation1Click() { console_.clearLog(); }

void TVexlonGDxPrg::CopytoCli1Click() {
  // Brings the memo up to date first, so the lines still waiting are in it before the selection is
  // read.
  flushLog();
  // Only the selection is copied; with nothing selected the clipboard keeps its text.
  const QString selected = infoMemo_->textCursor().selectedText();
  if (selected.isEmpty()) return;
  infoMemo_->copy();
}

// Shows the gauge of one channel, counted from 1; other numbers are ignored. Only what differs is
// set, since progress reports can come often.
void TVexlonGDxPrg::gaugeChanged(int channel) {
  if (channel < 1 || channel > 4) return;
  const auto i = static_cast<std::size_t>(channel - 1);
  const vx::Gauge& g = console_.channel(channel).gauge;
  QProgressBar* bar = gauges_[i];
  // Qt draws a bar with the range 0 to 0 as a moving busy sign, so a maximum of 0 or less is
  // replaced by 1 and the bar stays at rest.
  const int maximum = g.maximum > 0 ? g.maximum : 1;
  // The range has to be set before the value, because QProgressBar ignores a value outside its
  // range: going from a maximum of 1 to 200 with progress at 50, the 50 would be lost if it came
  // first.
  if (bar->maximum() != maximum) bar->setRange(0, maximum);
  if (bar->value() != g.progress) bar->setValue(g.progress);
  if (bar->isEnabled() != g.enabled) bar->setEnabled(g.enabled);
  const int color = g.color == vx::GaugeColor::Red ? 1 : 0;
  // Setting a style sheet makes Qt work out the widget's style anew, so the last colour is
  // remembered and the sheet is set only when it changes.
  if (gaugeColors_[i] != color) {
    gaugeColors_[i] = color;
    bar->setStyleSheet(color ? "QProgressBar::chunk { background-color: #FF0000; }"
                             : "QProgressBar::chunk { background-color: #0000FF; }");
  }
}

// Copies the whole controls record into the widgets, whatever part of it has changed. It writes
// nothing back, so a text or state that exists only in a widget and not in the record is
// overwritten here.
void TVexlonGDxPrg::controlsChanged() {
  // Stays set for the whole copy, because hiding a tab or changing the page sends currentChanged.
  // It is cleared on the last line, so a return added in between would leave the tab handlers
  // switched off.
  syncing_ = true;
  const vx::Controls& c = console_.controls;

  SetText(mcuNameEdit_, c.chipNameText);
  SetText(productEdit_, c.productNameText);
  SetText(lbFlashSize_, c.flashSizeText);
  SetText(lbEEPSize_, c.otpSizeText);
  // An id without a button gives null, and the selection then stays as it was. The reset output
  // below is treated the same way.
  if (QAbstractButton* volt = voltGroup_->button(c.interfaceVoltage)) volt->setChecked(true);
  radioGpVolt_->setEnabled(c.interfaceVoltageEnabled);
  SetChecked(chkBoxBlkEr_, c.stopWhenNotBlank);
  SetChecked(checkBoxOpt_, c.programOptionBytesOn);
  checkBoxOpt_->setVisible(c.programOptionBytesVisible);
  SetChecked(checkBoxOTP_, c.programOtpOn);
  checkBoxOTP_->setVisible(c.programOtpVisible);
  SetChecked(chkBoxTrimHSC_, c.trimHscClock);
  chkBoxTrimHSC_->setVisible(c.trimHscClockVisible);
  SetChecked(chkBoxEnROP_, c.enableReadProtection);
  chkBoxEnROP_->setVisible(c.enableReadProtectionVisible);
  buttonOpt_->setVisible(c.optionByteButtonVisible);

  SetChecked(checkBoxSN_, c.serialNumbersOn);
  for (std::size_t i = 0; i < 4; ++i) {
    SetText(snEdit_[i], c.serialStartText[i]);
    snEdit_[i]->setEnabled(c.serialControlsEnabled);
  }
  SetText(gainEdit_, c.serialStepText);
  SetText(addrEdit_, c.serialAddressText);
  SetChecked(snOrderChk_, c.serialBigEndian);
  SetChecked(chkBoxPCSN_, c.pcSerialNumbers);
  SetChecked(chkBoxSNDP_, c.serialDecimal);
  // The box for decimal display is not in the list: it stays usable while the other serial number
  // controls are disabled. The list type is spelled out because the widgets are of different
  // classes.
  for (QWidget* w : std::initializer_list<QWidget*>{gainEdit_, addrEdit_, snOrderChk_, chkBoxPCSN_})
    w->setEnabled(c.serialControlsEnabled);

  SetChecked(checkBoxCtrl_, c.countLimited);
  spinEditNum_->setFieldText(Q(c.countLimitText));
  spinEditNum_->setEnabled(c.countLimitEnabled);
  SetChecked(chkBoxAuto_, c.chipDetectionOn);
  spinEditIn_->setFieldText(Q(c.insertSettleMsText));
  spinEditOut_->setFieldText(Q(c.removeSettleMsText));
  spinEditIn_->setEnabled(c.settleEnabled);
  spinEditOut_->setEnabled(c.settleEnabled);
  SetChecked(chkBoxRunSHT_, c.runThenShut);
  spinEditRTM_->setFieldText(Q(c.runShutMsText));

  SetChecked(chkBoxVDD_, c.powerOffAfterProgramming);
  SetChecked(checkBoxRun_, c.runAfterProgramming);
  spinEditVddTim_->setFieldText(Q(c.powerOnDelayMsText));
  spinEditRstTim_->setFieldText(Q(c.powerOffDelayMsText));
  if (QAbstractButton* rst = rstGroup_->button(c.resetOutput)) rst->setChecked(true);

  // The port list, in the order the logic keeps it (sorted).
  QStringList items;
  for (const std::string& item : c.portItems) items.append(Q(item));
  // The shown list is compared as a whole, order included, and rebuilt only when it differs.
  QStringList shown;
  for (int i = 0; i < comboBoxCOM_->count(); ++i) shown.append(comboBoxCOM_->itemText(i));
  if (shown != items) {
    comboBoxCOM_->clear();
    comboBoxCOM_->addItems(items);
  }
  // portText may name a port that is not in the list. With the entries COM3 and COM5 and the text
  // COM7 the index is -1: no entry is selected and COM7 appears as the placeholder. The index is
  // set in every case, since filling an empty box makes Qt select the first entry.
  const int current = items.indexOf(Q(c.portText));
  comboBoxCOM_->setPlaceholderText(current < 0 ? Q(c.portText) : QString());
  comboBoxCOM_->setCurrentIndex(current);

  for (std::size_t i = 0; i < 4; ++i) devButtons_[i]->setEnabled(c.channelButtonEnabled[i]);
  SetText(infoPanel_, c.deviceIdentity);
  for (std::size_t i = 0; i < 4; ++i) SetText(statusPanels_[i], c.statusPanel[i]);

  // Comes before the page is chosen below, so the OTP tab is already visible when it is to be
  // opened.
  viewPageCtrl_->setTabVisible(2, c.otpPageVisible);
  for (QAction* a : otpActions_)
    if (a) a->setVisible(c.otpMenusVisible);
  const int page = static_cast<int>(c.page);
  // When the record asks for the OTP page while that page is hidden, the request is passed over
  // and the window stays on its current tab.
  if (page != 2 || c.otpPageVisible) viewPageCtrl_->setCurrentIndex(page);
  pageControlSet_->setCurrentIndex(c.settingsPage);
  syncing_ = false;
}

// The start address is read from console_.chip at this moment, so the chip has to be set before
// the logic reports the rebuilt view.
void TVexlonGDxPrg::flashViewRebuilt(uint32_t first, uint32_t last) {
  flashModel_->showFlash(first, last, console_.chip.flashStart);
}

void TVexlonGDxPrg::flashViewCleared() { flashModel_->clear(); }

void TVexlonGDxPrg::flashRowsRefreshed(uint32_t offset) { flashModel_->refreshRows(offset); }

void TVexlonGDxPrg::otpViewRebuilt(uint32_t base, uint32_t rows) { otpModel_->showOtp(base, rows); }

void TVexlonGDxPrg::focusToolbar() { panelBtns_->setFocus(Qt::OtherFocusReason); }

void TVexlonGDxPrg::beep() { QApplication::beep(); }

void TVexlonGDxPrg::informationBox(const std::string& text) {
  // boxHook, when set, takes the text in place of the box, so nothing waits for a click. errorBox
  // and messageBox do the same, each with its own word for the kind.
  if (boxHook) return boxHook("information", Q(text));
  QMessageBox box(QMessageBox::Information, "Information", Q(text), QMessageBox::Ok, this);
  box.exec();
}

void TVexlonGDxPrg::errorBox(const std::string& text) {
  if (boxHook) return boxHook("error", Q(text));
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kAppTitle), Q(text), QMessageBox::Ok, this);
  box.exec();
}

void TVexlonGDxPrg::messageBox(const std::string& text) {
  if (boxHook) return boxHook("message", Q(text));
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kAppTitle), Q(text), QMessageBox::Ok, this);
  box.exec();
}

// Asks whether to go on after a difference. compareHook, when set, gives the answer without a
// dialog.
vx::CompareAnswer TVexlonGDxPrg::compareDialog(const std::string& text) {
  if (compareHook) return compareHook(Q(text));
  QMessageBox box(QMessageBox::Critical, "Error", Q(text), QMessageBox::Yes | QMessageBox::Abort, this);
  box.setDefaultButton(QMessageBox::Yes);
  // Anything other than Yes counts as Abort, which covers closing the box without pressing a
  // button.
  return box.exec() == QMessageBox::Yes ? vx::CompareAnswer::Yes : vx::CompareAnswer::Abort;
}

// Runs one file dialog, with title, filters and mode taken from the set for the requested kind.
// The result is nullopt when the operator cancels; otherwise it holds the path and the number of
// the filter, counted from 1.
std::optional<vx::FileChoice> TVexlonGDxPrg::chooseFile(vx::FileDialog dialog) {
  if (fileHook) return fileHook(dialog);
  const FileFilterSet set = FileFiltersFor(dialog);
  QFileDialog box(this, set.title);
  box.setOption(QFileDialog::DontUseNativeDialog);
  box.setOption(QFileDialog::HideNameFilterDetails);
  box.setAcceptMode(set.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving may name a file that does not exist yet; opening requires one that does.
  box.setFileMode(set.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!set.defaultSuffix.isEmpty()) box.setDefaultSuffix(set.defaultSuffix);
  // Each dialog starts here; the folder picked last time is not stored by this function.
  box.setDirectory(workDir_);
  box.setNameFilters(set.qtFilters());
  // preselected counts from 1 and the list from 0, so 2 selects the item at index 1. value() gives
  // an empty string for an index outside the list instead of failing.
  box.selectNameFilter(set.qtFilters().value(set.preselected - 1));
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
  vx::FileChoice choice;
  choice.path = S(box.selectedFiles().first());
  choice.filterIndex = set.indexOf(box.selectedNameFilter());
  // A number below 1 is no valid filter, so the preselected one is handed on in its place.
  if (choice.filterIndex < 1) choice.filterIndex = set.preselected;
  return choice;
}

std::optional<std::string> TVexlonGDxPrg::binOffsetDialog(const std::string& shown) {
  return ofsForm_->ask(shown);
}

vx::ConsoleView::ReadAddressAnswer TVexlonGDxPrg::readAddressDialog(const std::string& addressText, int length) {
  // Lives for this call only; the answer is returned by value and does not depend on the form
  // afterwards.
  TSetAddressForm form(console_, this);
  return form.ask(addressText, length);
}

void TVexlonGDxPrg::chipDialog() {
  // The result of exec() is not looked at: the form passes the operator's actions to its model as
  // they happen, and the model holds the console.
  chipForm_->exec();
}

void TVexlonGDxPrg::optionByteWizard() {
  // The same form is shown each time; its showEvent calls the model's Open, so an opening does not
  // simply go on from the last display.
  optForm_->exec();
}

void TVexlonGDxPrg::aboutBox() {
  aboutForm_->exec();
}
