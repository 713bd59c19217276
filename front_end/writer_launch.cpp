// The writer's launch for a boot-mode device, and its output turned into log entries, the status
// label's text and the progress bar's value.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTextEdit>

#include <cstring>

#include "common/progress_texts.h"
#include "front_end/main_window.h"
#include "front_end/main_window_form.h"
#include "front_end/window_texts.h"

namespace {

// The first n characters of piece are text (a shorter piece never matches).
bool begins_with(const QString& piece, const char* text) {
  return piece.startsWith(QLatin1String(text), Qt::CaseSensitive);
}

// The step value of a progress piece: its characters 15 to 17 as a base-10 integer, 0 when they
// are not one.
int step_value(const QString& piece) { return piece.mid(15, 3).toInt(nullptr, 10); }

}  // namespace

void MainWindow::start_up_grade(QString device_path) {
  using namespace window_texts;
  if (package_length == 0) {
    on_pushButton_openfile_clicked();
    if (package_length == 0) {
      ui->textEdit->append(QString::fromUtf8(kOpenZpkFile));
      return;
    }
  }
  const QStringList arguments{device_path, file_name,
                              QString::fromUtf8(ui->checkBox->isChecked() ? "y" : "n")};
  connect(writer_process, SIGNAL(readyRead()), this, SLOT(exe_run_log()), Qt::UniqueConnection);
  connect(writer_process, SIGNAL(finished(int)), this, SLOT(exe_run_end(int)),
          Qt::UniqueConnection);
  status_label->setText(QString::fromUtf8(kUpgradeStart));
  start_writer(arguments);
  ui->progressBar->setValue(0);
}

void MainWindow::start_writer(const QStringList& arguments) {
  // While a writer runs, the process object refuses the start itself and the run goes on.
  if (writer_process->state() == QProcess::NotRunning) {
    if (!writer_may_start()) {
      ui->textEdit->append(QString::fromUtf8(window_texts::kWriterNotAllowed));
      return;
    }
    // A missing file is left to the start, which reports it as a writer that cannot start.
    const QFileInfo file(QString::fromUtf8(kWriterFileName));
    const bool present = file.exists() || file.isSymLink();
    if (present && !writer_file_matches(kWriterFileName, writer_image, writer_image_size)) {
      ui->textEdit->append(QString::fromUtf8(window_texts::kWriterChanged));
      return;
    }
  }
  // By its path in the working directory: a bare name would be looked up in PATH.
  writer_process->start(QDir::current().absoluteFilePath(QString::fromUtf8(kWriterFileName)),
                        arguments, QIODevice::ReadWrite);
}

void MainWindow::exe_run_log() { show_writer_output(writer_process->readAllStandardOutput()); }

void MainWindow::show_writer_output(const QByteArray& bytes) {
  using namespace window_texts;
  // A zero byte ends the text.
  const QByteArray text = bytes.left(static_cast<int>(qstrnlen(bytes.constData(), bytes.size())));
  const QStringList pieces = QString::fromLocal8Bit(text).split(QLatin1Char('|'), Qt::KeepEmptyParts);
  for (const QString& piece : pieces) {
    if (piece.size() < 4) continue;
    if (begins_with(piece, texts::kProgressPrefix)) {
      if (begins_with(piece, texts::kFlashErase)) {
        status_label->setText(QString::fromUtf8(kLabelFlashErase));
        ui->textEdit->append(QString::fromUtf8(kLogFlashErase));
      } else if (begins_with(piece, texts::kCodeStart)) {
        status_label->setText(QString::fromUtf8(kLabelCode));
        ui->textEdit->append(QString::fromUtf8(kLogCode));
      } else if (begins_with(piece, texts::kConstStart)) {
        status_label->setText(QString::fromUtf8(kLabelConst));
        ui->textEdit->append(QString::fromUtf8(kLogConst));
      } else {
        const int value = step_value(piece);
        if (value <= 100) ui->progressBar->setValue(value);
      }
    } else if (piece == QLatin1String(kCodeEnd)) {
      status_label->setText(QString::fromUtf8(kLabelCodeOk));
      ui->textEdit->append(piece);
    } else if (piece == QLatin1String(kConstEnd)) {
      status_label->setText(QString::fromUtf8(kLabelConstOk));
      ui->textEdit->append(piece);
    } else {
      ui->textEdit->append(piece);
    }
  }
}

// The writer's end: nothing to do.
void MainWindow::exe_run_end(int) {}
