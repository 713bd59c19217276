// The writer's launch from the window: the real embedded writer started for an emulated boot
// loader (this test process runs under umockdev-wrapper), and the starts the window refuses.
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "front_end/writer_file.h"
#include "tests/common/package_builder.h"
#include "tests/emulator/emulated_devices.h"
#include "tests/front_end/emulated_workplace.h"
#include "tests/front_end/window_fixture.h"

namespace {

const QString kNotPrepared =
    QStringLiteral("upgrade_flash.exe was not prepared at start: the writer is not started");
// The entry of a writer file that is not fit to run, for each reason.
QString refused(const char* why) {
  return QStringLiteral("upgrade_flash.exe %1: the writer is not started").arg(why);
}

std::vector<uint8_t> to_vector(const QByteArray& bytes) { return {bytes.begin(), bytes.end()}; }

bool descriptor_free(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Watches a FIFO from a thread of its own while it lives. Whoever opens the FIFO for reading
// waits there for a writer: each such reader is counted and let go at once (the FIFO is opened
// for writing and closed, so the reader reads an end of file), and no test hangs on it.
class FifoReaderRelease {
 public:
  explicit FifoReaderRelease(const QByteArray& path)
      : thread_([this, path] {
          while (!stop_) {
            // Opening for writing without waiting succeeds only while a reader has it open. The
            // system calls are made directly: umockdev's preload holds one lock across each
            // open() it wraps, and a reader waiting inside its open() still holds it.
            const long fd = syscall(SYS_openat, AT_FDCWD, path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
              ++readers_;
              syscall(SYS_close, fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~FifoReaderRelease() {
    stop_ = true;
    thread_.join();
  }
  int readers() const { return readers_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> readers_{0};
  std::thread thread_;
};

}  // namespace

Q_DECLARE_METATYPE(emulator::BootScript)

class WriterLaunchTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void writes_the_package_into_the_boot_loader();
  void failed_upgrade_ends_with_upgrade_error_data();
  void failed_upgrade_ends_with_upgrade_error();
  void writes_the_package_with_standard_input_and_error_closed();
  void second_start_while_the_writer_runs_starts_nothing();
  void refused_package_shows_the_writer_refusal();
  void no_package_and_none_chosen();
  void package_chosen_at_the_start();
  void refused_writer_files_data();
  void refused_writer_files();
  void name_exchanged_after_the_check_runs_the_checked_writer();
  void writer_killed_after_its_start_is_no_failed_start();
  void package_path_with_a_tag_shows_as_written();

 private:
  std::unique_ptr<MainWindow> window_with_writer() const { return place_.window(); }
  EmulatedWorkplace place_;
  const std::unique_ptr<QTemporaryDir>& work_ = place_.work;
  const std::unique_ptr<emulator::Testbed>& testbed_ = place_.testbed;
  const QByteArray& writer_ = place_.writer;
};

void WriterLaunchTest::initTestCase() {
  QVERIFY2(place_.prepare(WRITER_PATH), "run under umockdev-wrapper, with the writer built");
}

void WriterLaunchTest::init() { QVERIFY(place_.enter()); }

void WriterLaunchTest::cleanup() { place_.leave(); }

void WriterLaunchTest::writes_the_package_into_the_boot_loader() {
  emulator::BootDevice& device = testbed_->add_boot_device();
  const std::vector<uint8_t> package =
      testpkg::Builder().code(20000).constant(0x40000, 9000).bytes();
  auto window = window_with_writer();
  open_package(*window, write_package(*work_, "sample.ZPK", package));
  window->ui->checkBox->setChecked(true);
  QStringList arguments;
  connect(window->writer_process, &QProcess::started, [&] { arguments = window->writer_process->arguments(); });

  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  QCOMPARE(window->status_label->text(), QStringLiteral("upgrade start"));
  QCOMPARE(window->ui->progressBar->value(), 0);
  // Started from the handle it was checked through, never by its name.
  QVERIFY2(window->writer_process->program().startsWith("/proc/self/fd/"),
           qPrintable(window->writer_process->program()));
  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 60000);

  QCOMPARE(arguments, (QStringList{QString::fromStdString(device.device_path()),
                                   window->file_name, "y"}));
  const emulator::ReceivedImage image = emulator::rebuild_image(device.reports());
  QCOMPARE(QString::fromStdString(emulator::compare_with_package(image, package)), QString());
  QVERIFY(image.closing_ok);
  QCOMPARE(window->status_label->text(), QStringLiteral("Const upgrade OK"));
  QCOMPARE(window->ui->progressBar->value(), 100);
  const QStringList lines = log_lines(*window);
  QCOMPARE(lines.mid(lines.size() - 2), (QStringList{"Const upgrade end", "upgrade ok"}));
}

// Runs the writer cannot end "upgrade ok": whatever the last region's end text set, the label
// ends with the verdict, also when it arrives in one piece with an "updata error" before it.
// The package has 5 code sectors (inputs 1 to 5 acknowledge sectors 1, 2, 3, 4, 0) and 3
// constant sectors (inputs 6 to 8: sectors 1, 2, 0).
void WriterLaunchTest::failed_upgrade_ends_with_upgrade_error_data() {
  QTest::addColumn<emulator::BootScript>("script");
  QTest::addColumn<int>("bar");   // where the writer's steps left it
  const auto unacknowledged = [](std::set<unsigned> inputs) {
    emulator::BootScript script;
    script.unacknowledged = std::move(inputs);
    return script;
  };
  emulator::BootScript code_only = unacknowledged({5});
  code_only.reply_byte9 = 0x00;
  // Code sector 0's data reports (outputs 66 to 81) and everything after them refused: the
  // 17th refusal is the constant region's announcement, after the code region's end text.
  emulator::BootScript gone_after_code;
  gone_after_code.outputs_fail_from = 66;
  // Unplugged at constant sector 1's acknowledgement: the 17th failure falls in sector 2, whose
  // "updata error" (no "|") runs into the verdict; no step after "[progressBar]:const" moves
  // the bar, whatever the reads.
  emulator::BootScript gone_in_const;
  gone_in_const.vanish_after = 105;
  QTest::newRow("code sector 2 unacknowledged") << unacknowledged({2}) << 100;
  QTest::newRow("constant sector 0 unacknowledged") << unacknowledged({8}) << 65;
  QTest::newRow("code region alone, its sector 0 unacknowledged") << code_only << 79;
  QTest::newRow("device gone after the code region") << gone_after_code << 79;
  QTest::newRow("device gone in the constant region") << gone_in_const << 100;
}

void WriterLaunchTest::failed_upgrade_ends_with_upgrade_error() {
  QFETCH(emulator::BootScript, script);
  QFETCH(int, bar);
  emulator::BootDevice& device = testbed_->add_boot_device(script);
  auto window = window_with_writer();
  open_package(*window, write_package(*work_, "sample.ZPK",
                                      testpkg::Builder().code(20000).constant(0x40000, 9000).bytes()));
  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 60000);
  QCOMPARE(window->writer_process->exitCode(), 1);
  QVERIFY2(log_lines(*window).last().endsWith("upgrade error"), qPrintable(log_lines(*window).last()));
  QCOMPARE(window->status_label->text(), QStringLiteral("upgrade error"));
  QCOMPARE(window->ui->progressBar->value(), bar);
}

// A window whose standard input and standard error are closed, as a launcher may leave them:
// the checked handle takes the lowest free descriptor, and the one the child runs through must
// not take the next, where the child's own standard streams go.
void WriterLaunchTest::writes_the_package_with_standard_input_and_error_closed() {
  emulator::BootDevice& device = testbed_->add_boot_device();
  const std::vector<uint8_t> package =
      testpkg::Builder().code(12000).constant(0x20000, 3000).bytes();
  auto window = window_with_writer();
  open_package(*window, write_package(*work_, "sample.ZPK", package));
  bool standard_descriptor_free = false;   // at the start, after the check
  window->before_writer_start = [&] {
    standard_descriptor_free = descriptor_free(0) || descriptor_free(1) || descriptor_free(2);
  };

  const int saved_input = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int saved_error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  QVERIFY(saved_input >= 0 && saved_error >= 0);
  close(STDIN_FILENO);
  close(STDERR_FILENO);
  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  // The child has its copies since the fork: the window holds neither 0 nor 2 any more.
  const bool both_free_again = descriptor_free(STDIN_FILENO) && descriptor_free(STDERR_FILENO);
  dup2(saved_input, STDIN_FILENO);
  dup2(saved_error, STDERR_FILENO);
  close(saved_input);
  close(saved_error);
  QVERIFY2(standard_descriptor_free, "no standard descriptor was free at the start");
  QVERIFY(both_free_again);

  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 60000);
  QCOMPARE(log_lines(*window).last(), QStringLiteral("upgrade ok"));
  QCOMPARE(QString::fromStdString(
               emulator::compare_with_package(emulator::rebuild_image(device.reports()), package)),
           QString());
}

void WriterLaunchTest::second_start_while_the_writer_runs_starts_nothing() {
  emulator::BootDevice& device = testbed_->add_boot_device();
  const std::vector<uint8_t> package = testpkg::Builder().code(40000).bytes();
  auto window = window_with_writer();
  open_package(*window, write_package(*work_, "sample.ZPK", package));
  window->ui->checkBox->setChecked(false);
  int starts = 0;
  connect(window->writer_process, &QProcess::started, [&] { ++starts; });
  const QString path = QString::fromStdString(device.device_path());
  emit window->start_up_signal(path);
  QVERIFY(window->writer_process->waitForStarted(10000));
  const int lines_before = log_lines(*window).size();
  emit window->start_up_signal(path);   // refused: the running writer goes on
  QCOMPARE(log_lines(*window).size(), lines_before);   // no entry of its own
  QCOMPARE(window->status_label->text(), QStringLiteral("upgrade start"));
  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 60000);
  QCOMPARE(starts, 1);
  const emulator::ReceivedImage image = emulator::rebuild_image(device.reports());
  QCOMPARE(QString::fromStdString(image.problem), QString());
  QCOMPARE(QString::fromStdString(emulator::compare_with_package(image, package)), QString());
  QCOMPARE(window->status_label->text(), QStringLiteral("Const upgrade OK"));
}

void WriterLaunchTest::refused_package_shows_the_writer_refusal() {
  emulator::BootDevice& device = testbed_->add_boot_device();
  auto window = window_with_writer();
  open_package(*window, write_package(*work_, "bad.ZPK", {'Z', 'Q', 0x4F, 0x12, 0, 1, 2, 3, 4}));
  QVERIFY(window->package_length != 0);   // a refused package stays loaded
  const int before = log_lines(*window).size();
  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 30000);
  QCOMPARE(window->writer_process->exitCode(), 4);
  QVERIFY(log_after(*window, before).contains("ZPK file error"));
  QCOMPARE(window->status_label->text(), QStringLiteral("upgrade start"));
  QCOMPARE(window->ui->progressBar->value(), 0);
  QVERIFY(device.reports().empty());
}

void WriterLaunchTest::no_package_and_none_chosen() {
  auto window = window_with_writer();
  window->status_label->setText("before");
  window->ui->progressBar->setValue(30);
  int dialogs = 0;
  window->package_dialog = [&](QWidget*) {
    ++dialogs;
    return QString();
  };
  const int before = log_lines(*window).size();
  emit window->start_up_signal("\\\\?\\HID#X#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  QCOMPARE(dialogs, 1);
  QCOMPARE(log_after(*window, before), QStringList{"open ZPK file"});
  QCOMPARE(window->status_label->text(), QStringLiteral("before"));
  QCOMPARE(window->ui->progressBar->value(), 30);
  QCOMPARE(window->writer_process->state(), QProcess::NotRunning);
}

void WriterLaunchTest::package_chosen_at_the_start() {
  emulator::BootDevice& device = testbed_->add_boot_device();
  const std::vector<uint8_t> package = testpkg::Builder().constant(0x10000, 5000).bytes();
  auto window = window_with_writer();
  answer_dialog_with(*window, write_package(*work_, "chosen.ZPK", package));
  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  QCOMPARE(window->package_length, int(package.size()));
  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 30000);
  QCOMPARE(QString::fromStdString(
               emulator::compare_with_package(emulator::rebuild_image(device.reports()), package)),
           QString());
}

void WriterLaunchTest::refused_writer_files_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("entry");   // the log entry that says why; empty: none expected
  QTest::newRow("not prepared at start") << "not prepared" << kNotPrepared;
  QTest::newRow("replaced after start-up") << "replaced" << refused("differs from the built-in writer");
  QTest::newRow("one byte changed") << "changed" << refused("differs from the built-in writer");
  QTest::newRow("a link to an identical copy") << "link" << refused("is not a regular file");
  QTest::newRow("a FIFO") << "fifo" << refused("is not a regular file");
  QTest::newRow("owned by another user") << "other owner" << refused("is owned by another user");
  QTest::newRow("writable by the group") << "group" << refused("is writable by other users");
  QTest::newRow("writable by everyone") << "everyone" << refused("is writable by other users");
  QTest::newRow("hard-linked") << "hard link" << refused("has more than one link");
  QTest::newRow("missing") << "missing" << "upgrade_flash.exe could not be started: ";
  QTest::newRow("not executable") << "not executable" << "upgrade_flash.exe could not be started: ";
}

void WriterLaunchTest::refused_writer_files() {
  QFETCH(QString, kind);
  QFETCH(QString, entry);
  emulator::BootDevice& device = testbed_->add_boot_device();
  auto window = window_with_writer();
  if (kind == "not prepared") window->report_writer_file({WriterFileStatus::CreateFailed});
  const QString writer = QDir(work_->path()).absoluteFilePath("upgrade_flash.exe");
  QByteArray bytes = writer_;
  if (kind == "replaced") bytes = file_bytes(REPLAY_OUTPUT_PATH);
  if (kind == "changed") bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
  if (kind == "replaced" || kind == "changed") {
    QFile::remove(writer);
    write_package(*work_, "upgrade_flash.exe", to_vector(bytes));
    QVERIFY(QFile::setPermissions(writer, QFile::permissions(writer) | QFile::ExeOwner));
  }
  if (kind == "link") {
    QVERIFY(QFile::rename(writer, work_->filePath("copy")));
    QVERIFY(QFile::link(work_->filePath("copy"), writer));
  }
  const QByteArray name = writer.toLocal8Bit();
  if (kind == "fifo") {
    QVERIFY(QFile::remove(writer));
    QCOMPARE(mkfifo(name.constData(), 0755), 0);
  }
  if (kind == "other owner") QCOMPARE(chown(name.constData(), 4242, 4242), 0);   // tests run as root
  if (kind == "group") QCOMPARE(chmod(name.constData(), 0775), 0);
  if (kind == "everyone") QCOMPARE(chmod(name.constData(), 0757), 0);
  if (kind == "hard link") QCOMPARE(link(name.constData(), work_->filePath("other name").toLocal8Bit().constData()), 0);
  if (kind == "missing") QVERIFY(QFile::remove(writer));
  if (kind == "not executable") QCOMPARE(chmod(writer.toLocal8Bit().constData(), 0644), 0);

  open_package(*window, write_package(*work_, "p.ZPK", testpkg::Builder().constant(0, 16).bytes()));
  int starts = 0;
  connect(window->writer_process, &QProcess::started, [&] { ++starts; });
  const int before = log_lines(*window).size();
  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  QCOMPARE(window->status_label->text(), QStringLiteral("upgrade start"));
  QCOMPARE(window->ui->progressBar->value(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(log_lines(*window).size() > before, 10000);
  QTest::qWait(100);
  const QStringList after = log_after(*window, before);
  QCOMPARE(after.size(), 1);
  QVERIFY2(after.first().startsWith(entry), qPrintable(after.first()));
  QVERIFY(after.first().size() > entry.size() || !entry.endsWith(": "));   // the reason is given
  QCOMPARE(starts, 0);
  QCOMPARE(window->writer_process->state(), QProcess::NotRunning);
  QVERIFY(device.reports().empty());
}

// Whoever may write the working directory can put another program under the writer's name right
// after the check: the checked writer runs all the same, the other program never.
void WriterLaunchTest::name_exchanged_after_the_check_runs_the_checked_writer() {
  emulator::BootDevice& device = testbed_->add_boot_device();
  const std::vector<uint8_t> package = testpkg::Builder().code(8000).bytes();
  auto window = window_with_writer();
  open_package(*window, write_package(*work_, "p.ZPK", package));
  const QString marker = work_->filePath("impostor ran");
  const QString impostor = work_->filePath("impostor");
  const QByteArray script = "#!/bin/sh\ntouch '" + marker.toLocal8Bit() + "'\necho upgrade ok\n";
  write_package(*work_, "impostor", to_vector(script));
  QCOMPARE(chmod(impostor.toLocal8Bit().constData(), 0755), 0);
  int exchanges = 0;
  window->before_writer_start = [&] {
    ++exchanges;
    QVERIFY(QFile::remove(work_->filePath("upgrade_flash.exe")));
    QVERIFY(QFile::rename(impostor, work_->filePath("upgrade_flash.exe")));
  };
  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 30000);
  QCOMPARE(exchanges, 1);
  QCOMPARE(file_bytes(work_->filePath("upgrade_flash.exe")), script);   // the name was taken
  QVERIFY(!QFile::exists(marker));
  QCOMPARE(QString::fromStdString(
               emulator::compare_with_package(emulator::rebuild_image(device.reports()), package)),
           QString());
  const QStringList lines = log_lines(*window);
  QVERIFY(lines.contains("Code upgrade end"));
  QCOMPARE(lines.last(), QStringLiteral("upgrade ok"));
}

// A writer that dies of a signal has run and may have written part of the flash: the log must
// not say that it could not be started, nor the label give a verdict the writer never gave.
void WriterLaunchTest::writer_killed_after_its_start_is_no_failed_start() {
  emulator::BootDevice& device = testbed_->add_boot_device();
  const QByteArray killed_at_start = file_bytes(KILLED_AT_START_PATH);
  QVERIFY(!killed_at_start.isEmpty());
  auto window = place_.window_built_with(killed_at_start);
  open_package(*window, write_package(*work_, "p.ZPK", testpkg::Builder().code(8000).bytes()));
  int starts = 0;
  QList<QProcess::ProcessError> errors;
  connect(window->writer_process, &QProcess::started, [&] { ++starts; });
  connect(window->writer_process, &QProcess::errorOccurred,
          [&](QProcess::ProcessError error) { errors << error; });
  const int before = log_lines(*window).size();
  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 30000);
  QTRY_COMPARE_WITH_TIMEOUT(errors, QList<QProcess::ProcessError>{QProcess::Crashed}, 10000);
  QCOMPARE(starts, 1);
  QCOMPARE(window->writer_process->exitStatus(), QProcess::CrashExit);
  // Qt's exit code of the killed writer is the signal's number, 1: no verdict all the same.
  QCOMPARE(window->writer_process->exitCode(), 1);
  QCOMPARE(window->status_label->text(), QStringLiteral("upgrade start"));
  for (const QString& line : log_after(*window, before))
    QVERIFY2(!line.startsWith("upgrade_flash.exe could not be started"), qPrintable(line));
}

// The writer echoes the package path first, and a folder name may hold a tag. Here an <img>
// whose source, once Qt decodes its %2F, names a FIFO: a log that took the echo for HTML would
// open the FIFO while laying itself out and hold the window until someone writes to it.
void WriterLaunchTest::package_path_with_a_tag_shows_as_written() {
  emulator::BootDevice& device = testbed_->add_boot_device();
  const QString fifo = work_->filePath("image");
  QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  FifoReaderRelease release(QFile::encodeName(fifo));
  const QString folder = QStringLiteral("<img src=%1>").arg(QString(fifo).replace('/', "%2F"));
  QVERIFY(QDir(work_->path()).mkdir(folder));
  const QString path = write_package(*work_, folder + "/p.ZPK", testpkg::Builder().code(8000).bytes());
  QVERIFY(QDir::isAbsolutePath(path));
  auto window = window_with_writer();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  open_package(*window, path);
  emit window->start_up_signal(QString::fromStdString(device.device_path()));
  QTRY_COMPARE_WITH_TIMEOUT(window->writer_process->state(), QProcess::NotRunning, 60000);
  window->grab();   // the whole log laid out and painted, as on screen

  QVERIFY2(release.readers() == 0, "the log opened the file that the tag in the path names");
  QCOMPARE(log_lines(*window).last(), QStringLiteral("upgrade ok"));
  const QString log = window->ui->textEdit->toPlainText();
  QVERIFY2(log.contains("\nZPK file:" + path + "\n"), qPrintable(log));
}

QTEST_MAIN(WriterLaunchTest)
#include "writer_launch_test.moc"
