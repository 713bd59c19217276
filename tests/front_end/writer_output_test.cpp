// The writer's output as the window shows it: the rules for each piece, and a real writer's
// recorded output read through a real pipe, cut into reads at chosen places.
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCodec>
#include <QtTest>

#include <unistd.h>

#include "front_end/writer_file.h"
#include "tests/common/package_builder.h"
#include "tests/emulator/emulated_devices.h"
#include "tests/front_end/window_fixture.h"

namespace {

// What the window shows of a run: label, bar, log lines after the usage lines.
struct Shown {
  QString label;
  int bar = 0;
  QStringList lines;
  bool operator==(const Shown& o) const { return label == o.label && bar == o.bar && lines == o.lines; }
};

QString describe(const Shown& s) {
  return QString("label \"%1\", bar %2, lines [%3]").arg(s.label).arg(s.bar).arg(s.lines.join(" / "));
}

// The window, put back to a known state: label "upgrade start", bar 0, an empty log.
struct Fresh {
  explicit Fresh(MainWindow& w) : window(w) {
    window.status_label->setText("upgrade start");
    window.ui->progressBar->setValue(0);
    window.ui->textEdit->clear();
  }
  Shown shown() const {
    const bool empty = window.ui->textEdit->document()->isEmpty();
    return {window.status_label->text(), window.ui->progressBar->value(),
            empty ? QStringList() : log_lines(window)};
  }
  MainWindow& window;
};

QByteArray bytes_of(const std::string& s) { return QByteArray(s.data(), int(s.size())); }

// A real writer's output for a small package (two code and two constant sectors), each write
// it made on its own, recorded against the emulated boot loader.
QList<QByteArray> recorded_writer_writes() {
  static QList<QByteArray> writes;
  if (!writes.isEmpty()) return writes;
  QTemporaryDir dir;
  const std::vector<uint8_t> package = testpkg::Builder().code(8192).constant(0x40000, 8000).bytes();
  const QString path = write_package(dir, "sample.ZPK", package);
  emulator::Testbed testbed;
  emulator::BootDevice& device = testbed.add_boot_device();
  const emulator::RunResult run = testbed.run(
      {WRITER_PATH, device.device_path(), path.toStdString(), "y"}, 60, false, true);
  for (const std::string& w : run.writes) writes << bytes_of(w);
  return writes;
}

QByteArray joined(const QList<QByteArray>& parts) {
  QByteArray all;
  for (const QByteArray& p : parts) all += p;
  return all;
}

// The chunk file of replay_output.
QByteArray chunk_file(const QList<QByteArray>& chunks) {
  QByteArray file;
  for (const QByteArray& chunk : chunks) {
    const quint32 n = quint32(chunk.size());
    const char header[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    file += QByteArray(header, 4) + chunk;
  }
  return file;
}

}  // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class WriterOutputTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void pieces_data();
  void pieces();
  void whole_run_in_one_read_and_write_by_write();
  void log_shown_follows_its_end();
  void through_a_pipe_at_chosen_cuts_data();
  void through_a_pipe_at_chosen_cuts();
  void through_a_pipe_at_every_cut_into_two_reads();
  void restarts_connect_once_and_show_each_piece_once();
  void each_start_sets_the_label_and_the_bar_back();

 private:
  // Starts replay_output as the writer, through start_up_grade, with these chunks as its reads.
  void start_replay(MainWindow& window, const QList<QByteArray>& chunks);
  QTemporaryDir work_;
  QString previous_dir_;
  QByteArray replay_image_;
};

void WriterOutputTest::initTestCase() {
  // As start-up does: the writer's output is decoded as UTF-8 whatever the environment says.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));
  // The stand-in writer is the window's "built-in" writer here, written out as the writer file.
  QFile replay(REPLAY_OUTPUT_PATH);
  QVERIFY(replay.open(QIODevice::ReadOnly));
  replay_image_ = replay.readAll();
  previous_dir_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(work_.path()));
  QCOMPARE(prepare_writer_file(kWriterFileName, reinterpret_cast<const unsigned char*>(replay_image_.constData()),
                               size_t(replay_image_.size())).status,
           WriterFileStatus::Written);
  QVERIFY(!recorded_writer_writes().isEmpty());
}

void WriterOutputTest::pieces_data() {
  QTest::addColumn<QByteArray>("read");
  QTest::addColumn<QString>("label");
  QTest::addColumn<int>("bar");
  QTest::addColumn<QStringList>("entries");
  const QString start = "upgrade start";
  QTest::newRow("empty read") << QByteArray() << start << 0 << QStringList{};
  QTest::newRow("only separators") << QByteArray("||||") << start << 0 << QStringList{};
  QTest::newRow("3 characters dropped, 4 kept") << QByteArray("abc|abcd|") << start << 0 << QStringList{"abcd"};
  QTest::newRow("text before the first separator and after the last")
      << QByteArray("\nZPK file:/p.ZPK\nHID path:x\nfile size:22BYTE\nOpen File OK!|File Size:0x000016H|tail")
      << start << 0
      << QStringList{"\nZPK file:/p.ZPK\nHID path:x\nfile size:22BYTE\nOpen File OK!", "File Size:0x000016H", "tail"};
  QTest::newRow("text without separator runs into the next")
      << QByteArray("QM36XX ZPK filechip not encryption|") << start << 0
      << QStringList{"QM36XX ZPK filechip not encryption"};
  QTest::newRow("FlashErase") << QByteArray("[progressBar]:FlashErase......") << "FlashErase......" << 0
                              << QStringList{"FlashErase....."};
  QTest::newRow("FlashErase with code behind it: FlashErase only")
      << QByteArray("[progressBar]:FlashErase......[progressBar]:code[progressBar]:[042];|")
      << "FlashErase......" << 0 << QStringList{"FlashErase....."};
  QTest::newRow("FlashErase with five dots: a step of 0")
      << QByteArray("[progressBar]:FlashErase.....|") << start << 0 << QStringList{};
  QTest::newRow("code, anything behind it") << QByteArray("[progressBar]:codeXYZ[progressBar]:[100];|")
                                            << "Code upgrade......" << 0 << QStringList{"Code upgrade....."};
  QTest::newRow("const") << QByteArray("[progressBar]:const") << "Const upgrade......" << 0
                         << QStringList{"Const upgrade....."};
  QTest::newRow("step 042") << QByteArray("[progressBar]:[042];|") << start << 42 << QStringList{};
  QTest::newRow("step 100, constant form") << QByteArray("[progressBar]:[100]|") << start << 100 << QStringList{};
  QTest::newRow("step 101 ignored") << QByteArray("[progressBar]:[042];|[progressBar]:[101];|") << start << 42
                                    << QStringList{};
  QTest::newRow("step -01 passes the test, the bar ignores it")
      << QByteArray("[progressBar]:[042];|[progressBar]:[-01];|") << start << 42 << QStringList{};
  QTest::newRow("step without leading zeros reads 0")
      << QByteArray("[progressBar]:[042];|[progressBar]:[42];|") << start << 0 << QStringList{};
  QTest::newRow("step with blanks") << QByteArray("[progressBar]:[ 7 ]|") << start << 7 << QStringList{};
  QTest::newRow("bare prefix sets 0") << QByteArray("[progressBar]:[042];|[progressBar]:") << start << 0
                                      << QStringList{};
  QTest::newRow("lower-case b only logged") << QByteArray("[progressbar]:[042];|") << start << 0
                                            << QStringList{"[progressbar]:[042];"};
  QTest::newRow("Code upgrade end") << QByteArray("Code upgrade end|") << "Code upgrade OK" << 0
                                    << QStringList{"Code upgrade end"};
  QTest::newRow("Const upgrade end") << QByteArray("Const upgrade end|") << "Const upgrade OK" << 0
                                     << QStringList{"Const upgrade end"};
  QTest::newRow("end text with a blank only logged") << QByteArray("Code upgrade end |") << start << 0
                                                     << QStringList{"Code upgrade end "};
  QTest::newRow("updata error runs into the step")
      << QByteArray("updata error[progressBar]:[100];|Const upgrade end|upgrade error") << "Const upgrade OK" << 0
      << QStringList{"updata error[progressBar]:[100];", "Const upgrade end", "upgrade error"};
  QTest::newRow("zero byte ends the text") << QByteArray("upgrade ok|\0[progressBar]:[050];|", 31) << start << 0
                                           << QStringList{"upgrade ok"};
  QTest::newRow("tags and entities shown as written")
      << QByteArray("a & b|<b>bold</b>|x<br>y|1 &lt; 2|") << start << 0
      << QStringList{"a & b", "<b>bold</b>", "x<br>y", "1 &lt; 2"};
  QTest::newRow("a tag in the echoed path, its line feeds kept")
      << QByteArray("\nZPK file:/srv/<b>dir</b>/p.ZPK\nHID path:/dev/hidraw0\n|Code upgrade end|") << "Code upgrade OK" << 0
      << QStringList{"\nZPK file:/srv/<b>dir</b>/p.ZPK\nHID path:/dev/hidraw0\n", "Code upgrade end"};
  QTest::newRow("not UTF-8 decoded all the same")
      << QByteArray("\nZPK file:/tmp/\xD6\xD0.ZPK\n|") << start << 0
      << QStringList{QString::fromUtf8("\nZPK file:/tmp/\xD6\xD0.ZPK\n")};
}

void WriterOutputTest::pieces() {
  QFETCH(QByteArray, read);
  QFETCH(QString, label);
  QFETCH(int, bar);
  QFETCH(QStringList, entries);
  MainWindow window;
  Fresh fresh(window);
  window.show_writer_output(read);
  QCOMPARE(fresh.shown(), (Shown{label, bar, as_lines(entries)}));
}

void WriterOutputTest::whole_run_in_one_read_and_write_by_write() {
  // In one read and write by write, a whole run ends as it should: label, bar, last entries.
  const QList<QByteArray> writes = recorded_writer_writes();
  for (bool one_read : {true, false}) {
    MainWindow window;
    Fresh fresh(window);
    if (one_read) {
      window.show_writer_output(joined(writes));
    } else {
      for (const QByteArray& w : writes) window.show_writer_output(w);
    }
    const Shown shown = fresh.shown();
    QCOMPARE(shown.label, QStringLiteral("Const upgrade OK"));
    QCOMPARE(shown.bar, 100);
    QCOMPARE(shown.lines.mid(shown.lines.size() - 2), (QStringList{"Const upgrade end", "upgrade ok"}));
    QVERIFY(shown.lines.contains("FlashErase....."));
    if (!one_read) {
      // Read write by write, every phase shows its start.
      QVERIFY(shown.lines.contains("Code upgrade....."));
      QVERIFY(shown.lines.contains("Const upgrade....."));
    }
  }
}

void WriterOutputTest::log_shown_follows_its_end() {
  // The window on screen, its log scrolled to the end: each new entry stays in view.
  MainWindow window;
  window.watch_timer->stop();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QScrollBar* bar = window.ui->textEdit->verticalScrollBar();
  for (int read = 0; read < 60; ++read) {
    window.show_writer_output(QByteArray("entry ") + QByteArray::number(read) + "|<b>x</b>\nsecond line|");
    QCOMPARE(bar->value(), bar->maximum());
  }
  QVERIFY(bar->maximum() > 0);
}

void WriterOutputTest::start_replay(MainWindow& window, const QList<QByteArray>& chunks) {
  QFile replay_chunks(work_.filePath("chunks"));
  QVERIFY(replay_chunks.open(QIODevice::WriteOnly | QIODevice::Truncate));
  replay_chunks.write(chunk_file(chunks));
  replay_chunks.close();
  window.report_writer_file({WriterFileStatus::Written},
                            reinterpret_cast<const unsigned char*>(replay_image_.constData()),
                            size_t(replay_image_.size()));
  window.package_length = 1;   // a package is loaded; its path goes to the writer unchanged
  window.file_name = "package path";
  emit window.start_up_signal(replay_chunks.fileName());
}

void WriterOutputTest::through_a_pipe_at_chosen_cuts_data() {
  QTest::addColumn<QList<QByteArray>>("reads");
  QTest::addColumn<QString>("label");
  QTest::addColumn<int>("bar");
  QTest::addColumn<QStringList>("last");   // the last log lines
  QTest::newRow("const end text cut in two")
      << QList<QByteArray>{"[progressBar]:const", "[progressBar]:[050];|[progressBar]:[100]|Const up",
                           "grade end|upgrade ok"}
      << "Const upgrade......" << 100 << QStringList{"Const upgrade.....", "Const up", "grade end", "upgrade ok"};
  QTest::newRow("step cut before its digits")
      << QList<QByteArray>{"[progressBar]:[042];|[progressBar]:[0", "99];|"} << "upgrade start" << 0
      << QStringList{"99];"};
  QTest::newRow("code start and a step in one read, end text in another")
      << QList<QByteArray>{"[progressBar]:code[progressBar]:[100];|", "Code upgrade end|"}
      << "Code upgrade OK" << 0 << QStringList{"Code upgrade.....", "Code upgrade end"};
}

void WriterOutputTest::through_a_pipe_at_chosen_cuts() {
  QFETCH(QList<QByteArray>, reads);
  QFETCH(QString, label);
  QFETCH(int, bar);
  QFETCH(QStringList, last);
  MainWindow window;
  window.watch_timer->stop();
  Fresh fresh(window);
  start_replay(window, reads);
  QVERIFY(window.writer_process->waitForStarted(10000));
  QTRY_COMPARE_WITH_TIMEOUT(window.writer_process->state(), QProcess::NotRunning, 20000);
  QCOMPARE(window.writer_process->exitCode(), 0);
  const Shown shown = fresh.shown();
  QCOMPARE(shown.label, label);
  QCOMPARE(shown.bar, bar);
  QCOMPARE(shown.lines.mid(shown.lines.size() - last.size()), last);
}

void WriterOutputTest::through_a_pipe_at_every_cut_into_two_reads() {
  // One replay holds every cut of a real run's output into two reads, one cut after the other.
  // After each second read the window's state is taken and set back; it must be what the same
  // two reads give when shown directly.
  const QByteArray output = joined(recorded_writer_writes());
  QList<QByteArray> reads;
  for (int cut = 1; cut < output.size(); ++cut) reads << output.left(cut) << output.mid(cut);

  MainWindow window;
  window.watch_timer->stop();
  auto fresh = std::make_unique<Fresh>(window);
  QList<Shown> through_pipe;
  int read_count = 0;
  start_replay(window, reads);
  // Behind the window's own slot, which the start connected.
  connect(window.writer_process, &QProcess::readyRead, &window, [&] {
    if (++read_count % 2 != 0) return;
    through_pipe << fresh->shown();
    fresh = std::make_unique<Fresh>(window);
  });
  QTRY_COMPARE_WITH_TIMEOUT(window.writer_process->state(), QProcess::NotRunning, 120000);
  QCOMPARE(window.writer_process->exitCode(), 0);
  QCOMPARE(through_pipe.size(), output.size() - 1);

  MainWindow direct;
  direct.watch_timer->stop();
  for (int cut = 1; cut < output.size(); ++cut) {
    Fresh state(direct);
    direct.show_writer_output(reads[2 * (cut - 1)]);
    direct.show_writer_output(reads[2 * (cut - 1) + 1]);
    QVERIFY2(through_pipe[cut - 1] == state.shown(),
             qPrintable(QString("cut at %1: through the pipe %2; directly %3")
                            .arg(cut)
                            .arg(describe(through_pipe[cut - 1]), describe(state.shown()))));
  }
  // A cut inside the last end text leaves its label unset; the other cuts end as a whole run does.
  const int end_text = output.lastIndexOf("Const upgrade end|");
  QVERIFY(end_text > 0);
  for (int cut = 1; cut < output.size(); ++cut) {
    const bool inside_end_text = cut > end_text && cut < end_text + 17;
    QCOMPARE(through_pipe[cut - 1].label == QStringLiteral("Const upgrade OK"), !inside_end_text);
  }
}

void WriterOutputTest::restarts_connect_once_and_show_each_piece_once() {
  MainWindow window;
  window.watch_timer->stop();
  const int before = log_lines(window).size();
  for (int run = 0; run < 3; ++run) {
    start_replay(window, {"Const upgrade end|", "upgrade ok"});
    QTRY_COMPARE_WITH_TIMEOUT(window.writer_process->state(), QProcess::NotRunning, 20000);
  }
  QStringList expected;
  for (int run = 0; run < 3; ++run) expected << "Const upgrade end" << "upgrade ok";
  QCOMPARE(log_after(window, before), expected);
  QCOMPARE(connections_to(window.writer_process, "exe_run_log()"), 1);
  QCOMPARE(connections_to(window.writer_process, "exe_run_end(int)"), 1);
}

void WriterOutputTest::each_start_sets_the_label_and_the_bar_back() {
  // Whatever a run or a refused start left, the next start shows "upgrade start" and 0 before
  // the writer's first output.
  MainWindow window;
  window.watch_timer->stop();
  const auto label_and_bar = [&] {
    return qMakePair(window.status_label->text(), window.ui->progressBar->value());
  };
  const QPair<QString, int> at_start{"upgrade start", 0};
  const auto run_to_its_end = [&] {
    QTRY_COMPARE_WITH_TIMEOUT(window.writer_process->state(), QProcess::NotRunning, 20000);
  };

  start_replay(window, {"[progressBar]:const", "[progressBar]:[100]|Const upgrade end|", "upgrade ok"});
  run_to_its_end();
  QCOMPARE(label_and_bar(), qMakePair(QString("Const upgrade OK"), 100));

  // A start that the window refuses: no writer file it may run.
  window.report_writer_file({WriterFileStatus::CreateFailed});
  const int before = log_lines(window).size();
  emit window.start_up_signal("device");
  QCOMPARE(log_after(window, before).size(), 1);   // the entry that says why
  QCOMPARE(window.writer_process->state(), QProcess::NotRunning);
  QCOMPARE(label_and_bar(), at_start);

  // A run that stops half way, then the next upgrade.
  start_replay(window, {"[progressBar]:code", "[progressBar]:[042];|", "upgrade error"});
  run_to_its_end();
  QCOMPARE(label_and_bar(), qMakePair(QString("Code upgrade......"), 42));
  start_replay(window, {"upgrade ok"});
  QCOMPARE(label_and_bar(), at_start);
  run_to_its_end();
  QCOMPARE(label_and_bar(), at_start);
  QCOMPARE(log_lines(window).last(), QStringLiteral("upgrade ok"));
}

QTEST_MAIN(WriterOutputTest)
#include "writer_output_test.moc"
