// The package dialog, the reading of the chosen package into package_buffer and its check,
// reported in the log (texts) and on the debug output (details).
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTextEdit>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/package_reading.h"
#include "common/progress_texts.h"
#include "common/regular_file.h"
#include "front_end/main_window.h"
#include "front_end/main_window_form.h"
#include "front_end/process_values.h"
#include "front_end/window_texts.h"

namespace {

// Tells the debug output about each record and, under the RTXX rule, the boot field.
class DebugRecords : public zpk::RecordObserver {
 public:
  void record(uint8_t type, uint32_t) override {
    switch (type) {
      case 1: qDebug("01 pkg"); break;
      case 2: qDebug("02 pkg"); break;
      case 3: qDebug("03 pkg"); break;
      case 4: qDebug("04 pkg"); break;
      default: qDebug("other pkg"); break;
    }
  }
  void rtxx_boot_field(const uint8_t f[4]) override {
    qDebug(window_texts::kDebugBootField, f[0], f[1], f[2], f[3]);
  }
};

int boot_error_number(zpk::BootFieldTest test) {
  switch (test) {
    case zpk::BootFieldTest::RtxxAllBitsSet: return 0;
    case zpk::BootFieldTest::RtxxTooLarge: return 1;
    default: return 2;
  }
}

// The summary of a valid package: one or two log entries.
QStringList summary_texts(const zpk::PackageSummary& s) {
  using namespace window_texts;
  const unsigned long code = s.code_length, length = s.const_length;
  if (s.encrypt_byte == 0) {
    if (s.const_length == 0) return {QString::fromUtf8(kNoCodeNoConst)};
    return {QString::asprintf(kNoCodeConst, s.const_offset, length)};
  }
  const QString encryption = QString::fromUtf8(s.encrypt_byte == 0xFF ? kNotEncrypted : kEncrypted);
  if (s.const_length != 0)
    return {encryption, QString::asprintf(kCodeAndConst, code, s.const_offset, length)};
  return {encryption, QString::asprintf(kCodeOnly, code)};
}

// The log's wording of a malformed package: the writer's text without its separator.
QString malformed_text(const zpk::PackageReading& reading) {
  char why[200];
  zpk::describe_malformation(reading, why, sizeof why);
  QString text = QString::asprintf(texts::kMalformedPackage, why);
  if (text.endsWith(QLatin1Char('|'))) text.chop(1);
  return text;
}

}  // namespace

QString MainWindow::ask_for_package(QWidget* parent) {
  QFileDialog dialog(parent, tr(window_texts::kDialogCaption), QDir::currentPath(),
                     tr(window_texts::kDialogFilter));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Qt's own dialog everywhere (a desktop's native one may match names case-sensitively), and
  // the extension matched in any letter case: firmware.zpk as well as FIRMWARE.ZPK.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.selectedFiles().value(0);
}

bool MainWindow::package_dialog_showing() const { return package_dialog_open; }

void MainWindow::on_pushButton_openfile_clicked() {
  using namespace window_texts;
  code_length = 0;
  const_offset = 0;
  const_length = 0;
  encrypt_byte = 0;

  package_dialog_open = true;
  file_name = package_dialog(this);
  package_dialog_open = false;
  if (file_name.isEmpty()) return;
  ui->lineEdit->setText(file_name);

  // The name is looked up once and only a regular file is opened: a FIFO put at the name would
  // keep the window waiting for a writer that may never come, and opening a device acts on it.
  const int fd = open_regular_file(QFile::encodeName(file_name).constData());
  if (fd < 0) return;
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);   // Qt did not take it over
    return;
  }
  const qint64 size = file.size();
  if (size > zpk::kMaxPackageSize) {
    ui->textEdit->append(QString::fromUtf8(kFileTooLarge));
    file.close();
    return;
  }
  qDebug(kDebugFileSize, static_cast<int>(size));
  QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
  if (!file.seek(0) || file.read(bytes.data(), size) != size) {
    file.close();
    return;
  }
  file.close();

  // Bytes an earlier, longer package left behind read as zeros again.
  const int32_t earlier = package_length;
  package_length = static_cast<int32_t>(size);
  if (size > 0) std::memcpy(package_buffer, bytes.constData(), static_cast<size_t>(size));
  if (earlier > size) std::memset(package_buffer + size, 0, static_cast<size_t>(earlier - size));
  bytes.clear();

  DebugRecords debug;
  const zpk::PackageReading reading =
      zpk::read_package(package_buffer, static_cast<uint32_t>(size), &debug);
  const zpk::PackageSummary& s = reading.summary;
  code_length = s.code_length;
  const_offset = s.const_offset;
  const_length = s.const_length;
  encrypt_byte = s.encrypt_byte;
  std::copy(std::begin(s.version_word), std::end(s.version_word), version_word);

  QTextEdit* log = ui->textEdit;
  log->append(QString::fromUtf8(kOpenFileOk));
  log->append(QString::asprintf(kFileSize, static_cast<unsigned>(size)));
  log->append(QString::asprintf(kFileCrc, reading.check_high, reading.check_low));
  if (reading.refusal == zpk::Refusal::Empty) {
    log->append(QString::fromUtf8(kEmptyPackage));
    return;
  }
  if (reading.refusal == zpk::Refusal::BadMagic) {
    log->append(QString::fromUtf8(kZpkFileError));
    return;
  }
  if (reading.malformation == zpk::Malformation::ShortHeader) {
    log->append(malformed_text(reading));
    return;
  }
  if (reading.family_pair == zpk::Family::QM36XX) log->append(QString::fromUtf8(kQm36xxFile));
  if (reading.family_pair == zpk::Family::RTXX) log->append(QString::fromUtf8(kRtxxFile));

  switch (reading.refusal) {
    case zpk::Refusal::BadBootField:
      qDebug(kDebugBootError, boot_error_number(reading.boot_test));
      return;
    case zpk::Refusal::CodeLengthTooShort:
      qDebug(kDebugCodeLength, static_cast<int>(s.code_length));
      return;
    case zpk::Refusal::Malformed:
      log->append(malformed_text(reading));
      return;
    default:
      break;
  }
  for (const QString& text : summary_texts(s)) log->append(text);
  log->append(QString::fromUtf8(kZpkFileOk));
}
