// window_bench: figures of the window's own work, run under umockdev-wrapper (offscreen).
//  1. opening an 8 MiB package, against `cat` of the same file;
//  2. the time the real exe_run_log spends on a whole 8 MiB run's output, replayed write by
//     write through a pipe, against the writer's own run time for that package;
//  3. one watch tick with 32 emulated interfaces and no match, against a floor: a minimal loop
//     that opens, reads the usages of and closes the same 32 interfaces twice;
//  4. the window's CPU use while idle for 30 s with a normal-mode device linked.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "front_end/main_window.h"
#include "front_end/main_window_form.h"
#include "front_end/writer_file.h"
#include "tests/common/package_builder.h"
#include "tests/emulator/emulated_devices.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_of(const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return timer.nsecsElapsed() / 1e9;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A package near 8 MiB with both regions.
std::vector<uint8_t> large_package() {
  return testpkg::Builder().code(4100000).constant(0x40000, 4200000).bytes();
}

void open_figures(const QTemporaryDir& dir) {
  const std::string path = dir.filePath("large.ZPK").toStdString();
  write_bytes(path, large_package());
  MainWindow window;
  window.watch_timer->stop();
  window.package_dialog = [&](QWidget*) { return QString::fromStdString(path); };
  std::vector<double> opening, cat;
  for (int i = 0; i < 9; ++i) {
    opening.push_back(seconds_of([&] { QMetaObject::invokeMethod(&window, "on_pushButton_openfile_clicked"); }));
    cat.push_back(seconds_of([&] {
      QProcess process;
      process.setStandardOutputFile(QProcess::nullDevice());
      process.start("cat", {QString::fromStdString(path)});
      process.waitForFinished(-1);
    }));
  }
  std::printf("opening an 8 MiB package (%zu bytes): %.2f ms; cat of the same file: %.2f ms; "
              "ratio %.2f (target <= 2), medians of 9\n",
              large_package().size(), median(opening) * 1e3, median(cat) * 1e3,
              median(opening) / median(cat));
}

void output_figures(const QTemporaryDir& dir) {
  // The writer's real run for the large package, every write recorded.
  const std::string path = dir.filePath("large.ZPK").toStdString();
  double run_seconds = 0;
  std::vector<std::string> writes;
  {
    emulator::Testbed testbed;
    emulator::BootDevice& device = testbed.add_boot_device();
    const emulator::RunResult run =
        testbed.run({WRITER_PATH, device.device_path(), path, "y"}, 300, false, true);
    run_seconds = run.wall_seconds;
    writes = run.writes;
  }
  // Replayed through a pipe by the stand-in writer, each write one read, into the real slot.
  QByteArray chunks;
  size_t bytes = 0;
  for (const std::string& w : writes) {
    const quint32 n = quint32(w.size());
    const char header[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    chunks += QByteArray(header, 4) + QByteArray(w.data(), int(w.size()));
    bytes += w.size();
  }
  const std::string chunk_path = dir.filePath("chunks").toStdString();
  write_bytes(chunk_path, std::vector<uint8_t>(chunks.begin(), chunks.end()));
  const std::vector<uint8_t> replay = read_bytes(REPLAY_OUTPUT_PATH);
  prepare_writer_file(kWriterFileName, replay.data(), replay.size());

  MainWindow window;
  window.watch_timer->stop();
  window.report_writer_file({WriterFileStatus::Written}, replay.data(), replay.size());
  window.package_length = 1;
  QElapsedTimer timer;
  qint64 in_slot_ns = 0;
  int reads = 0;
  // Around the window's own slot: before it, and (connected after the start) behind it.
  QObject::connect(window.writer_process, &QProcess::readyRead, [&] { timer.start(); });
  emit window.start_up_signal(QString::fromStdString(chunk_path));
  QObject::connect(window.writer_process, &QProcess::readyRead, [&] {
    in_slot_ns += timer.nsecsElapsed();
    ++reads;
  });
  QEventLoop loop;
  QObject::connect(window.writer_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
  loop.exec();
  std::printf("exe_run_log on a whole 8 MiB run's output (%zu bytes in %d reads): %.2f ms; the writer's "
              "run: %.2f s; share %.4f %% (target < 1 %%)\n",
              bytes, reads, in_slot_ns / 1e6, run_seconds, in_slot_ns / 1e9 / run_seconds * 100);
}

// Opens, reads the usages of and closes every present interface, as plainly as it can be done;
// with identifiers, also reads what the instance identifier is made of (the parent's name and
// its uevent), which the walk must read and the floor of the task leaves out.
int floor_walk(bool identifiers = false) {
  int seen = 0;
  DIR* dir = opendir("/sys/class/hidraw");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (identifiers) {
      char parent[512];
      const std::string device = std::string("/sys/class/hidraw/") + entry->d_name + "/device";
      (void)!readlink(device.c_str(), parent, sizeof parent);
      const int ue = open((device + "/uevent").c_str(), O_RDONLY | O_CLOEXEC);
      char uevent[4096];
      if (ue >= 0) {
        (void)!read(ue, uevent, sizeof uevent);
        close(ue);
      }
    }
    const int fd = open((std::string("/dev/") + entry->d_name).c_str(), O_RDWR | O_CLOEXEC);
    uint8_t descriptor[4096];
    const int rd = open((std::string("/sys/class/hidraw/") + entry->d_name + "/device/report_descriptor").c_str(),
                        O_RDONLY | O_CLOEXEC);
    if (rd >= 0) {
      seen += read(rd, descriptor, sizeof descriptor) > 0;
      close(rd);
    }
    if (fd >= 0) close(fd);
  }
  closedir(dir);
  return seen;
}

void watch_figures() {
  emulator::Testbed testbed;
  for (int i = 0; i < 32; ++i) {
    emulator::DeviceShape shape = emulator::keyboard_shape();
    shape.vid = 0x1000;
    shape.pid = uint16_t(0x2000 + i);
    testbed.add_device(shape);
  }
  MainWindow window;
  window.watch_timer->stop();
  window.package_length = 1;   // no dialog
  std::vector<double> tick, floor, floor_ids;
  int floor_seen = 0;
  for (int i = 0; i < 201; ++i) {
    tick.push_back(seconds_of([&] { window.update(); }));
    floor.push_back(seconds_of([&] { floor_seen = floor_walk() + floor_walk(); }));
    floor_ids.push_back(seconds_of([&] { floor_walk(true); floor_walk(true); }));
  }
  std::printf("watch tick, 32 interfaces, no match: %.2f ms; floor (open, usages, close, twice; "
              "%d visits): %.2f ms; ratio %.2f (target <= 1.2), medians of 201\n",
              median(tick) * 1e3, floor_seen, median(floor) * 1e3, median(tick) / median(floor));
  std::printf("  the same floor reading the identifiers too (readlink, uevent): %.2f ms; ratio %.2f\n",
              median(floor_ids) * 1e3, median(tick) / median(floor_ids));
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void idle_figures(int seconds) {
  emulator::Testbed testbed;
  emulator::NormalScript script;
  script.resets = false;
  testbed.add_normal_device(script);
  MainWindow window;
  window.package_length = 1;
  window.show();
  QEventLoop loop;
  QTimer::singleShot(1500, &loop, &QEventLoop::quit);   // the first tick links the device
  loop.exec();
  const bool linked = window.ui->textEdit->toPlainText().contains("sdk usb device link");
  const double cpu_before = cpu_seconds();
  QElapsedTimer wall;
  wall.start();
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  const double cpu = cpu_seconds() - cpu_before;
  std::printf("idle for %.1f s with a normal-mode device %s: CPU %.3f s, %.3f %% of one core "
              "(target < 1 %%; the emulator's thread in this process included)\n",
              wall.elapsed() / 1e3, linked ? "linked" : "NOT linked", cpu, cpu / (wall.elapsed() / 1e3) * 100);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  open_figures(dir);
  output_figures(dir);
  watch_figures();
  idle_figures(argc > 1 ? std::atoi(argv[1]) : 30);
  return 0;
}
