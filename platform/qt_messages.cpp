/*
 * Routes Qt's messages to standard error behind a program name that is stored before the handler
 * reading it is installed.
 */
#include "platform/qt_messages.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace vx {

namespace {

const char* g_name = "";

void Print(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) {
    std::fprintf(stderr, "%s: %s\n", g_name, text.toLocal8Bit().constData());
  } else {
    // Whatever is neither debug, info nor warning is labelled "error", fatal messages included.
    std::fprintf(stderr, "%s: %s: %s\n", g_name, type == QtWarningMsg ? "warning" : "error",
                 text.toLocal8Bit().constData());
  }
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

void PrefixQtMessages(const char* name) {
  g_name = name;
  qInstallMessageHandler(Print);
}

}  // namespace vx
