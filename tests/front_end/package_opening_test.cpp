// Opening a package from the window: what the log, the debug output and the package values
// hold after each kind of package, and the package dialog itself.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "front_end/process_values.h"
#include "tests/common/open_watch.h"
#include "tests/common/package_builder.h"
#include "tests/front_end/window_fixture.h"

Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

using testpkg::Builder;
using testpkg::CodeRecord;

const QString kOpenOk = QStringLiteral("Open File OK!");
const QString kQm36xx = QStringLiteral("QM36XX ZPK file");
const QString kRtxx = QStringLiteral("RTXX ZPK file");

std::vector<uint8_t> rtxx_with_boot_field(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  CodeRecord code;
  code.region_length = 4096;
  code.boot_field[0] = a;
  code.boot_field[1] = b;
  code.boot_field[2] = c;
  code.boot_field[3] = d;
  return Builder().rtxx().code(code).bytes();
}

// A package of exactly size bytes: a code record filled up to it.
std::vector<uint8_t> package_of_size(uint32_t size) {
  const uint32_t overhead = static_cast<uint32_t>(Builder().code(0).bytes().size());
  return Builder().code(size - overhead).bytes();
}

QString size_text(size_t size) { return QString::asprintf("File Size:0x%06XH", unsigned(size)); }

// The three texts that open the log's report of a file read whole.
QStringList opening_texts(const std::vector<uint8_t>& bytes) {
  const size_t n = bytes.size();
  const uint8_t high = n >= 3 ? bytes[n - 3] : 0, low = n >= 4 ? bytes[n - 4] : 0;
  return {kOpenOk, size_text(n), QString::asprintf("FileCrc:0x%02X%02XH", high, low)};
}

// Turns name into a link of a regular file and then of a FIFO, by turns and as fast as it can,
// from a thread of its own until destroyed; rounds() counts the rounds done.
// An opening told of by opening() that has not ended 10 s later waits on the FIFO: from then on
// whoever waits there gets a writer that comes and goes at once, and held() tells of it.
class NameChanger {
 public:
  NameChanger(const QTemporaryDir& dir, const QString& name, const std::vector<uint8_t>& regular)
      : regular_(QFile::encodeName(write_package(dir, "regular", regular))),
        fifo_(QFile::encodeName(dir.filePath("fifo"))),
        next_(QFile::encodeName(dir.filePath("next"))),
        name_(QFile::encodeName(name)) {
    ready_ = mkfifo(fifo_.constData(), 0600) == 0 && link(fifo_.constData(), name_.constData()) == 0;
    thread_ = std::thread([this] { run(); });
  }
  ~NameChanger() {
    stop_ = true;
    thread_.join();
  }
  bool ready() const { return ready_; }   // the name holds the FIFO to begin with
  bool held() const { return held_; }
  void opening() { ++openings_; }
  unsigned rounds() const { return rounds_; }

 private:
  void run() {
    unsigned openings = openings_;
    auto since = std::chrono::steady_clock::now();
    while (!stop_) {
      for (const QByteArray* target : {&regular_, &fifo_}) {
        link(target->constData(), next_.constData());
        rename(next_.constData(), name_.constData());
      }
      ++rounds_;
      const auto now = std::chrono::steady_clock::now();
      if (openings_ != openings) {
        openings = openings_;
        since = now;
      }
      if (now - since < std::chrono::seconds(10)) continue;
      const int fd = open(fifo_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        held_ = true;
        close(fd);
      }
    }
  }

  const QByteArray regular_, fifo_, next_, name_;
  bool ready_ = false;
  std::atomic<bool> stop_{false}, held_{false};
  std::atomic<unsigned> rounds_{0}, openings_{0};
  std::thread thread_;
};

}  // namespace

class PackageOpeningTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { dir_.reset(new QTemporaryDir); }

  void packages_data();
  void packages();
  void refused_too_large_or_unreadable_keeps_the_loaded_package_data();
  void refused_too_large_or_unreadable_keeps_the_loaded_package();
  void name_changing_into_a_fifo_never_holds_the_window();
  void only_a_regular_file_is_opened_data();
  void only_a_regular_file_is_opened();
  void cancelled_dialog_after_a_loaded_package();
  void shorter_package_leaves_no_bytes_of_a_longer_one();
  void refused_boot_field_still_gives_its_version_word();
  void dialog_showing_is_known_while_it_shows();
  void real_dialog_lists_packages_in_any_letter_case();
  void real_dialog_cancelled();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

void PackageOpeningTest::packages_data() {
  QTest::addColumn<std::vector<uint8_t>>("bytes");
  QTest::addColumn<QStringList>("after_opening");   // entries after the three opening texts
  QTest::addColumn<QStringList>("debug");           // debug lines expected, in this order
  QTest::addColumn<uint>("code");
  QTest::addColumn<uint>("const_off");
  QTest::addColumn<uint>("const_len");
  QTest::addColumn<uint>("encrypt");

  const std::vector<uint8_t> example = Builder().constant(0x10000, 4).bytes();
  QTest::newRow("22-byte example")
      << example
      << QStringList{kQm36xx, "no code data\nConst_offset:0x10000\n,Const_length:4BYTE",
                     "ZPK file OK"}
      << QStringList{"filesize=22", "04 pkg"} << 0u << 0x10000u << 4u << 0u;
  QTest::newRow("constant only, at flash offset 0")
      << Builder().constant(0, 5).bytes()
      << QStringList{kQm36xx, "no code data\nConst_offset:0x0\n,Const_length:5BYTE",
                     "ZPK file OK"}
      << QStringList{"04 pkg"} << 0u << 0u << 5u << 0u;
  QTest::newRow("not encrypted, code only")
      << Builder().code(4096).bytes()
      << QStringList{kQm36xx, QString::fromUtf8("芯片未加密"), "code_length:69632BYTE", "ZPK file OK"}
      << QStringList{"02 pkg"} << 69632u << 0u << 0u << 0xFFu;
  QTest::newRow("not encrypted, code and constant")
      << Builder().code(4096).constant(0x40000, 100).bytes()
      << QStringList{kQm36xx, QString::fromUtf8("芯片未加密"),
                     "code_length:69632BYTE\nConst_offset:0x40000\nConst_length:100BYTE",
                     "ZPK file OK"}
      << QStringList{"02 pkg", "04 pkg"} << 69632u << 0x40000u << 100u << 0xFFu;
  CodeRecord encrypted;
  encrypted.region_length = 8192;
  encrypted.encrypt_byte = 0x5A;
  QTest::newRow("encrypted, code only")
      << Builder().code(encrypted).bytes()
      << QStringList{kQm36xx, QString::fromUtf8("芯片加密"), "code_length:73728BYTE", "ZPK file OK"}
      << QStringList{} << 73728u << 0u << 0u << 0x5Au;
  QTest::newRow("encrypted, code and constant, other record types")
      << Builder().raw(1, {1}).raw(3, {}).code(encrypted).raw(9, {7, 7}).constant(0, 16).bytes()
      << QStringList{kQm36xx, QString::fromUtf8("芯片加密"),
                     "code_length:73728BYTE\nConst_offset:0x0\nConst_length:16BYTE", "ZPK file OK"}
      << QStringList{"01 pkg", "03 pkg", "02 pkg", "other pkg", "04 pkg"} << 73728u << 0u << 16u
      << 0x5Au;
  QTest::newRow("no code, no constant")
      << Builder().bytes()
      << QStringList{kQm36xx, "no code data\nno const data", "ZPK file OK"} << QStringList{}
      << 0u << 0u << 0u << 0u;
  QTest::newRow("other family pair: no family text, QM36XX rule")
      << Builder().family(0x12, 0x34).code(4096).bytes()
      << QStringList{QString::fromUtf8("芯片未加密"), "code_length:69632BYTE", "ZPK file OK"}
      << QStringList{} << 69632u << 0u << 0u << 0xFFu;
  QTest::newRow("exactly 8 MiB")
      << package_of_size(8388608)
      << QStringList{kQm36xx, QString::fromUtf8("芯片未加密"),
                     QString("code_length:%1BYTE").arg(8388608 - 5 - 5 - 4 - 4), "ZPK file OK"}
      << QStringList{"filesize=8388608"} << uint(8388608 - 5 - 5 - 4 - 4) << 0u << 0u << 0xFFu;
  QTest::newRow("bad magic")
      << std::vector<uint8_t>{'Z', 'Q', 0x4F, 0x12, 0, 0xCD, 0xAB, 0, 0}
      << QStringList{"ZPK file error"} << QStringList{} << 0u << 0u << 0u << 0u;
  QTest::newRow("bad magic in 2 bytes")
      << std::vector<uint8_t>{'Z', 'Q'} << QStringList{"ZPK file error"} << QStringList{} << 0u
      << 0u << 0u << 0u;
  QTest::newRow("bad magic in 3 bytes, shorter than the header")
      << std::vector<uint8_t>{'A', 'B', 'C'} << QStringList{"ZPK file error"} << QStringList{}
      << 0u << 0u << 0u << 0u;
  QTest::newRow("RTXX boot field 00 04 00 00")
      << rtxx_with_boot_field(0x00, 0x04, 0x00, 0x00) << QStringList{kRtxx}
      << QStringList{"02 pkg", "00 04 00 00\n", "boot_code_len error 1\n"} << 69632u << 0u << 0u
      << 0xFFu;
  QTest::newRow("RTXX boot field all bits set")
      << rtxx_with_boot_field(0xFF, 0xFF, 0xFF, 0xFF) << QStringList{kRtxx}
      << QStringList{"02 pkg", "FF FF FF FF\n", "boot_code_len error 0\n"} << 69632u << 0u << 0u
      << 0xFFu;
  CodeRecord all_ff;
  all_ff.region_length = 4096;
  std::fill(std::begin(all_ff.boot_field), std::end(all_ff.boot_field), 0xFF);
  QTest::newRow("QM36XX boot field all 0xFF")
      << Builder().constant(0x100, 8).code(all_ff).bytes() << QStringList{kQm36xx}
      << QStringList{"04 pkg", "02 pkg", "boot_code_len error 2\n"} << 69632u << 0x100u << 8u
      << 0xFFu;
  QTest::newRow("code length 0x10000")
      << Builder().code(0).bytes() << QStringList{kQm36xx}
      << QStringList{"02 pkg", "code_len 65536\n"} << 65536u << 0u << 0u << 0xFFu;

  // Malformed packages: the writer's wording, after the opening texts (and the family text,
  // once the magic was read).
  QTest::newRow("malformed: shorter than its header")
      << std::vector<uint8_t>{'Z', 'P', 0x4F}
      << QStringList{"ZPK file malformed: file shorter than its 5-byte header"} << QStringList{}
      << 0u << 0u << 0u << 0u;
  QTest::newRow("malformed: 1 byte, no whole magic")
      << std::vector<uint8_t>{'A'}
      << QStringList{"ZPK file malformed: file shorter than its 5-byte header"} << QStringList{}
      << 0u << 0u << 0u << 0u;
  QTest::newRow("malformed: the magic alone")
      << std::vector<uint8_t>{'Z', 'P'}
      << QStringList{"ZPK file malformed: file shorter than its 5-byte header"} << QStringList{}
      << 0u << 0u << 0u << 0u;
  QTest::newRow("malformed: record header past the end")
      << Builder().count(2).constant(0, 4).no_trailer().bytes()
      << QStringList{kQm36xx,
                     "ZPK file malformed: record 2 header at offset 0x12 runs past the end of the file"}
      << QStringList{"04 pkg"} << 0u << 0u << 4u << 0u;
  QTest::newRow("malformed: record data past the end")
      << Builder().raw_header(4, 64, {0, 0, 0, 0}).bytes()
      << QStringList{kQm36xx, "ZPK file malformed: record 1 at offset 0x5 (data length 64) runs "
                              "past the end of the file"}
      << QStringList{} << 0u << 0u << 0u << 0u;
  QTest::newRow("malformed: code record under 260 bytes")
      << Builder().raw(2, {1, 2, 3, 4}).bytes()
      << QStringList{kQm36xx, "ZPK file malformed: code record 1 at offset 0x5 too short (data "
                              "length 4, under 260)"}
      << QStringList{"02 pkg"} << 0u << 0u << 0u << 0u;
  QTest::newRow("malformed: constant record under 4 bytes")
      << Builder().raw(4, {1, 2}).bytes()
      << QStringList{kQm36xx, "ZPK file malformed: constant record 1 at offset 0x5 too short "
                              "(data length 2, under 4)"}
      << QStringList{"04 pkg"} << 0u << 0u << 0u << 0u;
  CodeRecord short_code;  // a 256 KiB boot part asked for, 64 KiB and a little code present
  short_code.region_length = 100;
  short_code.boot_field[0] = 0x00;
  short_code.boot_field[1] = 0x01;
  QTest::newRow("malformed: code shorter than its boot part")
      << Builder().rtxx().code(short_code).bytes()
      << QStringList{kRtxx, "ZPK file malformed: code length 65636 smaller than boot length 262144"}
      << QStringList{"00 01 00 00\n"} << 65636u << 0u << 0u << 0xFFu;
}

void PackageOpeningTest::packages() {
  QFETCH(std::vector<uint8_t>, bytes);
  QFETCH(QStringList, after_opening);
  QFETCH(QStringList, debug);
  QFETCH(uint, code);
  QFETCH(uint, const_off);
  QFETCH(uint, const_len);
  QFETCH(uint, encrypt);
  MainWindow window;
  const QString path = write_package(*dir_, "p.ZPK", bytes);
  const int before = log_lines(window).size();
  DebugCapture capture;
  open_package(window, path);

  QCOMPARE(log_after(window, before), as_lines(opening_texts(bytes) + after_opening));
  QCOMPARE(window.package_length, int(bytes.size()));   // refused packages stay loaded too
  QCOMPARE(window.file_name, path);
  QCOMPARE(window.ui->lineEdit->text(), path);
  QVERIFY(std::equal(bytes.begin(), bytes.end(), package_buffer));
  QCOMPARE(uint(code_length), code);
  QCOMPARE(uint(const_offset), const_off);
  QCOMPARE(uint(const_length), const_len);
  QCOMPARE(uint(encrypt_byte), encrypt);
  // The details went to the debug output, in order, and never into the log.
  int at = 0;
  for (const QString& line : debug) {
    at = capture.lines.indexOf(line, at);
    QVERIFY2(at >= 0, qPrintable("missing debug line: " + line + " in " + capture.lines.join(" / ")));
    ++at;
  }
  for (const QString& line : capture.lines) QVERIFY(!log_lines(window).contains(line));
}

void PackageOpeningTest::refused_too_large_or_unreadable_keeps_the_loaded_package_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QStringList>("entries");
  QTest::newRow("one byte over 8 MiB") << "large" << QStringList{"file error:file size > 8MB"};
  QTest::newRow("missing file") << "missing" << QStringList{};
  QTest::newRow("directory") << "directory" << QStringList{};
  QTest::newRow("FIFO (no wait for a writer)") << "fifo" << QStringList{};
  QTest::newRow("empty file: nothing loaded")
      << "empty"
      << QStringList{kOpenOk, "File Size:0x000000H", "FileCrc:0x0000H", "Please open zpk file"};
}

void PackageOpeningTest::refused_too_large_or_unreadable_keeps_the_loaded_package() {
  QFETCH(QString, kind);
  QFETCH(QStringList, entries);
  MainWindow window;
  const std::vector<uint8_t> loaded = Builder().code(4096).constant(0, 8).bytes();
  open_package(window, write_package(*dir_, "loaded.ZPK", loaded));
  QCOMPARE(window.package_length, int(loaded.size()));

  QString path = dir_->filePath("new.ZPK");
  if (kind == "large") path = write_package(*dir_, "new.ZPK", std::vector<uint8_t>(8388609, 0x5A));
  if (kind == "directory") QVERIFY(QDir(dir_->path()).mkdir("new.ZPK"));
  if (kind == "fifo") QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
  if (kind == "empty") path = write_package(*dir_, "new.ZPK", {});
  const int before = log_lines(window).size();
  open_package(window, path);

  QCOMPARE(log_after(window, before), as_lines(entries));
  QCOMPARE(window.file_name, path);
  QCOMPARE(window.ui->lineEdit->text(), path);
  // The package loaded before stays, byte for byte; the summary values start over at 0. An
  // empty file is read whole: then no package is loaded, and nothing of the earlier one is left.
  if (kind == "empty") {
    QCOMPARE(window.package_length, 0);
    QVERIFY(std::all_of(package_buffer, package_buffer + loaded.size(), [](uint8_t b) { return b == 0; }));
  } else {
    QCOMPARE(window.package_length, int(loaded.size()));
    QVERIFY(std::equal(loaded.begin(), loaded.end(), package_buffer));
  }
  QCOMPARE(code_length, 0u);
  QCOMPARE(const_length, 0u);
  QCOMPARE(encrypt_byte, uint8_t(0));
}

// Whoever can write the package's folder may put a FIFO at the chosen name at any moment: the
// window opens whatever it finds there at once, and either reads the package whole or takes it
// for a name that is no regular file. It never waits for the FIFO's writer.
void PackageOpeningTest::name_changing_into_a_fifo_never_holds_the_window() {
  MainWindow window;
  const std::vector<uint8_t> loaded = Builder().code(4096).bytes();
  open_package(window, write_package(*dir_, "loaded.ZPK", loaded));
  const std::vector<uint8_t> bytes = Builder().constant(0x10000, 4).bytes();
  const QStringList read_whole = as_lines(
      opening_texts(bytes) +
      QStringList{kQm36xx, "no code data\nConst_offset:0x10000\n,Const_length:4BYTE", "ZPK file OK"});
  const QString path = dir_->filePath("new.ZPK");

  DebugCapture quiet;   // every reading's debug lines, not wanted here
  NameChanger changer(*dir_, path, bytes);
  QVERIFY(changer.ready());
  // A few hundred openings while the name changes, and more while it has not yet been found as
  // each of the two: the changer may have to wait for a processor a while.
  int changing = 0, read = 0, refused = 0;
  for (int tries = 0; tries < 100000 && !changer.held(); ++tries) {
    if (changing >= 300 && read > 0 && refused > 0) break;
    window.ui->textEdit->clear();
    const int length = window.package_length;
    const unsigned rounds = changer.rounds();
    changer.opening();
    open_package(window, path);
    if (changer.rounds() != rounds) ++changing;
    if (window.ui->textEdit->document()->isEmpty()) {
      ++refused;
      QCOMPARE(window.package_length, length);
    } else {
      ++read;
      QCOMPARE(log_lines(window), read_whole);
      QCOMPARE(window.package_length, int(bytes.size()));
    }
  }
  QVERIFY2(!changer.held(), "the window waited for a writer of the FIFO");
  QVERIFY(read > 0);
  QVERIFY(refused > 0);
}

void PackageOpeningTest::only_a_regular_file_is_opened_data() {
  QTest::addColumn<int>("at");   // the case of kPackagesAt
  for (const PackageAt& c : kPackagesAt) QTest::newRow(c.name) << int(&c - kPackagesAt);
}

// The window opens only a regular file as a package. A FIFO or a device file at the chosen name,
// itself or through a link, is judged without being opened (opening a device acts on it): the
// watch on it sees no open, the log says nothing and the package loaded before stays. A link to
// a regular package is followed, opened and read.
void PackageOpeningTest::only_a_regular_file_is_opened() {
  QFETCH(int, at);
  const PackageAt& c = kPackagesAt[at];
  MainWindow window;
  const std::vector<uint8_t> loaded = Builder().code(4096).bytes();
  open_package(window, write_package(*dir_, "loaded.ZPK", loaded));
  const std::vector<uint8_t> bytes = Builder().constant(0x10000, 4).bytes();
  const PlacedPackage placed = place_package(QFile::encodeName(dir_->path()).toStdString(), c, bytes);
  if (c.kind == PackageKind::Device && device_nodes_refused(placed.error))
    QSKIP(qPrintable(QStringLiteral("this machine lets the test make or open no device node of its own: ") +
                     QString::fromLocal8Bit(strerror(placed.error))));
  QVERIFY2(placed.error == 0, strerror(placed.error));
  OpenWatch watch(placed.target);
  QVERIFY(watch.ready());

  const QString path = QFile::decodeName(placed.path.c_str());
  const int before = log_lines(window).size();
  DebugCapture quiet;   // the reading's debug lines, not wanted here
  open_package(window, path);

  QCOMPARE(window.file_name, path);
  if (c.kind == PackageKind::Regular) {
    QVERIFY2(watch.opened(), "the package was not opened");
    QCOMPARE(log_after(window, before),
             as_lines(opening_texts(bytes) +
                      QStringList{kQm36xx, "no code data\nConst_offset:0x10000\n,Const_length:4BYTE",
                                  "ZPK file OK"}));
    QCOMPARE(window.package_length, int(bytes.size()));
    QVERIFY(std::equal(bytes.begin(), bytes.end(), package_buffer));
  } else {
    QVERIFY2(!watch.opened(), qPrintable(QString::fromStdString("the window opened " + placed.target)));
    QCOMPARE(log_after(window, before), QStringList());
    QCOMPARE(window.package_length, int(loaded.size()));
    QVERIFY(std::equal(loaded.begin(), loaded.end(), package_buffer));
  }
}

void PackageOpeningTest::cancelled_dialog_after_a_loaded_package() {
  MainWindow window;
  const std::vector<uint8_t> loaded = Builder().code(4096).constant(0x200, 8).bytes();
  const QString path = write_package(*dir_, "loaded.ZPK", loaded);
  open_package(window, path);
  const int before = log_lines(window).size();
  open_package(window, QString());
  QVERIFY(log_after(window, before).isEmpty());
  QVERIFY(window.file_name.isEmpty());
  QCOMPARE(window.ui->lineEdit->text(), path);
  QCOMPARE(window.package_length, int(loaded.size()));
  QCOMPARE(code_length, 0u);
  QCOMPARE(const_offset, 0u);
  QCOMPARE(const_length, 0u);
  QCOMPARE(encrypt_byte, uint8_t(0));
}

void PackageOpeningTest::shorter_package_leaves_no_bytes_of_a_longer_one() {
  MainWindow window;
  const std::vector<uint8_t> longer = Builder().code(20000, 7).constant(0, 3000).bytes();
  open_package(window, write_package(*dir_, "long.ZPK", longer));
  const std::vector<uint8_t> shorter = Builder().constant(0x10000, 4).bytes();
  open_package(window, write_package(*dir_, "short.ZPK", shorter));
  QCOMPARE(window.package_length, int(shorter.size()));
  QVERIFY(std::equal(shorter.begin(), shorter.end(), package_buffer));
  uint8_t* rest = package_buffer + shorter.size();
  QVERIFY(std::all_of(rest, package_buffer + longer.size(), [](uint8_t b) { return b == 0; }));
}

void PackageOpeningTest::refused_boot_field_still_gives_its_version_word() {
  MainWindow window;
  std::vector<uint8_t> bytes = rtxx_with_boot_field(0x00, 0x04, 0x00, 0x00);
  const size_t at = 5 + 0x100C1;   // the only record starts at offset 5
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = uint8_t(0xA0 + i);
  open_package(window, write_package(*dir_, "p.ZPK", bytes));
  QCOMPARE(code_length, 69632u);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(version_word), 4), QByteArray("\xA0\xA1\xA2\xA3"));
}

void PackageOpeningTest::dialog_showing_is_known_while_it_shows() {
  MainWindow window;
  QVERIFY(!window.package_dialog_showing());
  bool showing_inside = false;
  QWidget* parent_inside = nullptr;
  window.package_dialog = [&](QWidget* parent) {
    showing_inside = window.package_dialog_showing();
    parent_inside = parent;
    return QString();
  };
  window.ui->pushButton_openfile->click();
  QVERIFY(showing_inside);
  QCOMPARE(parent_inside, static_cast<QWidget*>(&window));
  QVERIFY(!window.package_dialog_showing());
}

namespace {

// Runs check on the package dialog once it shows, then closes it with accept or reject.
// The dialog is never left open: a dialog that did not show ends the wait with a failure.
void when_dialog_shows(std::function<void(QFileDialog*)> check, bool* seen) {
  // The poll holds itself weakly; only a pending timer keeps it alive.
  auto poll = std::make_shared<std::function<void(int)>>();
  const std::weak_ptr<std::function<void(int)>> self = poll;
  *poll = [check, seen, self](int tries) {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr && tries > 0) {
      QTimer::singleShot(20, [poll = self.lock(), tries] { (*poll)(tries - 1); });
      return;
    }
    if (dialog == nullptr) return;
    *seen = true;
    check(dialog);
    if (dialog->isVisible()) dialog->reject();
  };
  QTimer::singleShot(0, [poll] { (*poll)(250); });
}

// The names the dialog's list shows, once its directory has been read.
QStringList listed_names(QFileDialog* dialog) {
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  if (view == nullptr) return {};
  QStringList names;
  for (int tries = 0; tries < 200; ++tries) {
    QAbstractItemModel* model = view->model();
    names.clear();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
      names << model->index(row, 0, view->rootIndex()).data().toString();
    if (names.contains(QStringLiteral("sub"))) break;   // the directory has been read
    QTest::qWait(10);
  }
  names.sort();
  return names;
}

}  // namespace

void PackageOpeningTest::real_dialog_lists_packages_in_any_letter_case() {
  const std::vector<uint8_t> bytes = Builder().constant(0x10000, 4).bytes();
  for (const char* name : {"firmware.zpk", "UPPER.ZPK", "Mixed.Zpk", "notes.txt", "zpk"})
    write_package(*dir_, name, bytes);
  QVERIFY(QDir(dir_->path()).mkdir("sub"));
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_->path()));
  MainWindow window;
  window.watch_timer->stop();

  bool seen = false;
  QStringList names;
  QString caption, directory;
  QStringList filters;
  bool showing = false;
  when_dialog_shows(
      [&](QFileDialog* dialog) {
        showing = window.package_dialog_showing();
        caption = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        names = listed_names(dialog);
        // Typed into the name field, as a user would.
        auto* name_field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name_field != nullptr) name_field->setText(QStringLiteral("firmware.zpk"));
        static_cast<QDialog*>(dialog)->accept();
      },
      &seen);
  window.ui->pushButton_openfile->click();
  QDir::setCurrent(previous);

  QVERIFY(seen);
  QVERIFY(showing);
  QCOMPARE(caption, QStringLiteral("Open File"));
  QCOMPARE(directory, QDir(dir_->path()).absolutePath());
  QCOMPARE(filters, QStringList{"ZPK(*.ZPK)"});
  QCOMPARE(names, (QStringList{"Mixed.Zpk", "UPPER.ZPK", "firmware.zpk", "sub"}));
  QCOMPARE(window.file_name, QDir(dir_->path()).absoluteFilePath("firmware.zpk"));
  QCOMPARE(window.package_length, int(bytes.size()));
  QVERIFY(!window.package_dialog_showing());
}

void PackageOpeningTest::real_dialog_cancelled() {
  MainWindow window;
  window.watch_timer->stop();
  bool seen = false;
  when_dialog_shows([](QFileDialog* dialog) { dialog->reject(); }, &seen);
  window.ui->pushButton_openfile->click();
  QVERIFY(seen);
  QVERIFY(window.file_name.isEmpty());
  QCOMPARE(window.package_length, 0);
  QVERIFY(!window.package_dialog_showing());
}

QTEST_MAIN(PackageOpeningTest)
#include "package_opening_test.moc"
