// whole_road PACKAGE PICTURE: the whole tool from its window, against an emulated device that
// starts in normal mode. Run it under umockdev-wrapper, from the directory where the window may
// write its writer file.
//
// The window starts; its device watch asks for a package and the package dialog gets PACKAGE
// typed into it; the normal-mode device is linked; the start button is pressed; the device
// answers the mode switch, leaves the bus and comes back in its boot loader; the watch starts
// the writer, which writes the package into it. The log pane is printed as it grows. At the
// end the image the device received is compared with the package, the window is saved as
// PICTURE, and the times from the start button to the writer's start and to its end printed.
// Exit code 0 when the image matches the package, 1 when it does not, 2 for a run that did not
// end within its time.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "front_end/main_window.h"
#include "front_end/main_window_form.h"
#include "front_end/writer_file.h"
#include "front_end/writer_image.h"
#include "tests/emulator/emulated_devices.h"

namespace {

constexpr int kTimeLimitMs = 180000;

// Prints the log pane's lines that are new since the last call.
class LogPrinter {
 public:
  explicit LogPrinter(QTextEdit* log) : log_(log) {}
  void print_new() {
    const QTextDocument* document = log_->document();
    for (int i = printed_; i < document->blockCount(); ++i) {
      std::printf("| %s\n", document->findBlockByNumber(i).text().toUtf8().constData());
    }
    printed_ = document->blockCount();
    std::fflush(stdout);
  }

 private:
  QTextEdit* log_;
  int printed_ = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: whole_road PACKAGE PICTURE (under umockdev-wrapper)\n");
    return 2;
  }
  const QString package_path = QString::fromLocal8Bit(argv[1]);
  const QString picture = QString::fromLocal8Bit(argv[2]);
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  // As the tool's own start: the writer file first, then the window.
  const WriterFileOutcome writer_status =
      prepare_writer_file(kWriterFileName, writer_image, writer_image_size);
  QApplication app(argc, argv);
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

  emulator::Testbed testbed;
  emulator::NormalScript script;
  script.reset_delay_ms = 1500;   // a device takes a moment to come back in its boot loader
  emulator::NormalDevice& device = testbed.add_normal_device(script);
  std::printf("--- emulated device in normal mode: %s\n", device.device_path().c_str());

  MainWindow window;
  window.report_writer_file(writer_status, writer_image, writer_image_size);
  window.ui->checkBox->setChecked(true);
  window.show();

  LogPrinter printer(window.ui->textEdit);
  printer.print_new();
  QObject::connect(window.ui->textEdit, &QTextEdit::textChanged, [&] { printer.print_new(); });

  QElapsedTimer since_start;
  qint64 writer_started_ms = -1, writer_ended_ms = -1;
  QObject::connect(window.writer_process, &QProcess::started,
                   [&] { writer_started_ms = since_start.elapsed(); });
  QObject::connect(window.writer_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                   [&] {
                     writer_ended_ms = since_start.elapsed();
                     QTimer::singleShot(200, &app, &QApplication::quit);   // the last output first
                   });

  // What the user does: answers the package dialog the watch opens, and presses start once the
  // device is linked.
  bool pressed = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      std::printf("--- the package dialog: %s\n", package_path.toUtf8().constData());
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(package_path);
      static_cast<QDialog*>(dialog)->accept();
      return;
    }
    if (!pressed && window.ui->textEdit->toPlainText().contains(QStringLiteral("sdk usb device link"))) {
      pressed = true;
      std::printf("--- start pressed\n");
      since_start.start();
      window.ui->pushButton_start->click();
    }
  });
  user.start(100);
  QTimer::singleShot(kTimeLimitMs, &app, [&] { app.exit(2); });

  const int loop = app.exec();
  printer.print_new();
  window.grab().save(picture);
  std::printf("--- label \"%s\", bar %d; picture of the window: %s\n",
              window.status_label->text().toUtf8().constData(), window.ui->progressBar->value(),
              picture.toUtf8().constData());
  if (loop == 2 || writer_ended_ms < 0) {
    std::printf("--- the run did not end within %d s\n", kTimeLimitMs / 1000);
    return 2;
  }
  std::printf("--- start button to the writer's start: %.2f s; to its end: %.2f s\n",
              writer_started_ms / 1000.0, writer_ended_ms / 1000.0);
  emulator::BootDevice* booted = device.boot_device();
  const std::string difference =
      booted == nullptr ? "the device never came back in its boot loader"
                        : emulator::compare_with_package(emulator::rebuild_image(booted->reports()), package);
  if (!difference.empty()) {
    std::printf("--- the image the device received differs from the package: %s\n", difference.c_str());
    return 1;
  }
  std::printf("--- image matches the package (code and constant regions)\n");
  return 0;
}
