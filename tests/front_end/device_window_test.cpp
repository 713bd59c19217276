// The window and its devices: the finder, the start handler with its mode-switch report, the
// device watch, and the whole road from a normal-mode device to a flashed package. This test
// process runs under umockdev-wrapper; every device is emulated.
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "front_end/device_identity.h"
#include "front_end/process_values.h"
#include "front_end/writer_file.h"
#include "tests/common/package_builder.h"
#include "tests/emulator/emulated_devices.h"
#include "tests/front_end/emulated_workplace.h"
#include "tests/front_end/window_fixture.h"

namespace {

// One emulated interface of a test case.
struct Dev {
  // Boot gets the boot-mode report descriptor; Vendor gets normal_shape(usage); Keyboard gets
  // keyboard_shape().
  enum Kind { Boot, Vendor, Keyboard } kind = Vendor;
  uint16_t usage = 0x55AA;                  // for Vendor: page 0xFF00 with this usage
  uint16_t vid = 0x8888, pid = 0x1234;
  std::string hid_id;                       // the parent's HID_ID; empty: from bus, vid, pid
  std::vector<uint8_t> descriptor;          // for Vendor: in place of page 0xFF00 with usage
  bool openable = true;
  bool permitted = true;
  // Passed as NormalScript::answer_byte1. The "answers AA, 00, a failed get" row uses std::nullopt
  // for the failed get.
  std::optional<uint8_t> answer = 0x55;     // byte 1 of a normal-mode device's feature answer
  // Rows with 0 or 1 here expect the same outcome as a device that gave no answer.
  size_t answer_length = 9;                 // how many bytes of it the device gives back
};

// The default numbers 8888:1234 are the ones carries_our_numbers accepts, as vid_pid_reading
// checks.
Dev vendor(uint16_t usage, uint16_t vid = 0x8888, uint16_t pid = 0x1234) {
  Dev d;
  d.usage = usage;
  d.vid = vid;
  d.pid = pid;
  return d;
}
Dev boot(uint16_t vid = 0x8888, uint16_t pid = 0x1234) {
  // The usage goes unused: add() takes the Boot branch and puts in the boot-mode descriptor.
  Dev d = vendor(0xAA55, vid, pid);
  d.kind = Dev::Boot;
  return d;
}
// A normal-mode device whose report descriptor is given.
Dev described(std::vector<uint8_t> descriptor, uint16_t vid = 0x8888, uint16_t pid = 0x1234) {
  // Usage 0 does not matter: add() replaces the shape's descriptor with the given one whenever it
  // is non-empty.
  Dev d = vendor(0, vid, pid);
  d.descriptor = std::move(descriptor);
  return d;
}
Dev keyboard(uint16_t vid = 0x8888, uint16_t pid = 0x1234) {
  Dev d = vendor(0, vid, pid);
  d.kind = Dev::Keyboard;
  return d;
}
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each helper takes a Dev by value and returns a changed copy, so they nest, as in
// closed(vendor(0x55AA)).
Dev answering(Dev d, std::optional<uint8_t> answer) { d.answer = answer; return d; }
Dev answering_short(Dev d, size_t length) { d.answer_length = length; return d; }
Dev closed(Dev d) { d.openable = false; return d; }
Dev unpermitted(Dev d) { d.permitted = false; return d; }

// The order matters. Vendor replaces the whole shape, then a given descriptor overrides it.
// Keyboard comes last and replaces everything, so it ignores d.descriptor. vid, pid and hid_id are
// set after the shape is chosen, so they hold for every kind.
emulator::Device& add(emulator::Testbed& testbed, const Dev& d, bool resets = false) {
  emulator::DeviceShape shape;
  if (d.kind == Dev::Boot) shape.report_descriptor = emulator::boot_report_descriptor();
  if (d.kind == Dev::Vendor) shape = emulator::normal_shape(d.usage);
  if (!d.descriptor.empty()) shape.report_descriptor = d.descriptor;
  if (d.kind == Dev::Keyboard) shape = emulator::keyboard_shape();
  shape.vid = d.vid;
  shape.pid = d.pid;
  if (!d.hid_id.empty()) shape.hid_id = d.hid_id;
  shape.node_openable = d.openable;
  shape.node_permitted = d.permitted;
  // Only a boot device whose node can be opened gets the boot-mode script. A blocked one goes
  // through add_device without one, since no client can reach it.
  if (d.kind == Dev::Boot && d.openable && d.permitted) return testbed.add_boot_device({}, d.vid, d.pid);
  if (d.kind == Dev::Boot) return testbed.add_device(shape);
  emulator::NormalScript script;
  script.answer_byte1 = d.answer;
  script.answer_length = d.answer_length;
  script.resets = resets;
  return testbed.add_normal_device(script, shape);
}

// Generic desktop page, usage 0x0001 (a pointer): the normal usage 0x0001 on another page.
const std::vector<uint8_t> kPointer = {0x05, 0x01, 0x09, 0x01, 0xA1, 0x01, 0xC0};

// A package with code whose version bytes are 01 02 03 04.
std::vector<uint8_t> package_with_version() {
  testpkg::CodeRecord code;
  code.region_length = 4096;
  std::vector<uint8_t> bytes = testpkg::Builder().code(code).bytes();
  // Sums to 0x100C6, the same offset whole_road reads as 5 + 9 + 0x10000 + 0xB8. Writing 01..04
  // there gives the "01 02 03 04" the expected reports show.
  const size_t version_at = 5 + 5 + 4 + 0x10000 + 0xB8;
  for (size_t i = 0; i < 4; ++i) bytes[version_at + i] = uint8_t(i + 1);
  return bytes;
}

// The feature reports a device was sent, back to back.
std::vector<uint8_t> feature_sets(const emulator::Device& device) {
  std::vector<uint8_t> bytes;
  for (const emulator::Report& r : device.reports()) {
    // Takes r.length bytes of each set in order. A device sent no feature report gives an empty
    // vector, which hex() turns into the "" entries of the tables.
    if (r.kind == emulator::Report::Kind::FeatureSet) bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.begin() + r.length);
  }
  return bytes;
}

QString hex(const std::vector<uint8_t>& bytes) {
  // Gives the upper-case, space-separated form of the expected strings, for example "00 55 01 02
  // 03 04 00 00 00".
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex(' ').toUpper();
}

}  // namespace

// Needed so QFETCH can carry Dev and std::vector<Dev> columns.
Q_DECLARE_METATYPE(Dev)
Q_DECLARE_METATYPE(std::vector<Dev>)

class DeviceWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void vid_pid_reading_data();
  void vid_pid_reading();
  void finder_data();
  void finder();

  void start_handler_data();
  void start_handler();
  void start_handler_no_version_after_an_opening_without_code_data();
  void start_handler_no_version_after_an_opening_without_code();
  void start_handler_debug_messages();
  void start_handler_closes_a_boot_device_before_the_signal();

  void watch_links_and_unlinks();
  void watch_both_changes_between_two_ticks();
  void watch_boot_device_present_at_start();
  void watch_does_nothing_while_a_dialog_shows();
  void watch_scans_after_a_cancelled_dialog();
  void watch_tells_once_of_an_interface_it_may_not_open();
  void watch_names_only_what_the_udev_rule_grants_data();
  void watch_names_only_what_the_udev_rule_grants();

  void whole_road();

 private:
  // A window with its timer stopped (the tests tick it), the writer written out, and the
  // start-up signal recorded instead of starting the writer unless writer is true.
  std::unique_ptr<MainWindow> window(bool writer = false);
  void load_package(MainWindow& window, const std::vector<uint8_t>& package);

  // work_ and testbed_ are references into place_. They are declared after it, so place_ is built
  // before they bind.
  EmulatedWorkplace place_;
  const std::unique_ptr<QTemporaryDir>& work_ = place_.work;
  const std::unique_ptr<emulator::Testbed>& testbed_ = place_.testbed;
  QStringList emitted_;   // device paths of start_up_signal, in order
  // -1 until the first emission opens a descriptor; later emissions open nothing.
  int opened_at_emission_ = -1;   // a descriptor opened inside the emission
};

void DeviceWindowTest::initTestCase() {
  QVERIFY2(place_.prepare(WRITER_PATH), "run under umockdev-wrapper, with the writer built");
}

void DeviceWindowTest::init() {
  // Each test enters a fresh workplace and clears what the last one recorded.
  QVERIFY(place_.enter());
  emitted_.clear();
  opened_at_emission_ = -1;
}

void DeviceWindowTest::cleanup() { place_.leave(); }

std::unique_ptr<MainWindow> DeviceWindowTest::window(bool writer) {
  auto w = place_.window();
  if (!writer) {
    // The string-based connection that starts the writer is cut and a recorder put in its place.
    // With writer true it stays, as whole_road needs.
    QObject::disconnect(w.get(), SIGNAL(start_up_signal(QString)), w.get(), SLOT(start_up_grade(QString)));
    QObject::connect(w.get(), &MainWindow::start_up_signal, [this](const QString& path) {
      emitted_ << path;
      // Takes the lowest free number, which may be the one the walk's handle had.
      if (opened_at_emission_ < 0) opened_at_emission_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    });
  }
  return w;
}

void DeviceWindowTest::load_package(MainWindow& w, const std::vector<uint8_t>& package) {
  open_package(w, write_package(*work_, "p.ZPK", package));
  answer_dialog_with(w, QString());
}

// ---------------------------------------------------------------------------------------------

void DeviceWindowTest::vid_pid_reading_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<uint>("vid");
  QTest::addColumn<uint>("pid");
  QTest::addColumn<bool>("found");
  // A well-formed Windows-style id and the Linux-style one the testbed builds, for example
  // "HID\VID_8888&PID_1234\0003:8888:1234.0001", both read as 8888:1234.
  QTest::newRow("Linux form") << "HID\\VID_8888&PID_1234\\0003:8888:1234.0001" << 0x8888u << 0x1234u << true;
  QTest::newRow("interface suffix") << "HID\\VID_8888&PID_1234&MI_00\\7&2b4e9b3a&0&0000" << 0x8888u << 0x1234u << true;
  QTest::newRow("lower case") << "hid\\vid_8888&pid_1234\\x" << 0x8888u << 0x1234u << true;
  QTest::newRow("hex letters") << "HID\\VID_abcd&PID_Ef01\\x" << 0xABCDu << 0xEF01u << true;
  // Five digits read as 0x12345, more than 16 bits; carries_our_numbers then rejects it.
  QTest::newRow("PID_12345") << "HID\\VID_8888&PID_12345\\x" << 0x8888u << 0x12345u << true;
  // A VID field that does not parse reads as 0, yet found stays true because the PID was read.
  QTest::newRow("text between the digits and &PID_") << "HID\\VID_8888_A&PID_1234\\x" << 0u << 0x1234u << true;
  QTest::newRow("not hexadecimal") << "HID\\VID_88G8&PID_1234\\x" << 0u << 0x1234u << true;
  // Only the first VID/PID pair counts.
  QTest::newRow("first match") << "VID_1111&PID_2222\\VID_8888&PID_1234" << 0x1111u << 0x2222u << true;
  QTest::newRow("no VID/PID") << "ACPI\\PNP0303\\4&1d401fb5&0" << 0u << 0u << false;
}

void DeviceWindowTest::vid_pid_reading() {
  QFETCH(QString, id);
  QFETCH(uint, vid);
  QFETCH(uint, pid);
  QFETCH(bool, found);
  const VidPid ids = read_vid_pid(id.toStdString());
  QCOMPARE(ids.vid, vid);
  QCOMPARE(ids.pid, pid);
  QCOMPARE(ids.found, found);
  // True only for exactly 8888:1234, so the "interface suffix" row passes and "PID_12345" does
  // not.
  QCOMPARE(carries_our_numbers(ids), vid == 0x8888 && pid == 0x1234);
}

void DeviceWindowTest::finder_data() {
  QTest::addColumn<std::vector<Dev>>("devices");
  // What find_hid_device returns for the normal and the boot kind.
  QTest::addColumn<int>("normal");
  QTest::addColumn<int>("boot");
  QTest::newRow("no interface at all") << std::vector<Dev>{} << 0 << 0;
  QTest::newRow("boot-mode device, our numbers: boot only") << std::vector<Dev>{boot()} << 0 << 1;
  // Usage 55AA counts whatever the numbers; usage 0001 counts only with ours, even a PID off by
  // one fails.
  QTest::newRow("page FF00 usage 55AA, other numbers") << std::vector<Dev>{vendor(0x55AA, 0x1111, 0x2222)} << 1 << 0;
  QTest::newRow("page FF00 usage 0001, our numbers") << std::vector<Dev>{vendor(0x0001)} << 1 << 0;
  QTest::newRow("page FF00 usage 0001, other PID") << std::vector<Dev>{vendor(0x0001, 0x8888, 0x1235)} << 0 << 0;
  QTest::newRow("page FF00 other usage, our numbers") << std::vector<Dev>{vendor(0x1234)} << 1 << 0;
  QTest::newRow("keyboard, our numbers") << std::vector<Dev>{keyboard()} << 1 << 0;
  QTest::newRow("keyboard, other VID") << std::vector<Dev>{keyboard(0x8889, 0x1234)} << 0 << 0;
  Dev long_pid = keyboard();
  // The instance id and MODALIAS still carry 1234; only the parent's HID_ID names PID 00012345,
  // and the row expects no match.
  long_pid.hid_id = "0003:00008888:00012345";
  QTest::newRow("keyboard, PID_12345") << std::vector<Dev>{long_pid} << 0 << 0;
  QTest::newRow("normal and boot cannot be opened")
      << std::vector<Dev>{closed(vendor(0x55AA)), closed(boot()), unpermitted(boot())} << 0 << 0;
  // The matching boot and 55AA interfaces come after three that match nothing, so the finder must
  // go past them.
  QTest::newRow("a match behind interfaces that match nothing")
      << std::vector<Dev>{keyboard(1, 2), closed(vendor(0x55AA)), vendor(0x0002, 3, 4), boot(), vendor(0x55AA)}
      << 1 << 1;
}

void DeviceWindowTest::finder() {
  QFETCH(std::vector<Dev>, devices);
  QFETCH(int, normal);
  QFETCH(int, boot);
  // The devices are in the testbed before the window exists.
  for (const Dev& d : devices) add(*testbed_, d);
  auto w = window();
  DebugCapture capture;
  const int lines = log_lines(*w).size();
  QCOMPARE(w->find_hid_device(DEVICE_KIND_NORMAL), normal);
  QCOMPARE(w->find_hid_device(DEVICE_KIND_BOOT), boot);
  // Any other kind value, such as these four, finds nothing.
  for (int kind : {0x00, 0x56, 0xAB, -1}) QCOMPARE(w->find_hid_device(kind), 0);
  QCOMPARE(log_lines(*w).size(), lines);   // nothing logged
  QVERIFY(capture.lines.isEmpty());        // nor printed
}

// ---------------------------------------------------------------------------------------------

void DeviceWindowTest::start_handler_data() {
  QTest::addColumn<std::vector<Dev>>("devices");
  QTest::addColumn<int>("flags");          // 0 none, 1 sdk, 2 boot
  QTest::addColumn<QString>("package");    // "", "const" (no code), "code"
  QTest::addColumn<bool>("ticked");
  QTest::addColumn<QStringList>("entries");
  QTest::addColumn<QStringList>("reports");   // the feature bytes each device was sent, in order
  QTest::addColumn<QList<int>>("emitted");     // which devices got start_up_signal, in order
  // The log entries the start handler writes when it sends a reset and when the device's answer
  // leaves it alone.
  const QString reset = "chip reset...", stays = "sdk does not need to be upgraded";
  const QString version = "01 02 03 04";
  // With no link flag the handler logs one entry and touches no device.
  QTest::newRow("no flag set: no walk") << std::vector<Dev>{vendor(0x55AA), boot()} << 0 << "code" << true
                                        << QStringList{QString::fromUtf8("请插入USB设备")}
                                        << QStringList{"", ""} << QList<int>{};
  QTest::newRow("flag set, device gone") << std::vector<Dev>{} << 1 << "code" << true << QStringList{}
                                         << QStringList{} << QList<int>{};
  // Without a package each normal-mode device gets one entry and no report.
  QTest::newRow("no package, two normal-mode devices")
      << std::vector<Dev>{vendor(0x55AA), vendor(0x0001)} << 1 << "" << true
      << QStringList{QString::fromUtf8("请先打开文件"), QString::fromUtf8("请先打开文件")}
      << QStringList{"", ""} << QList<int>{};
  // A ticked box with code sends 55 after the leading 00, then the package's version bytes and
  // three zeros.
  QTest::newRow("code, ticked") << std::vector<Dev>{vendor(0x55AA)} << 1 << "code" << true << QStringList{reset}
                                << QStringList{"00 55 " + version + " 00 00 00"} << QList<int>{};
  // The same package with the box cleared sends AA in byte 1.
  QTest::newRow("code, not ticked") << std::vector<Dev>{vendor(0x55AA)} << 1 << "code" << false
                                    << QStringList{reset} << QStringList{"00 AA " + version + " 00 00 00"}
                                    << QList<int>{};
  // A package with no code sends AA and zeros even though the box is ticked.
  QTest::newRow("no code, ticked") << std::vector<Dev>{vendor(0x55AA)} << 1 << "const" << true
                                   << QStringList{reset} << QStringList{"00 AA 00 00 00 00 00 00 00"}
                                   << QList<int>{};
  // Only the default answer 55 leads to the reset entry. AA, 00 or a failed get each log that the
  // device stays.
  QTest::newRow("answers AA, 00, a failed get")
      << std::vector<Dev>{answering(vendor(0x55AA), 0xAA), answering(vendor(0x55AA), 0x00),
                          answering(vendor(0x55AA), std::nullopt)}
      << 1 << "code" << true << QStringList{stays, stays, stays}
      << QStringList{"00 55 " + version + " 00 00 00", "00 55 " + version + " 00 00 00",
                     "00 55 " + version + " 00 00 00"}
      << QList<int>{};
  // Answers of 0 and 1 byte are treated as no answer.
  QTest::newRow("answers of 0 and 1 bytes are none, though the request asked 55")
      << std::vector<Dev>{answering_short(vendor(0x55AA), 0), answering_short(vendor(0x55AA), 1)}
      << 1 << "code" << true << QStringList{stays, stays}
      << QStringList{"00 55 " + version + " 00 00 00", "00 55 " + version + " 00 00 00"}
      << QList<int>{};
  // Boot-mode devices get no feature report; the keyboard between them is skipped, so the signals
  // go to devices 0 and 2.
  QTest::newRow("two boot-mode devices: two signals in order")
      << std::vector<Dev>{boot(), keyboard(), boot()} << 2 << "code" << true << QStringList{}
      << QStringList{"", "", ""} << QList<int>{0, 2};
  // The boot flag still asks the normal-mode device before signalling the boot-mode one.
  QTest::newRow("boot and normal together") << std::vector<Dev>{vendor(0x55AA), boot()} << 2 << "code" << true
                                            << QStringList{reset}
                                            << QStringList{"00 55 " + version + " 00 00 00", ""}
                                            << QList<int>{1};
  // The device with the other PID is sent nothing; the cleared box makes the first one's byte 1
  // AA.
  QTest::newRow("usage 0001: right numbers, wrong PID")
      << std::vector<Dev>{vendor(0x0001), vendor(0x0001, 0x8888, 0x4321)} << 1 << "code" << false
      << QStringList{reset} << QStringList{"00 AA " + version + " 00 00 00", ""} << QList<int>{};
  // The finder counts a keyboard with our numbers as normal, yet the handler sends it no report.
  QTest::newRow("our numbers on another page or usage: no report")
      << std::vector<Dev>{keyboard(), vendor(0x0002), described(kPointer)} << 1 << "code" << true
      << QStringList{} << QStringList{"", "", ""} << QList<int>{};
  // The closed and the unpermitted interface are passed over and the third one is sent the report.
  QTest::newRow("interfaces that cannot be opened are passed over")
      << std::vector<Dev>{closed(vendor(0x55AA)), unpermitted(boot()), vendor(0x55AA)} << 1 << "code" << true
      << QStringList{reset} << QStringList{"", "", "00 55 " + version + " 00 00 00"} << QList<int>{};
}

void DeviceWindowTest::start_handler() {
  QFETCH(std::vector<Dev>, devices);
  QFETCH(int, flags);
  QFETCH(QString, package);
  QFETCH(bool, ticked);
  QFETCH(QStringList, entries);
  QFETCH(QStringList, reports);
  QFETCH(QList<int>, emitted);
  std::vector<emulator::Device*> added;
  // The testbed owns each device through a shared_ptr, so these addresses stay valid as more are
  // added.
  for (const Dev& d : devices) added.push_back(&add(*testbed_, d));
  auto w = window();
  if (package == "code") load_package(*w, package_with_version());
  if (package == "const") load_package(*w, testpkg::Builder().constant(0, 64).bytes());
  w->ui->checkBox->setChecked(ticked);
  // The link flags are set by hand: 1 means normal-mode linked, 2 means boot-mode linked.
  sdk_linked = flags == 1;
  boot_linked = flags == 2;

  // Counted after the package is loaded, so only the click's entries are compared.
  const int lines = log_lines(*w).size();
  w->ui->pushButton_start->click();
  QCOMPARE(log_after(*w, lines), entries);
  QCOMPARE(sdk_linked, int(flags == 1));   // the handler changes no flag
  QCOMPARE(boot_linked, int(flags == 2));
  // Every device needs an expected report string, even an empty one.
  QCOMPARE(int(added.size()), reports.size());
  for (size_t i = 0; i < added.size(); ++i) QCOMPARE(hex(feature_sets(*added[i])), reports[int(i)]);
  QStringList expected_paths;
  // Indices into added become device paths, in the order the signal must come.
  for (int i : emitted) expected_paths << QString::fromStdString(added[size_t(i)]->device_path());
  QCOMPARE(emitted_, expected_paths);
}

// An opening that leaves no code behind (code_length 0) keeps the earlier package's version
// word in memory; the report carries zeros in its place.
void DeviceWindowTest::start_handler_no_version_after_an_opening_without_code_data() {
  QTest::addColumn<bool>("cancelled");   // else a path that cannot be read (a directory)
  QTest::newRow("dialog cancelled") << true;
  QTest::newRow("file that cannot be read") << false;
}

void DeviceWindowTest::start_handler_no_version_after_an_opening_without_code() {
  QFETCH(bool, cancelled);
  emulator::Device& normal = add(*testbed_, vendor(0x55AA));
  auto w = window();
  load_package(*w, package_with_version());
  // The second opening loads no code, and the report then carries zeros in the version bytes and
  // AA in byte 1, though the box is ticked.
  open_package(*w, cancelled ? QString() : work_->path());
  w->ui->checkBox->setChecked(true);
  sdk_linked = 1;
  w->ui->pushButton_start->click();
  QCOMPARE(hex(feature_sets(normal)), QString("00 AA 00 00 00 00 00 00 00"));
}

void DeviceWindowTest::start_handler_debug_messages() {
  add(*testbed_, keyboard());
  emulator::Device& normal = add(*testbed_, vendor(0x0001));
  add(*testbed_, vendor(0x0001, 0x8888, 0x1235));
  auto w = window();
  load_package(*w, testpkg::Builder().constant(0, 64).bytes());
  sdk_linked = 1;
  DebugCapture capture;
  w->ui->pushButton_start->click();
  // The device path is quoted with its backslashes doubled, which is how qDebug prints a string.
  const QString quoted = "\"" + QString::fromStdString(normal.device_path()).replace("\\", "\\\\") + "\"";
  // The debug lines must match exactly, including the trailing newline of each "out" line.
  QCOMPARE(capture.lines, (QStringList{"0", "out 8888 1234\n", "UsagePage:FF00 0001", quoted, "1",
                                       "out 8888 1235\n", "2"}));
}

void DeviceWindowTest::start_handler_closes_a_boot_device_before_the_signal() {
  add(*testbed_, boot());
  auto w = window();
  load_package(*w, testpkg::Builder().constant(0, 64).bytes());
  // Only the boot-mode device is linked, so the click emits one signal for it.
  boot_linked = 1;
  w->ui->pushButton_start->click();
  QCOMPARE(emitted_.size(), 1);
  // The walk does not close the handle again: what was opened during the emission stays open.
  QVERIFY(opened_at_emission_ >= 0);
  // The descriptor opened inside the emission may reuse the number of the walk's handle. Had the
  // walk closed that handle after the signal, this check would fail.
  QVERIFY(fcntl(opened_at_emission_, F_GETFD) != -1);
  // Closed here so no test leaks it.
  close(opened_at_emission_);
}

// ---------------------------------------------------------------------------------------------

void DeviceWindowTest::watch_links_and_unlinks() {
  auto w = window();
  load_package(*w, testpkg::Builder().constant(0, 64).bytes());
  const int from = log_lines(*w).size();
  // The first tick runs with no device, so nothing links.
  w->update();
  emulator::Device& normal = add(*testbed_, vendor(0x55AA));
  w->update();
  w->update();
  // Two ticks after the normal-mode device arrives it is linked.
  QCOMPARE(sdk_linked, 1);
  emulator::Device& booted = add(*testbed_, boot());
  for (int tick = 0; tick < 5; ++tick) w->update();   // one link, one start
  QCOMPARE(boot_linked, 1);
  QVERIFY(w->ui->pushButton_start->isEnabled());
  // Each removal is followed by a tick that logs its unlink; the third tick adds nothing.
  testbed_->remove_device(normal);
  w->update();
  testbed_->remove_device(booted);
  w->update();
  w->update();
  // The start handler that the boot-mode arrival ran also asked the normal-mode device.
  QCOMPARE(log_after(*w, from), (QStringList{"sdk usb device link", "boot usb device link", "chip reset...",
                                            "sdk usb device unlink", "boot usb device unlink"}));
  QCOMPARE(emitted_.size(), 1);
  QCOMPARE(sdk_linked, 0);
  QCOMPARE(boot_linked, 0);
}

void DeviceWindowTest::watch_both_changes_between_two_ticks() {
  auto w = window();
  load_package(*w, testpkg::Builder().constant(0, 64).bytes());
  // The first tick links the normal-mode device before the log position is taken.
  emulator::Device& normal = add(*testbed_, vendor(0x55AA));
  w->update();
  const int from = log_lines(*w).size();
  // Normal mode to boot loader between two ticks, and back.
  testbed_->remove_device(normal);
  // One tick must report both the unlink and the boot-mode link, in that order, and signal the new
  // device once.
  emulator::Device& booted = add(*testbed_, boot());
  w->update();
  QCOMPARE(log_after(*w, from), (QStringList{"sdk usb device unlink", "boot usb device link"}));
  QCOMPARE(emitted_, QStringList{QString::fromStdString(booted.device_path())});
  testbed_->remove_device(booted);
  // The way back also fits in one tick and emits no second signal.
  add(*testbed_, vendor(0x55AA));
  w->update();
  QCOMPARE(log_after(*w, from), (QStringList{"sdk usb device unlink", "boot usb device link",
                                            "sdk usb device link", "boot usb device unlink"}));
  QCOMPARE(emitted_.size(), 1);
}

void DeviceWindowTest::watch_boot_device_present_at_start() {
  // Both devices exist before the window, so its first tick finds them at once.
  emulator::Device& booted = add(*testbed_, boot());
  add(*testbed_, vendor(0x55AA));
  auto w = window();
  const QString path = write_package(*work_, "p.ZPK", testpkg::Builder().constant(0, 64).bytes());
  int dialogs = 0;
  w->package_dialog = [&](QWidget*) {
    ++dialogs;
    return path;
  };
  const int from = log_lines(*w).size();
  w->update();
  QCOMPARE(dialogs, 1);   // the package first
  const QStringList after = log_after(*w, from);
  // Only the last three entries are checked; the earlier ones come from loading the package.
  QCOMPARE(after.mid(after.size() - 3),
           (QStringList{"sdk usb device link", "boot usb device link", "chip reset..."}));
  QCOMPARE(emitted_, QStringList{QString::fromStdString(booted.device_path())});
  w->update();
  // The second tick asks for no package and starts nothing again.
  QCOMPARE(dialogs, 1);
  QCOMPARE(emitted_.size(), 1);
}

void DeviceWindowTest::watch_does_nothing_while_a_dialog_shows() {
  add(*testbed_, vendor(0x55AA));
  add(*testbed_, boot());
  auto w = window();
  const QString path = write_package(*work_, "p.ZPK", testpkg::Builder().constant(0, 64).bytes());
  int dialogs = 0;
  int lines_inside = -1;
  w->package_dialog = [&](QWidget*) {
    ++dialogs;
    const int lines = log_lines(*w).size();
    // The ticks run from inside the dialog. lines_inside is set only if they logged nothing and
    // linked nothing.
    for (int tick = 0; tick < 3; ++tick) w->update();   // ticks while the dialog shows
    if (log_lines(*w).size() == lines && sdk_linked == 0 && boot_linked == 0) lines_inside = lines;
    return path;
  };
  w->update();
  QCOMPARE(dialogs, 1);
  QVERIFY(lines_inside >= 0);   // nothing changed inside
  QCOMPARE(sdk_linked, 1);      // the first tick goes on after the dialog
  QCOMPARE(boot_linked, 1);
  QCOMPARE(emitted_.size(), 1);
}

void DeviceWindowTest::watch_scans_after_a_cancelled_dialog() {
  // Without a loaded package, the first tick opens the dialog.
  add(*testbed_, vendor(0x55AA));
  auto w = window();
  int dialogs = 0;
  w->package_dialog = [&](QWidget*) {
    ++dialogs;
    return QString();
  };
  w->update();
  QCOMPARE(dialogs, 1);
  // A cancelled dialog still leaves the device linked.
  QCOMPARE(sdk_linked, 1);
  w->update();
  QCOMPARE(dialogs, 2);   // asked again on the next tick
  w->ui->pushButton_start->click();
  // The start then finds no package and logs the same prompt as the "no package" row.
  QVERIFY(log_lines(*w).contains(QString::fromUtf8("请先打开文件")));
}

void DeviceWindowTest::watch_tells_once_of_an_interface_it_may_not_open() {
  auto w = window();
  load_package(*w, testpkg::Builder().constant(0, 64).bytes());
  // Other numbers and a keyboard's descriptor: its refused open is never logged.
  add(*testbed_, unpermitted(keyboard(0x1111, 0x2222)));   // not ours: never told
  emulator::Device& ours = add(*testbed_, unpermitted(vendor(0x55AA, 0x0483, 0x5750)));
  const int from = log_lines(*w).size();
  for (int tick = 0; tick < 3; ++tick) w->update();
  QStringList after = log_after(*w, from);
  // Three ticks give a single entry for our interface.
  QCOMPARE(after.size(), 1);
  // The entry begins with the node path and the instance id in parentheses.
  QVERIFY2(after[0].startsWith(QString::fromStdString(ours.node_path() + " (" + ours.instance_id() + ")")),
           qPrintable(after[0]));
  QVERIFY(after[0].contains("permission denied"));
  QVERIFY(after[0].contains("udev/70-upgrade-tool.rules"));
  QCOMPARE(sdk_linked, 0);
  // Unplugged and plugged in again: a new arrival, told again.
  testbed_->remove_device(ours);
  w->update();
  // A boot-mode device with our default numbers counts as a new arrival and is logged once more.
  add(*testbed_, unpermitted(boot()));
  w->update();
  w->update();
  after = log_after(*w, from);
  QCOMPARE(after.size(), 2);
  QVERIFY(after[1].contains("permission denied"));
}

// The entry names an interface this user may not open only when installing the udev rule
// would open it: every top-level collection and the numbers count, as for the rule.
void DeviceWindowTest::watch_names_only_what_the_udev_rule_grants_data() {
  QTest::addColumn<Dev>("device");
  QTest::addColumn<bool>("named");
  // Named only when the udev rule would open it: every top-level collection and the numbers count.
  QTest::newRow("keyboard, our numbers") << keyboard() << false;
  // The keyboard collection next to the vendor one keeps the interface unnamed.
  QTest::newRow("normal firmware then keyboard, our numbers")
      << described(concat(emulator::vendor_report_descriptor(0x55AA), emulator::keyboard_report_descriptor()))
      << false;
  // The normal firmware's collection holding a keyboard's application collection.
  QTest::newRow("keyboard nested in the normal firmware's, our numbers")
      << described({0x06, 0x00, 0xFF, 0x0A, 0xAA, 0x55, 0xA1, 0x01, 0x05, 0x01, 0x09, 0x06, 0xA1,
                    0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x81, 0x02, 0xC0, 0xC0})
      << false;
  // The boot loader is named even with other numbers.
  QTest::newRow("boot loader, other numbers") << boot(0x0483, 0x5750) << true;
  QTest::newRow("page FF00 usage 0001, our numbers") << vendor(0x0001) << true;
  // Usage 0001 is named only with our numbers.
  QTest::newRow("page FF00 usage 0001, other numbers") << vendor(0x0001, 0x0483, 0x5750) << false;
}

void DeviceWindowTest::watch_names_only_what_the_udev_rule_grants() {
  QFETCH(Dev, device);
  QFETCH(bool, named);
  auto w = window();
  load_package(*w, testpkg::Builder().constant(0, 64).bytes());
  // Every row's interface is made unpermitted; two ticks are given for any entry to appear.
  const emulator::Device& added = add(*testbed_, unpermitted(device));
  const int from = log_lines(*w).size();
  w->update();
  w->update();
  const QStringList after = log_after(*w, from);
  QCOMPARE(after.size(), named ? 1 : 0);
  if (named) {
    QVERIFY2(after[0].startsWith(QString::fromStdString(added.node_path() + " (" + added.instance_id() + ")")),
             qPrintable(after[0]));
    QVERIFY(after[0].contains("permission denied"));
  }
}

// ---------------------------------------------------------------------------------------------

void DeviceWindowTest::whole_road() {
  emulator::NormalScript script;
  // The normal-mode device resets into a boot-mode one 300 ms after it is asked.
  script.reset_delay_ms = 300;
  emulator::NormalDevice& device = testbed_->add_normal_device(script);
  // Keeps the writer connected, so the signal really starts the upgrade.
  auto w = window(true);
  // Code of 20000 bytes and a constant block of 9000 bytes at 0x40000.
  const std::vector<uint8_t> package = testpkg::Builder().code(20000).constant(0x40000, 9000).bytes();
  const QString path = write_package(*work_, "sample.ZPK", package);
  int dialogs = 0;
  w->package_dialog = [&](QWidget*) {
    ++dialogs;
    return path;
  };
  w->ui->checkBox->setChecked(true);
  const int from = log_lines(*w).size();
  // From here the window's real timer ticks every second and the QTRY macros wait for it.
  w->watch_timer->start(1000);

  QTRY_VERIFY_WITH_TIMEOUT(log_lines(*w).contains("sdk usb device link"), 5000);
  QCOMPARE(dialogs, 1);
  w->ui->pushButton_start->click();
  // Success needs both the status text and a writer process that has ended, within 60 s.
  QTRY_VERIFY_WITH_TIMEOUT(w->status_label->text() == "Const upgrade OK" &&
                               w->writer_process->state() == QProcess::NotRunning,
                           60000);
  const QStringList after = log_after(*w, from);
  // indexOf gives -1 for a missing entry, so the first check makes sure the chain of comparisons
  // has a real start.
  const auto at = [&](const char* text) { return after.indexOf(QString::fromUtf8(text)); };
  QVERIFY(at("sdk usb device link") >= 0);
  QVERIFY(at("sdk usb device link") < at("chip reset..."));
  QVERIFY(at("chip reset...") < at("sdk usb device unlink"));
  QVERIFY(at("sdk usb device unlink") < at("boot usb device link"));
  QVERIFY(at("boot usb device link") < at("upgrade ok"));
  QCOMPARE(after.mid(after.size() - 2), (QStringList{"Const upgrade end", "upgrade ok"}));
  QCOMPARE(w->ui->progressBar->value(), 100);

  const std::vector<uint8_t> sent = feature_sets(device);
  // The mode-switch report carries the four bytes at the same offset package_with_version writes
  // into.
  QCOMPARE(hex(sent), hex({0x00, 0x55, package[5 + 9 + 0x10000 + 0xB8], package[5 + 9 + 0x10000 + 0xB9],
                           package[5 + 9 + 0x10000 + 0xBA], package[5 + 9 + 0x10000 + 0xBB], 0, 0, 0}));
  // Set once the normal-mode device's reset has put the boot-mode device into the testbed.
  emulator::BootDevice* booted = device.boot_device();
  QVERIFY(booted != nullptr);
  // The image rebuilt from what the boot-mode device was sent must equal the package; an empty
  // string means no difference.
  QCOMPARE(QString::fromStdString(emulator::compare_with_package(emulator::rebuild_image(booted->reports()), package)),
           QString());
}

// QTEST_MAIN runs each private slot as a test. The moc include is needed because the Q_OBJECT
// class lives in this .cpp.
QTEST_MAIN(DeviceWindowTest)
#include "device_window_test.moc"
