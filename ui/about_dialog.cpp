#include "ui/about_dialog.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

// A chip seen from above: a dark package with a notch, pins on all four sides.
class ChipPicture : public QWidget {
 public:
  explicit ChipPicture(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal pinLen = area.width() * 0.14;
    const QRectF body = area.adjusted(pinLen, pinLen, -pinLen, -pinLen);
    constexpr int kPins = 6;
    const qreal pitch = body.width() / kPins;
    const qreal pinW = pitch * 0.5;

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC0, 0xC0, 0xC8));
    for (int i = 0; i < kPins; ++i) {
      const qreal off = pitch * i + (pitch - pinW) / 2;
      p.drawRect(QRectF(body.left() + off, area.top(), pinW, pinLen));
      p.drawRect(QRectF(body.left() + off, body.bottom(), pinW, pinLen));
      p.drawRect(QRectF(area.left(), body.top() + off, pinLen, pinW));
      p.drawRect(QRectF(body.right(), body.top() + off, pinLen, pinW));
    }

    p.setBrush(QColor(0x2B, 0x2F, 0x3A));
    p.setPen(QPen(QColor(0x10, 0x10, 0x18), 1));
    p.drawRoundedRect(body, 3, 3);
    p.setBrush(QColor(0x55, 0x5A, 0x68));
    p.setPen(Qt::NoPen);
    const qreal dot = body.width() * 0.12;
    p.drawEllipse(QRectF(body.left() + dot * 0.6, body.top() + dot * 0.6, dot, dot));

    p.setPen(QColor(0xE8, 0xE8, 0xF0));
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(static_cast<int>(body.height() * 0.22));
    p.setFont(f);
    p.drawText(body, Qt::AlignCenter, "AT32");
  }
};

}  // namespace

AboutDialog::AboutDialog(vx::Console& /*console*/, QWidget* parent) : QDialog(parent) {
  setObjectName("aboutDialog");
  captions_.windowTitle(this, QT_TR_NOOP("About"));
  // A fixed dialog border: no resizing, no help or context button.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  setFixedSize(kClientWidth, kClientHeight);

  chipPicture = new ChipPicture(this);
  chipPicture->setObjectName("chipPicture");
  chipPicture->setGeometry(20, 28, 88, 88);

  constexpr int kTextLeft = 124;
  constexpr int kTextWidth = kClientWidth - kTextLeft - 10;
  productLabel = new QLabel(this);
  productLabel->setObjectName("productLabel");
  captions_.add(QT_TR_NOOP("VexlonART Flash MCU Programmer"), [this](const QString& text) {
    productLabel->setText(text);
    QFont bold = font();
    bold.setBold(true);
    // The line stays whole: the font gives way where a large system font would not fit.
    while (QFontMetrics(bold).horizontalAdvance(text) > kTextWidth && bold.pointSizeF() > 6)
      bold.setPointSizeF(bold.pointSizeF() - 0.5);
    productLabel->setFont(bold);
  });
  productLabel->setGeometry(kTextLeft, 48, kTextWidth, 24);

  versionLabel = captions_.text(new QLabel(this), QT_TR_NOOP("Version V4.4"));
  versionLabel->setObjectName("versionLabel");
  versionLabel->setGeometry(kTextLeft, 80, kTextWidth, 22);

  okButton = captions_.text(new QPushButton(this), QT_TR_NOOP("OK"));
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  okButton->setGeometry((kClientWidth - 88) / 2, kClientHeight - 30 - 24, 88, 30);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutDialog::showEvent(QShowEvent* event) {
  // Centred on the desktop, not on the main window.
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

void AboutDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    captions_.retranslate();
  }
  QDialog::changeEvent(event);
}
