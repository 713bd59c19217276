// window_picture PICTURE: the window as the tool starts, saved as PICTURE (scripts/screenshot.sh).
// Run it offscreen, from a directory where the window may write its writer file.
//
// The window is built as the tool's own start builds it, shown, and drawn before its device
// watch ever ticks: the first tick opens the package dialog over the window, so the watch is
// stopped rather than raced.
#include <QApplication>
#include <QTextCodec>
#include <QTimer>

#include <cstdio>

#include "front_end/main_window.h"
#include "front_end/writer_file.h"
#include "front_end/writer_image.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_picture PICTURE\n");
    return 2;
  }
  const WriterFileOutcome writer_status =
      prepare_writer_file(kWriterFileName, writer_image, writer_image_size);
  QApplication app(argc, argv);
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

  MainWindow window;
  window.watch_timer->stop();
  window.report_writer_file(writer_status, writer_image, writer_image_size);
  window.show();
  // Drawn once the event loop has laid the window out and shown it.
  int result = 1;
  QTimer::singleShot(0, &app, [&] {
    if (window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) result = 0;
    else std::fprintf(stderr, "window_picture: could not save %s\n", argv[1]);
    app.quit();
  });
  app.exec();
  return result;
}
