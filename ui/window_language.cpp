#include "ui/window_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QTranslator>

#include <memory>

namespace {

// The translator in use; none while the window speaks Chinese.
std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

QString WindowTranslationsDir() {
  const QString programDir = QCoreApplication::applicationDirPath();
  const QString buildDir = QStringLiteral(VX_BUILD_DIR);
  if (programDir == buildDir || programDir.startsWith(buildDir + '/')) return QStringLiteral(VX_BUILD_TRANSLATIONS);
  return QDir::cleanPath(programDir + '/' + QStringLiteral(VX_INSTALLED_TRANSLATIONS));
}

QString UseWindowLanguage(vx::Language language, const QString& dir) {
  std::unique_ptr<QTranslator> next;
  if (language != vx::Language::Chinese) {
    const QString path = QDir(dir).filePath(QStringLiteral("vexlonart_%1.qm").arg(vx::LanguageCode(language)));
    next = std::make_unique<QTranslator>();
    if (!QFileInfo(path).isFile() || !next->load(path))
      return QCoreApplication::translate("WindowLanguage", "cannot read the window's texts in %1 (%2)")
          .arg(QString::fromLatin1(vx::LanguageCode(language)), path);
  }
  std::unique_ptr<QTranslator>& installed = Installed();
  if (!installed && !next) return {};
  // Each of the two tells every window (LanguageChange), which sets its texts again.
  if (installed) QCoreApplication::removeTranslator(installed.get());
  installed = std::move(next);
  if (installed) QCoreApplication::installTranslator(installed.get());
  // The application posts the change to every window; delivered now, so the texts
  // have changed when this returns.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  return {};
}
