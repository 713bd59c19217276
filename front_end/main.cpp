// Entry point of the window's program.
#include <QApplication>
#include <QTextCodec>

#include "front_end/main_window.h"
#include "front_end/writer_file.h"
#include "front_end/writer_image.h"

int main(int argc, char* argv[]) {
  // Before any Qt object exists: the writer file is complete and closed before the event loop
  // could start the writer.
  const WriterFileOutcome writer_outcome =
      prepare_writer_file(kWriterFileName, writer_image, writer_image_size);

  QApplication app(argc, argv);
  // Qt 5 reads string literals and tr() texts as UTF-8 and no longer has setCodecForCStrings or
  // setCodecForTr; text decoded as local text (the writer's output) follows the locale codec.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

  MainWindow window;
  window.report_writer_file(writer_outcome, writer_image, writer_image_size);
  window.show();
  return app.exec();
}
