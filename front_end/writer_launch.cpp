// The writer's launch for a boot-mode device, and its output turned into log entries, the status
// label's text and the progress bar's value.
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/exit_codes.h"
#include "common/progress_texts.h"
#include "front_end/main_window.h"
#include "front_end/main_window_form.h"
#include "front_end/window_texts.h"

namespace {

// The first n characters of piece are text (a shorter piece never matches).
bool begins_with(const QString& piece, const char* text) {
  return piece.startsWith(QLatin1String(text), Qt::CaseSensitive);
}

// A writer text as the piece it makes: the text without its closing "|".
QLatin1String as_piece(const char* text) {
  const QLatin1String whole(text);
  return whole.endsWith(QLatin1Char('|')) ? whole.chopped(1) : whole;
}

// The step value of a progress piece: its characters 15 to 17 as a base-10 integer, 0 when they
// are not one.
int step_value(const QString& piece) { return piece.mid(15, 3).toInt(nullptr, 10); }

// The log entry of a writer that cannot be started for this errno.
QString not_started(int error) {
  return QString::fromUtf8(window_texts::kWriterNotStarted)
      .arg(QString::fromLocal8Bit(std::strerror(error)));
}

// Appends text to the log as a paragraph of its own, always as plain text. QTextEdit::append
// takes a text that looks like HTML for HTML, and the writer's texts echo file names, which may
// hold any tag: an <img> would make the log's layout open and read the file it names. This does
// what append does for plain text: the new paragraph gets the formats at the caret, a line feed
// in text still starts a new line, and a view at its end follows the new end.
void append_plain(QTextEdit* log, const QString& text) {
  QScrollBar* bar = log->verticalScrollBar();
  // "At its end" as append judges it.
  const bool at_end = log->isReadOnly() ? bar->value() >= bar->maximum() : log->textCursor().atEnd();
  const QTextCursor caret = log->textCursor();
  QTextCursor end(log->document());
  end.beginEditBlock();
  end.movePosition(QTextCursor::End);
  if (log->document()->isEmpty()) {
    end.setCharFormat(caret.charFormat());
  } else {
    end.insertBlock(caret.blockFormat(), caret.charFormat());
  }
  end.insertText(text);
  end.endEditBlock();
  if (at_end) bar->setValue(bar->maximum());
}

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
  using namespace window_texts;
  // While a writer runs, the start is refused and the run goes on.
  if (writer_process->state() != QProcess::NotRunning) {
    qWarning("the writer still runs: this start is refused");
    return;
  }
  if (!writer_may_start()) {
    ui->textEdit->append(QString::fromUtf8(kWriterNotAllowed));
    return;
  }
  const OpenedWriter writer = open_checked_writer(kWriterFileName, writer_image, writer_image_size);
  if (writer.fault == WriterFault::CannotOpen) {
    ui->textEdit->append(not_started(writer.error));
    return;
  }
  if (writer.fault != WriterFault::None) {
    ui->textEdit->append(QString::fromUtf8(kWriterRefused)
                             .arg(QString::fromStdString(writer_fault_text(writer.fault))));
    return;
  }
  if (before_writer_start) before_writer_start();
  run_writer_file(writer.fd, arguments);
  ::close(writer.fd);
}

void MainWindow::run_writer_file(int fd, const QStringList& arguments) {
  // The child inherits a duplicate without close-on-exec and runs the file behind it through
  // /proc/self/fd: whatever the name points to by now, the checked bytes run. The duplicate
  // lies above 2, where the child's standard streams go.
  const int inherited = fcntl(fd, F_DUPFD, 3);
  if (inherited < 0) {
    ui->textEdit->append(not_started(errno));
    return;
  }
  writer_process->start(QStringLiteral("/proc/self/fd/%1").arg(inherited), arguments,
                        QIODevice::ReadWrite);
  // The child has its copy since the fork inside start().
  ::close(inherited);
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
    } else {
      if (piece == as_piece(texts::kCodeEnd)) status_label->setText(QString::fromUtf8(kLabelCodeOk));
      if (piece == as_piece(texts::kConstEnd)) status_label->setText(QString::fromUtf8(kLabelConstOk));
      append_plain(ui->textEdit, piece);
    }
  }
}

// The writer's end. A failed upgrade must not leave the label on a region's "... OK": when the
// writer exits with its verdict "upgrade error", the label says so. The exit code tells it
// however the output was cut into reads; a writer that died of a signal gave no verdict.
void MainWindow::exe_run_end(int exit_code) {
  if (writer_process->exitStatus() == QProcess::NormalExit && exit_code == kExitUpgradeError)
    status_label->setText(QString::fromLatin1(texts::kUpgradeError));
}
