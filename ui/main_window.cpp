#include "ui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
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
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <map>

#include "chips/catalogue.h"
#include "chips/optionbytes.h"
#include "core/console.h"
#include "core/intconv.h"
#include "core/settings.h"
#include "engine/commands.h"
#include "engine/events.h"
#include "engine/ng_alarm.h"
#include "engine/startup.h"
#include "files/datafiles.h"
#include "files/image.h"
#include "files/project.h"
#include "link/discovery.h"
#include "ui/about_dialog.h"
#include "ui/app_title.h"
#include "ui/chip_dialog.h"
#include "ui/file_filters.h"
#include "ui/gauge_bar.h"
#include "ui/hex_model.h"
#include "ui/offset_dialog.h"
#include "ui/option_byte_dialog.h"
#include "ui/read_address_dialog.h"
#include "ui/spin_field.h"
#include "ui/window_language.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The fixed-pitch face the package depends on (fonts-dejavu-core), the same on every
// station: "monospace" is whatever the station has, Noto Sans Mono where that is
// installed, which fontconfig does not mark fixed-pitch.
QFont FixedPitchFont(qreal pointSize) {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSizeF(pointSize);
  return font;
}

void SetText(QLineEdit* edit, const std::string& text) {
  const QString q = Q(text);
  if (edit->text() != q) edit->setText(q);
}

void SetText(QLabel* label, const std::string& text) {
  const QString q = Q(text);
  if (label->text() != q) label->setText(q);
}

void SetChecked(QCheckBox* box, bool on) {
  if (box->isChecked() != on) box->setChecked(on);
}

// The status bar's panels: file checksum, chip checksum, loaded file, online counter.
constexpr std::array<int, 4> kStatusPanelWidths = {130, 130, 300, 120};

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kGreen(0x00, 0x80, 0x00);

}  // namespace

MainWindow::MainWindow(vx::Console& console, QWidget* parent)
    : QMainWindow(parent),
      console_(console),
      workDir_(QDir::currentPath()),
      translationsDir_(WindowTranslationsDir()) {
  setObjectName("mainWindow");
  setWindowTitle(QString::fromUtf8(kMainCaption));
  // Resizable, so that it fits a small or highly scaled screen.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

  flashModel_ = new HexModel(console_, HexModel::Image::MainFlash, kNavy, this);
  otpModel_ = new HexModel(console_, HexModel::Image::Otp, kGreen, this);

  logTimer_ = new QTimer(this);
  logTimer_->setSingleShot(true);
  logTimer_->setInterval(25);
  connect(logTimer_, &QTimer::timeout, this, &MainWindow::flushLog);

  buildMenus();

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  toolbar_ = new QWidget(central);
  toolbar_->setObjectName("toolbar");
  toolbar_->setFixedHeight(41);
  toolbar_->setFocusPolicy(Qt::StrongFocus);
  buildToolbar(toolbar_);
  column->addWidget(toolbar_);

  pages_ = new QTabWidget(central);
  pages_->setObjectName("pages");
  chipPage_ = buildChipPage();
  chipPage_->setObjectName("chipPage");
  pages_->addTab(chipPage_, QString());

  flashPage_ = new QWidget;
  flashPage_->setObjectName("flashPage");
  auto* flashLayout = new QVBoxLayout(flashPage_);
  flashLayout->setContentsMargins(2, 2, 2, 2);
  flashView_ = buildHexView(flashModel_, 70, "flashView");
  flashLayout->addWidget(flashView_);
  pages_->addTab(flashPage_, QString());

  otpPage_ = new QWidget;
  otpPage_->setObjectName("otpPage");
  auto* otpLayout = new QVBoxLayout(otpPage_);
  otpLayout->setContentsMargins(2, 2, 2, 2);
  otpView_ = buildHexView(otpModel_, 73, "otpView");
  otpView_->setContextMenuPolicy(Qt::CustomContextMenu);
  otpViewMenu_ = new QMenu(this);
  otpViewMenu_->setObjectName("otpViewMenu");
  QAction* loadOtp = captions_.text(otpViewMenu_->addAction(QString()), QT_TR_NOOP("Load File"));
  loadOtp->setObjectName("otpViewLoadFile");
  connect(loadOtp, &QAction::triggered, this, [this] { run([this] { vx::OpenOtpFile(console_); }); });
  connect(otpView_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { otpViewMenu_->exec(otpView_->viewport()->mapToGlobal(at)); });
  otpLayout->addWidget(otpView_);
  pages_->addTab(otpPage_, QString());
  const std::array<const char*, 3> pageCaptions = {QT_TR_NOOP("Chip Setting"), QT_TR_NOOP("Main Flash"),
                                                   QT_TR_NOOP("OTP Data")};
  for (int i = 0; i < 3; ++i)
    captions_.add(pageCaptions[static_cast<std::size_t>(i)],
                  [this, i](const QString& t) { pages_->setTabText(i, t); });
  pages_->setTabVisible(2, false);
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (syncing_ || index < 0) return;
    console_.controls.page = static_cast<vx::Page>(index);
  });
  column->addWidget(pages_, 1);
  scroller_ = new QScrollArea(this);
  scroller_->setObjectName("scroller");
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setWidget(central);
  setCentralWidget(scroller_);

  // Status bar: file checksum, chip checksum, loaded file, online counter.
  auto* status = new QStatusBar(this);
  status->setObjectName("statusBar");
  status->setSizeGripEnabled(false);
  for (int i = 0; i < 4; ++i) {
    auto* panel = new QLabel(status);
    panel->setObjectName(QString("statusPanel%1").arg(i));
    panel->setFixedWidth(kStatusPanelWidths[static_cast<std::size_t>(i)]);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    status->addWidget(panel);
    statusPanels_[static_cast<std::size_t>(i)] = panel;
  }
  recordIdentity_ = new QLabel(status);
  recordIdentity_->setObjectName("recordIdentity");
  status->addPermanentWidget(recordIdentity_);
  setStatusBar(status);

  bindEdits();
  controlsChanged();
  for (int n = 1; n <= 4; ++n) gaugeChanged(n);
  // Column widths and headings belong to the grids from the start; both show the
  // heading row only.
  flashModel_->clear();
  otpModel_->clear();

  fitToScreen();

  // The dialogs live as long as the window, so each keeps its state between openings
  // (the read-address dialog alone is made anew each time).
  aboutDialog_ = new AboutDialog(console_, this);
  chipDialog_ = new ChipDialog(console_, this);
  optionByteDialog_ = new OptionByteDialog(console_, this);
  offsetDialog_ = new OffsetDialog(console_, this);

  // The window previews every key press before the focused control.
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  if (console_.view == this) console_.view = nullptr;
}

// ---------------------------------------------------------------------------
// Building

void MainWindow::buildMenus() {
  struct Item {
    const char* menu;  // nullptr: a top-level item; the menu's source text
    const char* text;
    const char* name;
    QKeySequence keys;
    std::function<void()> handler;
    bool separatorAfter;
  };
  vx::Console& c = console_;
  const char* const file = QT_TR_NOOP("&File");
  const char* const command = QT_TR_NOOP("&Command");
  const char* const help = QT_TR_NOOP("&Help");
  const std::vector<Item> items = {
      {file, QT_TR_NOOP("&Load Object File"), "loadObjectFile", QKeySequence(Qt::Key_F3),
       [&c] { vx::OpenObjectFile(c); }, false},
      {file, QT_TR_NOOP("Load Option Byte File"),
       "loadOptionByteFile",
       {},
       [&c] { vx::OpenOptionByteFile(c); },
       false},
      {file, QT_TR_NOOP("Load OTP Data File"), "loadOtpFile", {}, [&c] { vx::OpenOtpFile(c); }, true},
      {file, QT_TR_NOOP("&Save Memory to File"), "saveMemory", QKeySequence(Qt::Key_F2), [&c] { vx::SaveMemoryAs(c); },
       false},
      {file, QT_TR_NOOP("Save Option Byte to File"), "saveOptionBytes", {}, [&c] { vx::SaveOptionBytesAs(c); }, false},
      {file, QT_TR_NOOP("Save OTP Data to File"), "saveOtpData", {}, [&c] { vx::SaveOtpDataAs(c); }, true},
      {file, QT_TR_NOOP("Show &Option Byte"), "showOptionBytes", QKeySequence(Qt::CTRL | Qt::Key_S),
       [&c] { vx::RunShowOptionBytes(c); }, true},
      {file, QT_TR_NOOP("Save to Project File"), "saveProject", QKeySequence(Qt::CTRL | Qt::Key_F2),
       [&c] { vx::SaveProjectAs(c); }, false},
      {file, QT_TR_NOOP("Load From Project File"), "loadProject", QKeySequence(Qt::CTRL | Qt::Key_F3),
       [&c] { vx::OpenProject(c); }, true},
      {file, QT_TR_NOOP("E&xit"), "exit", QKeySequence(Qt::CTRL | Qt::Key_X), [this] { exitApplication(); }, false},
      {command, QT_TR_NOOP("&Download"), "download", QKeySequence(Qt::Key_F4), [&c] { vx::RunDownload(c); }, true},
      {command, QT_TR_NOOP("&Auto Program"), "autoProgram", QKeySequence(Qt::Key_F5), [&c] { vx::RunAuto(c); }, true},
      {command, QT_TR_NOOP("&Blank Check"), "blankCheck", QKeySequence(Qt::Key_F7), [&c] { vx::RunBlankCheck(c); },
       false},
      {command, QT_TR_NOOP("&Erase Chip"), "eraseChip", QKeySequence(Qt::Key_F8), [&c] { vx::RunErase(c); }, false},
      {command, QT_TR_NOOP("&Programming"), "program", QKeySequence(Qt::Key_F9), [&c] { vx::RunProgram(c); }, false},
      {command, QT_TR_NOOP("&Verification"), "verify", QKeySequence(Qt::Key_F10), [&c] { vx::RunVerify(c); }, true},
      {command, QT_TR_NOOP("Read  Option Byte"), "readOptionBytes", QKeySequence(Qt::CTRL | Qt::Key_O),
       [&c] { vx::RunReadOptionBytes(c); }, false},
      {command, QT_TR_NOOP("Write &Option Byte"), "writeOptionBytes", QKeySequence(Qt::Key_F11),
       [&c] { vx::RunWriteOptionBytes(c); }, false},
      {command, QT_TR_NOOP("Write OTP Memory"), "writeOtp", {}, [&c] { vx::RunWriteOtp(c); }, true},
      {command, QT_TR_NOOP("&Read Chip ID"), "readChipId", QKeySequence(Qt::CTRL | Qt::Key_I),
       [&c] { vx::RunReadChipId(c); }, false},
      {command, QT_TR_NOOP("Read Chip Memory"), "readChipMemory", QKeySequence(Qt::Key_F12),
       [&c] { vx::RunReadChipMemory(c); }, false},
      {command, QT_TR_NOOP("Read OTP Memory"), "readOtp", {}, [&c] { vx::RunReadOtp(c); }, false},
      {nullptr, QT_TR_NOOP("Read Address"), "readAddress", {}, [&c] { vx::RunReadAddress(c); }, false},
      {help, QT_TR_NOOP("About"), "about", QKeySequence(Qt::Key_F1), [this] { aboutBox(); }, false},
  };

  std::map<QString, QMenu*> menus;
  for (const Item& item : items) {
    auto* action = captions_.text(new QAction(this), item.text);
    action->setObjectName(item.name);
    if (!item.keys.isEmpty()) action->setShortcut(item.keys);
    // The short-cuts work wherever the focus stands in the window.
    action->setShortcutContext(Qt::WindowShortcut);
    auto handler = item.handler;
    connect(action, &QAction::triggered, this, [this, handler] { run(handler); });
    if (item.menu == nullptr) {
      menuBar()->addAction(action);
      addAction(action);
      continue;
    }
    QMenu*& menu = menus[item.menu];
    if (!menu) {
      menu = captions_.title(menuBar()->addMenu(QString()), item.menu);
      menu->setObjectName(QString(item.menu).remove('&').toLower() + "Menu");
    }
    menu->addAction(action);
    if (item.separatorAfter) menu->addSeparator();
    const QString name = item.name;
    if (name == "readOtp") otpActions_[0] = action;
    if (name == "writeOtp") otpActions_[1] = action;
    if (name == "saveOtpData") otpActions_[2] = action;
    if (name == "loadOtpFile") otpActions_[3] = action;
  }
  // The language of the window and of the log from the next line on. Each language is
  // named in the window's language, so that no Chinese is left in the English window.
  languageMenu_ = captions_.title(menuBar()->addMenu(QString()), QT_TR_NOOP("&Language"));
  languageMenu_->setObjectName("languageMenu");
  auto* languages = new QActionGroup(this);
  const std::array<std::tuple<vx::Language, const char*, const char*>, 2> choices = {{
      {vx::Language::Chinese, "chineseLanguage", QT_TR_NOOP("中文")},
      {vx::Language::English, "englishLanguage", QT_TR_NOOP("English")},
  }};
  for (const auto& [language, name, caption] : choices) {
    QAction* choice = captions_.text(languageMenu_->addAction(QString()), caption);
    choice->setObjectName(name);
    choice->setCheckable(true);
    languages->addAction(choice);
    connect(choice, &QAction::triggered, this, [this, language] {
      if (const QString why = chooseLanguage(language); !why.isEmpty()) errorBox(S(why));
    });
    languageActions_[static_cast<std::size_t>(language)] = choice;
  }
  showLanguage();

  // The Help menu stands after the top-level "Read Address" item.
  if (QMenu* helpMenu = menus[help]) {
    menuBar()->removeAction(helpMenu->menuAction());
    menuBar()->addMenu(helpMenu);
  }
}

void MainWindow::buildToolbar(QWidget* panel) {
  struct Button {
    const char* name;
    const char* caption;
    const char* hint;  // nullptr: none
    std::function<void()> handler;
  };
  vx::Console& c = console_;
  const std::vector<Button> buttons = {
      {"exitButton", QT_TR_NOOP("退出"), QT_TR_NOOP("Exit Application"), [this] { exitApplication(); }},
      {"loadButton", QT_TR_NOOP("&加载数据"), QT_TR_NOOP("Load Object File"), [&c] { vx::OpenObjectFile(c); }},
      {"loadMoreButton", QT_TR_NOOP("加载更多数据"), nullptr, [&c] { vx::AddObjectFile(c); }},
      {"downloadButton", QT_TR_NOOP("下载"), QT_TR_NOOP("下载目标程序到编程器的FLASH中"), [&c] { vx::RunDownload(c); }},
      {"autoButton", QT_TR_NOOP("自动"), QT_TR_NOOP("编程、校验并写入Option Bytes"), [&c] { vx::RunAuto(c); }},
      {"blankCheckButton", QT_TR_NOOP("查空"), QT_TR_NOOP("目标MCU Flash查空"), [&c] { vx::RunBlankCheck(c); }},
      {"eraseButton", QT_TR_NOOP("擦除"), QT_TR_NOOP("在线擦除目标MCU Flash"), [&c] { vx::RunErase(c); }},
      {"programButton", QT_TR_NOOP("编程"), QT_TR_NOOP("将目标代码写入到MCU的Flash中"), [&c] { vx::RunProgram(c); }},
      {"verifyButton", QT_TR_NOOP("校验"), QT_TR_NOOP("编程数据的校验"), [&c] { vx::RunVerify(c); }},
      {"writeOptionBytesButton", QT_TR_NOOP("写Option Byte"), QT_TR_NOOP("Option Bytes的写入"),
       [&c] { vx::RunWriteOptionBytes(c); }},
      {"openProjectButton", QT_TR_NOOP("打开工程"), QT_TR_NOOP("加载工程文件"), [&c] { vx::OpenProject(c); }},
  };
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(2);
  for (const Button& b : buttons) {
    auto* button = new QToolButton(panel);
    button->setObjectName(b.name);
    captions_.text(button, b.caption);
    if (b.hint) captions_.toolTip(button, b.hint);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Tool buttons never take the focus, so a space typed elsewhere is not a click.
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumHeight(36);
    auto handler = b.handler;
    connect(button, &QToolButton::clicked, this, [this, handler] { run(handler); });
    row->addWidget(button);
    if (QString(b.name) == "autoButton") {
      // The main action stands out: bold, white on dark blue (contrast 6.8:1).
      QFont bold = button->font();
      bold.setBold(true);
      button->setFont(bold);
      QPalette colours = button->palette();
      colours.setColor(QPalette::Button, QColor(0x1E, 0x5A, 0xA8));
      colours.setColor(QPalette::ButtonText, Qt::white);
      button->setPalette(colours);
      button->setAutoFillBackground(true);
      button->setMinimumWidth(72);
    }
    if (QString(b.name) == "openProjectButton") {
      openProjectButton_ = button;
      button->setVisible(false);
    }
  }
  row->addStretch(1);
}

QTableView* MainWindow::buildHexView(HexModel* model, int addressWidth, const char* name) {
  auto* view = new QTableView;
  view->setObjectName(name);
  view->setModel(model);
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
  view->setFont(FixedPitchFont(8));
  view->setTextElideMode(Qt::ElideNone);
  return view;
}

QWidget* MainWindow::buildChipPage() {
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

QWidget* MainWindow::buildChipGroup() {
  auto* group = captions_.title(new QGroupBox, QT_TR_NOOP("芯片设置"));
  group->setObjectName("chipGroup");
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);

  chipNameEdit_ = new QLineEdit;
  chipNameEdit_->setObjectName("chipNameEdit");
  chipNameEdit_->setReadOnly(true);
  chipButton_ = new QPushButton("...");
  chipButton_->setObjectName("chipButton");
  chipButton_->setFixedWidth(30);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(2);
  nameRow->addWidget(chipNameEdit_, 1);
  nameRow->addWidget(chipButton_);
  grid->addLayout(nameRow, 0, 0, 1, 2);

  flashSizeLabel_ = new QLabel;
  flashSizeLabel_->setObjectName("flashSizeLabel");
  otpSizeLabel_ = new QLabel;
  otpSizeLabel_->setObjectName("otpSizeLabel");
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(captions_.text(new QLabel, QT_TR_NOOP("Flash:")));
  sizeRow->addWidget(flashSizeLabel_, 1);
  sizeRow->addWidget(captions_.text(new QLabel, QT_TR_NOOP("OTP:")));
  sizeRow->addWidget(otpSizeLabel_, 1);
  grid->addLayout(sizeRow, 1, 0, 1, 2);

  productNameEdit_ = new QLineEdit(group);  // hidden; owned by the group
  productNameEdit_->setObjectName("productNameEdit");
  productNameEdit_->setReadOnly(true);
  productNameEdit_->setVisible(false);

  voltageBox_ = captions_.title(new QGroupBox, QT_TR_NOOP(" 接口电平 "));
  voltageBox_->setObjectName("voltageBox");
  voltageButtons_ = new QButtonGroup(this);
  auto* voltRow = new QHBoxLayout(voltageBox_);
  voltRow->setContentsMargins(6, 0, 6, 0);
  const char* volts[2] = {"3.3V", "5.0V"};
  for (int i = 0; i < 2; ++i) {
    auto* radio = new QRadioButton(volts[i]);
    radio->setObjectName(QString("voltage%1").arg(i));
    voltageButtons_->addButton(radio, i);
    voltRow->addWidget(radio);
  }
  grid->addWidget(voltageBox_, 2, 0, 3, 1);

  stopWhenNotBlank_ = captions_.text(new QCheckBox, QT_TR_NOOP("非空报错退出"));
  stopWhenNotBlank_->setObjectName("stopWhenNotBlank");
  programOptionBytes_ = captions_.text(new QCheckBox, QT_TR_NOOP("Program Option Byte"));
  programOptionBytes_->setObjectName("programOptionBytes");
  programOtp_ = captions_.text(new QCheckBox, QT_TR_NOOP("Program OTP"));
  programOtp_->setObjectName("programOtp");
  trimHscClock_ = captions_.text(new QCheckBox, QT_TR_NOOP("Trim HSC Clock"));
  trimHscClock_->setObjectName("trimHscClock");
  enableReadProtection_ = captions_.text(new QCheckBox, QT_TR_NOOP("Enable ROP"));
  enableReadProtection_->setObjectName("enableReadProtection");
  grid->addWidget(stopWhenNotBlank_, 2, 1);
  grid->addWidget(programOptionBytes_, 3, 1);
  grid->addWidget(programOtp_, 4, 1);
  grid->addWidget(trimHscClock_, 5, 0);
  grid->addWidget(enableReadProtection_, 5, 1);

  optionByteButton_ = captions_.text(new QPushButton, QT_TR_NOOP("Set Option Byte"));
  optionByteButton_->setObjectName("optionByteButton");
  grid->addWidget(optionByteButton_, 6, 0, 1, 2);
  return group;
}

QWidget* MainWindow::buildSettingsGroup() {
  auto* group = captions_.title(new QGroupBox, QT_TR_NOOP("烧写功能配置"));
  group->setObjectName("settingsGroup");
  auto* box = new QVBoxLayout(group);
  box->setContentsMargins(4, 2, 4, 4);
  settingsPages_ = new QTabWidget;
  settingsPages_->setObjectName("settingsPages");
  settingsPages_->addTab(buildSerialPage(), QString());
  settingsPages_->addTab(buildCountPage(), QString());
  settingsPages_->addTab(buildOutputPage(), QString());
  const std::array<const char*, 3> pageCaptions = {QT_TR_NOOP("序列号设置"), QT_TR_NOOP("数量设置和芯片检测"),
                                                   QT_TR_NOOP("信号输出控制")};
  for (int i = 0; i < 3; ++i)
    captions_.add(pageCaptions[static_cast<std::size_t>(i)],
                  [this, i](const QString& t) { settingsPages_->setTabText(i, t); });
  connect(settingsPages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (!syncing_ && index >= 0) console_.controls.settingsPage = index;
  });
  box->addWidget(settingsPages_);
  return group;
}

QWidget* MainWindow::buildSerialPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(2);

  serialNumbers_ = captions_.text(new QCheckBox, QT_TR_NOOP("添加序列号功能"));
  serialNumbers_->setObjectName("serialNumbers");
  captions_.toolTip(serialNumbers_, QT_TR_NOOP("序列号只存储于Flash区域！"));
  grid->addWidget(serialNumbers_, 0, 0, 1, 2);
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel;
    captions_.add(QT_TR_NOOP("序列号%1初值："), [label, i](const QString& t) { label->setText(t.arg(i + 1)); });
    grid->addWidget(label, i + 1, 0);
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("serialStart%1").arg(i + 1));
    edit->setMaxLength(10);
    grid->addWidget(edit, i + 1, 1);
    serialStartEdits_[static_cast<std::size_t>(i)] = edit;
  }
  serialStepEdit_ = new QLineEdit;
  serialStepEdit_->setObjectName("serialStep");
  serialStepEdit_->setMaxLength(4);
  grid->addWidget(captions_.text(new QLabel, QT_TR_NOOP("序列号增量：")), 5, 0);
  grid->addWidget(serialStepEdit_, 5, 1);
  serialAddressEdit_ = new QLineEdit;
  serialAddressEdit_->setObjectName("serialAddress");
  serialAddressEdit_->setMaxLength(10);
  grid->addWidget(captions_.text(new QLabel, QT_TR_NOOP("序列号地址：")), 6, 0);
  grid->addWidget(serialAddressEdit_, 6, 1);
  serialBigEndian_ = captions_.text(new QCheckBox, QT_TR_NOOP("大端模式(Big Endian)"));
  serialBigEndian_->setObjectName("serialBigEndian");
  pcSerialNumbers_ = captions_.text(new QCheckBox, QT_TR_NOOP("允许联机序列号"));
  pcSerialNumbers_->setObjectName("pcSerialNumbers");
  serialDecimal_ = captions_.text(new QCheckBox, QT_TR_NOOP("序列号十进制显示"));
  serialDecimal_->setObjectName("serialDecimal");
  grid->addWidget(serialBigEndian_, 7, 0, 1, 2);
  grid->addWidget(pcSerialNumbers_, 8, 0);
  grid->addWidget(serialDecimal_, 8, 1);
  grid->setRowStretch(9, 1);
  return page;
}

QWidget* MainWindow::buildCountPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(4);

  countLimitOn_ = captions_.text(new QCheckBox, QT_TR_NOOP("限制烧写总数"));
  countLimitOn_->setObjectName("countLimitOn");
  grid->addWidget(countLimitOn_, 0, 0, 1, 3);
  countLimitField_ = new SpinField(vx::kCountLimitRange, 100, 8);
  countLimitField_->setObjectName("countLimit");
  grid->addWidget(captions_.text(new QLabel, QT_TR_NOOP("最大烧写数量：")), 1, 0);
  grid->addWidget(countLimitField_, 1, 1, 1, 2);

  chipDetection_ = captions_.text(new QCheckBox, QT_TR_NOOP("自动芯片检测"));
  chipDetection_->setObjectName("chipDetection");
  grid->addWidget(chipDetection_, 2, 0, 1, 3);
  insertSettleField_ = new SpinField(vx::kInsertSettleRange, 10, 0);
  insertSettleField_->setObjectName("insertSettle");
  grid->addWidget(captions_.text(new QLabel, QT_TR_NOOP("芯片放入稳定时间(ms)： ")), 3, 0);
  grid->addWidget(insertSettleField_, 3, 1, 1, 2);
  removeSettleField_ = new SpinField(vx::kRemoveSettleRange, 10, 0);
  removeSettleField_->setObjectName("removeSettle");
  grid->addWidget(captions_.text(new QLabel, QT_TR_NOOP("芯片拿开稳定时间(ms)：  ")), 4, 0);
  grid->addWidget(removeSettleField_, 4, 1, 1, 2);

  runThenShut_ = captions_.text(new QCheckBox, QT_TR_NOOP("Run and then Shut"));
  runThenShut_->setObjectName("runThenShut");
  runShutField_ = new SpinField(vx::kRunShutRange, 10, 0);
  runShutField_->setObjectName("runShutTime");
  grid->addWidget(runThenShut_, 5, 0);
  grid->addWidget(runShutField_, 5, 1);
  grid->addWidget(new QLabel("ms"), 5, 2);

  // A socket that fails chip after chip: the channel's row is marked.
  ngAlarmOn_ = captions_.text(new QCheckBox, QT_TR_NOOP("连续NG报警"));
  ngAlarmOn_->setObjectName("ngAlarmOn");
  captions_.toolTip(ngAlarmOn_, QT_TR_NOOP("同一通道连续NG达到此数量时，记录一行日志并标记该通道"));
  ngAlarmField_ = new SpinField(vx::kNgAlarmRange, 1, 3);
  ngAlarmField_->setObjectName("ngAlarmCount");
  grid->addWidget(ngAlarmOn_, 6, 0);
  grid->addWidget(ngAlarmField_, 6, 1);
  grid->addWidget(captions_.text(new QLabel, QT_TR_NOOP("片")), 6, 2);
  grid->setRowStretch(7, 1);
  return page;
}

QWidget* MainWindow::buildOutputPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(4);

  powerOffAfterProgramming_ = captions_.text(new QCheckBox, QT_TR_NOOP("编程完成后关闭电源输出"));
  powerOffAfterProgramming_->setObjectName("powerOffAfterProgramming");
  runAfterProgramming_ = captions_.text(new QCheckBox, QT_TR_NOOP("编程完成后启动芯片"));
  runAfterProgramming_->setObjectName("runAfterProgramming");
  grid->addWidget(powerOffAfterProgramming_, 0, 0, 1, 2);
  grid->addWidget(runAfterProgramming_, 1, 0, 1, 2);
  powerOnDelayField_ = new SpinField(vx::kPowerOnDelayRange, 10, 8);
  powerOnDelayField_->setObjectName("powerOnDelay");
  grid->addWidget(captions_.text(new QLabel, QT_TR_NOOP("上电稳定时间(ms)：     ")), 2, 0);
  grid->addWidget(powerOnDelayField_, 2, 1);
  powerOffDelayField_ = new SpinField(vx::kPowerOffDelayRange, 10, 4);
  powerOffDelayField_->setObjectName("powerOffDelay");
  grid->addWidget(captions_.text(new QLabel, QT_TR_NOOP("掉电稳定时间(ms)：     ")), 3, 0);
  grid->addWidget(powerOffDelayField_, 3, 1);

  auto* rst = captions_.title(new QGroupBox, QT_TR_NOOP("复位信号（RESET）"));
  rst->setObjectName("resetBox");
  auto* rstColumn = new QVBoxLayout(rst);
  rstColumn->setContentsMargins(6, 2, 6, 2);
  resetButtons_ = new QButtonGroup(this);
  const char* modes[3] = {QT_TR_NOOP("输出常低电平"), QT_TR_NOOP("关闭输出(高阻)"), QT_TR_NOOP("输出复位后关闭")};
  for (int i = 0; i < 3; ++i) {
    auto* radio = captions_.text(new QRadioButton, modes[i]);
    radio->setObjectName(QString("reset%1").arg(i));
    resetButtons_->addButton(radio, i);
    rstColumn->addWidget(radio);
  }
  grid->addWidget(rst, 4, 0, 1, 2);
  grid->setRowStretch(5, 1);
  return page;
}

QWidget* MainWindow::buildCommGroup() {
  auto* group = captions_.title(new QGroupBox, QT_TR_NOOP("通讯配置"));
  group->setObjectName("portGroup");
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(6, 2, 6, 4);
  portList_ = new QComboBox;
  portList_->setObjectName("portList");
  auto* refresh = captions_.text(new QPushButton, QT_TR_NOOP("刷新列表"));
  refresh->setObjectName("refreshButton");
  auto* find = captions_.text(new QPushButton, QT_TR_NOOP("连接设备"));
  find->setObjectName("findButton");
  row->addWidget(portList_, 1);
  row->addWidget(refresh);
  row->addWidget(find);
  connect(portList_, &QComboBox::activated, this,
          [this](int index) { console_.controls.portText = S(portList_->itemText(index)); });
  connect(refresh, &QPushButton::clicked, this, [this] { run([this] { vx::RefreshPortList(console_); }); });
  connect(find, &QPushButton::clicked, this, [this] { run([this] { vx::SearchForProgrammers(console_); }); });
  return group;
}

QWidget* MainWindow::buildRightSide() {
  auto* side = new QWidget;
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);

  identityPanel_ = new QLabel;
  identityPanel_->setObjectName("identityPanel");
  identityPanel_->setFrameShape(QFrame::Panel);
  identityPanel_->setFrameShadow(QFrame::Sunken);
  identityPanel_->setAlignment(Qt::AlignCenter);
  identityPanel_->setFixedHeight(28);
  column->addWidget(identityPanel_);

  logView_ = new QPlainTextEdit;
  logView_->setObjectName("logView");
  logView_->setReadOnly(true);
  logView_->setUndoRedoEnabled(false);
  // The window keeps the last lines; every line is in the exit log.
  logView_->setMaximumBlockCount(static_cast<int>(vx::kLogKeptLines));
  logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Fixed pitch, and wide enough that a row of an address listing (16 bytes after
  // its time and address) stays on one line.
  logView_->setFont(FixedPitchFont(QFontDatabase::systemFont(QFontDatabase::FixedFont).pointSizeF()));
  {
    const QString row = "> 00:00:00 0x00000000 : " + QString("00 ").repeated(16);
    const int margins = 2 * (logView_->frameWidth() + int(logView_->document()->documentMargin())) + 4;
    logView_->setMinimumWidth(logView_->fontMetrics().horizontalAdvance(row) + margins +
                              logView_->verticalScrollBar()->sizeHint().width());
  }
  logView_->setContextMenuPolicy(Qt::CustomContextMenu);
  logMenu_ = new QMenu(this);
  logMenu_->setObjectName("logMenu");
  QAction* clear = captions_.text(logMenu_->addAction(QString()), QT_TR_NOOP("Clear Information"));
  clear->setObjectName("clearLog");
  QAction* copy = captions_.text(logMenu_->addAction(QString()), QT_TR_NOOP("Copy Information"));
  copy->setObjectName("copyLog");
  connect(clear, &QAction::triggered, this, &MainWindow::clearLog);
  connect(copy, &QAction::triggered, this, &MainWindow::copyLogSelection);
  connect(logView_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { logMenu_->exec(logView_->viewport()->mapToGlobal(at)); });
  column->addWidget(logView_, 1);

  auto* channels = new QGridLayout;
  channels->setHorizontalSpacing(6);
  channels->setVerticalSpacing(4);
  for (int i = 0; i < 4; ++i) {
    auto* button = new QPushButton;
    captions_.add(QT_TR_NOOP("设备%1"), [button, i](const QString& t) { button->setText(t.arg(i + 1)); });
    button->setObjectName(QString("channelButton%1").arg(i + 1));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedWidth(60);
    auto* bar = new GaugeBar;
    bar->setObjectName(QString("gauge%1").arg(i + 1));
    bar->setFixedHeight(22);
    channels->addWidget(button, i, 0);
    channels->addWidget(bar, i, 1);
    channelButtons_[static_cast<std::size_t>(i)] = button;
    gauges_[static_cast<std::size_t>(i)] = bar;
  }
  column->addLayout(channels);
  return side;
}

// Operator edits go into Console::controls at once; what the logic does after a box
// changed (UpdateSerialNumberControls, ...) runs once the record holds the new state.
void MainWindow::bindEdits() {
  vx::Controls& c = console_.controls;
  auto check = [this](QCheckBox* box, bool vx::Controls::*field, void (*handler)(vx::Console&)) {
    connect(box, &QCheckBox::clicked, this, [this, field, handler](bool on) {
      console_.controls.*field = on;
      if (handler) run([this, handler] { handler(console_); });
    });
  };
  check(stopWhenNotBlank_, &vx::Controls::stopWhenNotBlank, nullptr);
  check(programOptionBytes_, &vx::Controls::programOptionBytesOn, nullptr);
  check(programOtp_, &vx::Controls::programOtpOn, nullptr);
  check(trimHscClock_, &vx::Controls::trimHscClock, nullptr);
  check(enableReadProtection_, &vx::Controls::enableReadProtection, nullptr);
  check(serialNumbers_, &vx::Controls::serialNumbersOn, &vx::UpdateSerialNumberControls);
  check(serialBigEndian_, &vx::Controls::serialBigEndian, nullptr);
  check(pcSerialNumbers_, &vx::Controls::pcSerialNumbersOn, nullptr);
  check(serialDecimal_, &vx::Controls::serialDecimal, &vx::ReshowSerialNumbers);
  check(countLimitOn_, &vx::Controls::countLimitOn, &vx::UpdateCountLimitControls);
  check(chipDetection_, &vx::Controls::chipDetectionOn, &vx::UpdateChipDetectionControls);
  check(runThenShut_, &vx::Controls::runThenShut, nullptr);
  connect(ngAlarmOn_, &QCheckBox::clicked, this, [this](bool on) {
    console_.controls.ngAlarmOn = on;
    run([this] { vx::UpdateNgAlarmControls(console_); });
    showSocketAlarms();
  });
  check(powerOffAfterProgramming_, &vx::Controls::powerOffAfterProgramming, nullptr);
  check(runAfterProgramming_, &vx::Controls::runAfterProgramming, nullptr);

  for (std::size_t i = 0; i < 4; ++i) {
    connect(serialStartEdits_[i], &QLineEdit::textEdited, this,
            [this, i](const QString& text) { console_.controls.serialStartText[i] = S(text); });
  }
  connect(serialStepEdit_, &QLineEdit::textEdited, this,
          [this](const QString& t) { console_.controls.serialStepText = S(t); });
  connect(serialAddressEdit_, &QLineEdit::textEdited, this,
          [this](const QString& t) { console_.controls.serialAddressText = S(t); });

  auto spin = [this](SpinField* field, std::string vx::Controls::*member) {
    connect(field, &SpinField::edited, this,
            [this, member](const QString& t) { console_.controls.*member = S(t); });
  };
  spin(countLimitField_, &vx::Controls::countLimitText);
  spin(insertSettleField_, &vx::Controls::insertSettleMsText);
  spin(removeSettleField_, &vx::Controls::removeSettleMsText);
  spin(runShutField_, &vx::Controls::runShutMsText);
  spin(powerOnDelayField_, &vx::Controls::powerOnDelayMsText);
  spin(powerOffDelayField_, &vx::Controls::powerOffDelayMsText);
  connect(ngAlarmField_, &SpinField::edited, this, [this](const QString& t) {
    console_.controls.ngAlarmCountText = S(t);
    vx::NgAlarmChanged(console_);
    showSocketAlarms();
  });

  connect(voltageButtons_, &QButtonGroup::idClicked, this,
          [this](int id) { console_.controls.interfaceVoltage = id; });
  connect(resetButtons_, &QButtonGroup::idClicked, this,
          [this](int id) { console_.controls.resetOutput = id; });

  connect(chipButton_, &QPushButton::clicked, this,
          [this] { run([this] { vx::OpenChipDialog(console_); }); });
  connect(optionByteButton_, &QPushButton::clicked, this,
          [this] { run([this] { vx::OpenOptionByteWizard(console_); }); });
  (void)c;
}

void MainWindow::fitToScreen() {
  const int menuHeight = menuBar()->sizeHint().height();
  // Never smaller than what its layout needs, where the screen has the room; below
  // that the content scrolls instead of squeezing further.
  const QSize least = scroller_->widget()->minimumSizeHint();
  const QSize wanted(std::max(kClientWidth, least.width()),
                     std::max(kClientHeight, least.height() + statusBar()->sizeHint().height()) + menuHeight);
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    resize(wanted);
    return;
  }
  const QRect area = screen->availableGeometry();
  // Room for the frame the window manager adds around it.
  const QSize room = area.size() - QSize(16, 40);
  QSize size = wanted;
  // Too low for the screen: it scrolls up and down, and the scroll bar takes its width
  // beside the content rather than from it.
  if (size.height() > room.height()) size.rwidth() += scroller_->verticalScrollBar()->sizeHint().width();
  resize(size.boundedTo(room));
  move(area.center() - QPoint(width() / 2, height() / 2));
}

QString MainWindow::busyExitQuestion() const {
  const std::string busy = vx::BusyChannelsText(console_);
  if (busy.empty()) return {};
  return tr("芯片%1 正在操作中，现在退出会使未完成的芯片报废。\n确定要退出吗？").arg(Q(busy));
}

bool MainWindow::mayExit() {
  const QString question = busyExitQuestion();
  if (question.isEmpty()) return true;
  if (confirmHook) return confirmHook(question);
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kAppTitle), question, QMessageBox::Yes | QMessageBox::No,
                  this);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void MainWindow::closeWithoutAsking() {
  exitConfirmed_ = true;
  close();
}

void MainWindow::exitApplication() {
  if (!mayExit()) return;
  vx::RunExit(console_);
  exitConfirmed_ = true;
  close();
}

// ---------------------------------------------------------------------------
// Running handlers

void MainWindow::run(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const vx::ConversionError& e) {
    errorBox(e.what());
  } catch (const std::exception& e) {
    errorBox(e.what());
  }
}

QString MainWindow::chooseLanguage(vx::Language language) {
  // Log lines already written stay as they are.
  flushLog();
  // The domain first: the window's texts that the domain owns are set again in its
  // language when the window's translator changes.
  const vx::Language before = console_.language;
  console_.setLanguage(language);
  if (QString why = UseWindowLanguage(language, translationsDir_); !why.isEmpty()) {
    console_.setLanguage(before);
    return why;
  }
  return {};
}

void MainWindow::showLanguage() {
  // One of an exclusive group: checking it clears the other.
  if (QAction* choice = languageActions_[static_cast<std::size_t>(console_.language)]) choice->setChecked(true);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    captions_.retranslate();
    showRecordIdentity();
    showSocketAlarms();
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  console_.view = this;
  // The start-up steps and the search keep the window busy for a while (the search
  // waits after each port it opens), so they run once the window is on the screen and
  // painted: right after its first expose. A window that is not exposed (started
  // minimised) still starts up, a little later.
  constexpr int kUnexposedStartUpMs = 1000;
  startUpPending_ = true;
  if (windowHandle() && windowHandle()->isExposed()) QTimer::singleShot(0, this, [this] { startUp(); });
  QTimer::singleShot(kUnexposedStartUpMs, this, [this] { startUp(); });
}

void MainWindow::startUp() {
  if (!startUpPending_ || closed_) return;
  startUpPending_ = false;
  run([this] { vx::StartUp(console_, S(workDir_)); });
  if (!startupProject_.isEmpty()) {
    // After the search, once the window is on the screen: the load shows its box.
    const std::string path = S(startupProject_);
    QTimer::singleShot(0, this, [this, path] { run([this, path] { vx::LoadProject(console_, path); }); });
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window's close box asks as Exit does (Exit has asked already).
  if (!closed_ && !exitConfirmed_ && !mayExit()) {
    event->ignore();
    return;
  }
  if (!closed_) {
    closed_ = true;
    flushLog();
    run([this] { vx::ShutDown(console_); });
  }
  event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (startUpPending_ && event->type() == QEvent::Expose && watched == windowHandle() &&
      windowHandle()->isExposed()) {
    // Queued: the expose paints the window first.
    QTimer::singleShot(0, this, [this] { startUp(); });
    return false;
  }
  if (event->type() == QEvent::KeyRelease) {
    lastKeyEvent_ = nullptr;
    return false;
  }
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != this) return false;
  // A key that a control ignores travels on to its parents; it counts once.
  if (event == lastKeyEvent_ && lastKeyWidget_ && widget != lastKeyWidget_ &&
      widget->isAncestorOf(lastKeyWidget_)) {
    lastKeyWidget_ = widget;
    return false;
  }
  lastKeyEvent_ = event;
  lastKeyWidget_ = widget;
  auto* key = static_cast<QKeyEvent*>(event);
  char ch = 0;
  if (key->key() == Qt::Key_Space) ch = ' ';
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
      !(key->modifiers() & Qt::ControlModifier))
    ch = '\r';
  if (ch != 0) run([this, ch] { vx::HandleKey(console_, ch); });
  return false;  // the focused control receives the key as well
}

// ---------------------------------------------------------------------------
// The view

void MainWindow::logAppended(const std::string& line) {
  pendingLog_.append(Q(line));
  if (!logTimer_->isActive()) logTimer_->start();
}

void MainWindow::flushLog() {
  logTimer_->stop();
  if (pendingLog_.isEmpty()) return;
  const QString text = pendingLog_.join(QChar('\n'));
  pendingLog_.clear();
  logView_->appendPlainText(text);
}

void MainWindow::logCleared() {
  pendingLog_.clear();
  logTimer_->stop();
  logView_->clear();
}

void MainWindow::showRecordIdentity(const std::string& station, const std::string& lot,
                                    const std::string& operatorName) {
  recordStation_ = Q(station);
  recordLot_ = Q(lot);
  recordOperator_ = Q(operatorName);
  showRecordIdentity();
}

void MainWindow::showRecordIdentity() {
  if (recordStation_.isEmpty()) return;
  QStringList parts{tr("Station %1").arg(recordStation_)};
  if (!recordLot_.isEmpty()) parts << tr("Lot %1").arg(recordLot_);
  if (!recordOperator_.isEmpty()) parts << tr("Operator %1").arg(recordOperator_);
  recordIdentity_->setText(parts.join("  "));
}

void MainWindow::portProblem(const std::string& text) {
  // The log has the line too; the status bar shows it where the operator looks first.
  statusBar()->showMessage(Q(text), 15000);
}

void MainWindow::clearLog() { console_.clearLog(); }

void MainWindow::copyLogSelection() {
  flushLog();
  // Only the selection is copied; with nothing selected the clipboard keeps its text.
  const QString selected = logView_->textCursor().selectedText();
  if (selected.isEmpty()) return;
  logView_->copy();
}

void MainWindow::gaugeChanged(int channel) {
  if (channel < 1 || channel > 4) return;
  const auto i = static_cast<std::size_t>(channel - 1);
  const vx::Gauge& g = console_.channel(channel).gauge;
  GaugeBar* bar = gauges_[i];
  const int maximum = g.maximum > 0 ? g.maximum : 1;
  if (bar->maximum() != maximum) bar->setRange(0, maximum);
  if (bar->value() != g.progress) bar->setValue(g.progress);
  if (bar->isEnabled() != g.enabled) bar->setEnabled(g.enabled);
  bar->setFailed(g.color == vx::GaugeColor::Red);
  bar->setLabel(g.label);
}

void MainWindow::controlsChanged() {
  syncing_ = true;
  const vx::Controls& c = console_.controls;

  SetText(chipNameEdit_, c.chipNameText);
  SetText(productNameEdit_, c.productNameText);
  SetText(flashSizeLabel_, c.flashSizeText);
  SetText(otpSizeLabel_, c.otpSizeText);
  if (QAbstractButton* volt = voltageButtons_->button(c.interfaceVoltage)) volt->setChecked(true);
  voltageBox_->setEnabled(c.interfaceVoltageEnabled);
  SetChecked(stopWhenNotBlank_, c.stopWhenNotBlank);
  SetChecked(programOptionBytes_, c.programOptionBytesOn);
  programOptionBytes_->setVisible(c.programOptionBytesVisible);
  SetChecked(programOtp_, c.programOtpOn);
  programOtp_->setVisible(c.programOtpVisible);
  SetChecked(trimHscClock_, c.trimHscClock);
  trimHscClock_->setVisible(c.trimHscClockVisible);
  SetChecked(enableReadProtection_, c.enableReadProtection);
  enableReadProtection_->setVisible(c.enableReadProtectionVisible);
  optionByteButton_->setVisible(c.optionByteButtonVisible);

  SetChecked(serialNumbers_, c.serialNumbersOn);
  for (std::size_t i = 0; i < 4; ++i) {
    SetText(serialStartEdits_[i], c.serialStartText[i]);
    serialStartEdits_[i]->setEnabled(c.serialControlsEnabled);
  }
  SetText(serialStepEdit_, c.serialStepText);
  SetText(serialAddressEdit_, c.serialAddressText);
  SetChecked(serialBigEndian_, c.serialBigEndian);
  SetChecked(pcSerialNumbers_, c.pcSerialNumbersOn);
  SetChecked(serialDecimal_, c.serialDecimal);
  for (QWidget* w : std::initializer_list<QWidget*>{serialStepEdit_, serialAddressEdit_, serialBigEndian_,
                                                    pcSerialNumbers_})
    w->setEnabled(c.serialControlsEnabled);

  SetChecked(countLimitOn_, c.countLimitOn);
  countLimitField_->setFieldText(Q(c.countLimitText));
  countLimitField_->setEnabled(c.countLimitFieldEnabled);
  SetChecked(chipDetection_, c.chipDetectionOn);
  insertSettleField_->setFieldText(Q(c.insertSettleMsText));
  removeSettleField_->setFieldText(Q(c.removeSettleMsText));
  insertSettleField_->setEnabled(c.settleFieldsEnabled);
  removeSettleField_->setEnabled(c.settleFieldsEnabled);
  SetChecked(runThenShut_, c.runThenShut);
  runShutField_->setFieldText(Q(c.runShutMsText));
  SetChecked(ngAlarmOn_, c.ngAlarmOn);
  ngAlarmField_->setFieldText(Q(c.ngAlarmCountText));
  ngAlarmField_->setEnabled(c.ngAlarmFieldEnabled);

  SetChecked(powerOffAfterProgramming_, c.powerOffAfterProgramming);
  SetChecked(runAfterProgramming_, c.runAfterProgramming);
  powerOnDelayField_->setFieldText(Q(c.powerOnDelayMsText));
  powerOffDelayField_->setFieldText(Q(c.powerOffDelayMsText));
  if (QAbstractButton* rst = resetButtons_->button(c.resetOutput)) rst->setChecked(true);

  // The port list, in the order the logic keeps it (sorted).
  QStringList items;
  for (const std::string& item : c.portItems) items.append(Q(item));
  QStringList shown;
  for (int i = 0; i < portList_->count(); ++i) shown.append(portList_->itemText(i));
  if (shown != items) {
    portList_->clear();
    portList_->addItems(items);
  }
  const int current = items.indexOf(Q(c.portText));
  portList_->setPlaceholderText(current < 0 ? Q(c.portText) : QString());
  portList_->setCurrentIndex(current);

  for (std::size_t i = 0; i < 4; ++i) channelButtons_[i]->setEnabled(c.channelButtonEnabled[i]);
  SetText(identityPanel_, c.deviceIdentity);
  for (std::size_t i = 0; i < 4; ++i) {
    QLabel* panel = statusPanels_[i];
    SetText(panel, c.statusPanel[i]);
    // Wider where a text needs it (the English ones), so that none is cut off.
    const int needed = panel->fontMetrics().horizontalAdvance(panel->text()) + 2 * panel->frameWidth() + 4;
    panel->setFixedWidth(std::max(kStatusPanelWidths[i], needed));
  }

  pages_->setTabVisible(2, c.otpPageVisible);
  for (QAction* a : otpActions_)
    if (a) a->setVisible(c.otpMenusVisible);
  const int page = static_cast<int>(c.page);
  if (page != 2 || c.otpPageVisible) pages_->setCurrentIndex(page);
  settingsPages_->setCurrentIndex(c.settingsPage);
  showLanguage();
  syncing_ = false;
}

void MainWindow::flashViewRebuilt(uint32_t first, uint32_t last) {
  flashModel_->showFlash(first, last, console_.chip.flashStart);
}

void MainWindow::flashViewCleared() { flashModel_->clear(); }

void MainWindow::flashRowsRefreshed(uint32_t offset) { flashModel_->refreshRows(offset); }

void MainWindow::otpViewRebuilt(uint32_t base, uint32_t rows) { otpModel_->showOtp(base, rows); }

void MainWindow::focusToolbar() { toolbar_->setFocus(Qt::OtherFocusReason); }

void MainWindow::channelEvent(const vx::ChannelEvent& event) {
  if (vx::SoundsBeep(event)) QApplication::beep();
  if (event.kind == vx::EventKind::Ended || event.kind == vx::EventKind::Report ||
      event.kind == vx::EventKind::NgAlarm)
    showSocketAlarms();
}

void MainWindow::showSocketAlarms() {
  for (int n = 1; n <= 4; ++n) {
    const vx::NgRun& run = console_.channel(n).ngRun;
    QPushButton* button = channelButtons_[static_cast<std::size_t>(n - 1)];
    const QString tip = run.alarmed ? Q(vx::NgAlarmLine(console_, n, run.count)) : QString();
    if (button->property("ngAlarm").toBool() == run.alarmed && button->toolTip() == tip) continue;
    button->setProperty("ngAlarm", run.alarmed);
    button->setToolTip(tip);
    // White on a deep red (contrast above 7:1), apart from the bar's own red and blue.
    button->setStyleSheet(run.alarmed ? "QPushButton { color: #FFFFFF; background-color: #8B0000; font-weight: bold; "
                                        "border: 1px solid #5A0000; border-radius: 2px; }"
                                      : QString());
  }
}

void MainWindow::informationBox(const std::string& text) {
  if (boxHook) return boxHook("information", Q(text));
  QMessageBox box(QMessageBox::Information, tr("Information"), Q(text), QMessageBox::Ok, this);
  box.exec();
}

void MainWindow::errorBox(const std::string& text) {
  if (boxHook) return boxHook("error", Q(text));
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kAppTitle), Q(text), QMessageBox::Ok, this);
  box.exec();
}

void MainWindow::messageBox(const std::string& text) {
  if (boxHook) return boxHook("message", Q(text));
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kAppTitle), Q(text), QMessageBox::Ok, this);
  box.exec();
}

vx::CompareAnswer MainWindow::compareDialog(const std::string& text) {
  if (compareHook) return compareHook(Q(text));
  QMessageBox box(QMessageBox::Critical, tr("Error"), Q(text), QMessageBox::Yes | QMessageBox::Abort, this);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes ? vx::CompareAnswer::Yes : vx::CompareAnswer::Abort;
}

std::optional<vx::FileChoice> MainWindow::chooseFile(vx::FileDialog dialog) {
  if (fileHook) return fileHook(dialog);
  const FileFilterSet set = FileFiltersFor(dialog);
  QFileDialog box(this, set.title);
  box.setOption(QFileDialog::DontUseNativeDialog);
  box.setOption(QFileDialog::HideNameFilterDetails);
  box.setAcceptMode(set.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  box.setFileMode(set.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!set.defaultSuffix.isEmpty()) box.setDefaultSuffix(set.defaultSuffix);
  box.setDirectory(workDir_);
  box.setNameFilters(set.qtFilters());
  box.selectNameFilter(set.qtFilters().value(set.preselected - 1));
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
  vx::FileChoice choice;
  choice.path = S(box.selectedFiles().first());
  choice.filterIndex = set.indexOf(box.selectedNameFilter());
  if (choice.filterIndex < 1) choice.filterIndex = set.preselected;
  return choice;
}

std::optional<std::string> MainWindow::binOffsetDialog(const std::string& shown) {
  return offsetDialog_->ask(shown);
}

vx::ConsoleView::ReadAddressAnswer MainWindow::readAddressDialog(const std::string& addressText, int length) {
  ReadAddressDialog dialog(console_, this);
  return dialog.ask(addressText, length);
}

void MainWindow::chipDialog() { chipDialog_->exec(); }

void MainWindow::optionByteWizard() { optionByteDialog_->exec(); }

void MainWindow::aboutBox() { aboutDialog_->exec(); }
