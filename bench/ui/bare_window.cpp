// A bare Qt window, for bench_ui: what any Qt program pays from its start to its first
// paint, beside the console's start-up, started the same way on the same X server.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QLabel("VexlonART"));
  window.show();
  return QApplication::exec();
}
