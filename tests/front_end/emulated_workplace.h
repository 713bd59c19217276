// What the window's device tests share: the test process runs under umockdev-wrapper; each test
// function gets a working directory and a testbed of its own, and the real writer is the
// window's built-in one, written into that directory as start-up writes it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>

#include <memory>

#include "front_end/main_window.h"
#include "front_end/writer_file.h"
#include "tests/emulator/emulated_devices.h"

inline QByteArray file_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EmulatedWorkplace {
 public:
  // For initTestCase: false when the preload is not loaded or the writer cannot be read.
  bool prepare(const QString& writer_path) {
    void* preload = dlopen("libumockdev-preload.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (preload == nullptr) return false;
    dlclose(preload);
    writer = file_bytes(writer_path);
    previous_dir_ = QDir::currentPath();
    return !writer.isEmpty();
  }
  // For init and cleanup.
  bool enter() {
    work = std::make_unique<QTemporaryDir>();
    testbed = std::make_unique<emulator::Testbed>();
    return QDir::setCurrent(work->path());
  }
  void leave() {
    QDir::setCurrent(previous_dir_);
    testbed.reset();
    work.reset();
  }

  // A window with its watch stopped (the tests tick it) and the writer file written out.
  std::unique_ptr<MainWindow> window() const { return window_built_with(writer); }
  // The same with built_in as the window's built-in writer; built_in outlives the window.
  std::unique_ptr<MainWindow> window_built_with(const QByteArray& built_in) const {
    auto window = std::make_unique<MainWindow>();
    window->watch_timer->stop();
    const auto* image = reinterpret_cast<const unsigned char*>(built_in.constData());
    window->report_writer_file(
        prepare_writer_file(kWriterFileName, image, size_t(built_in.size())), image,
        size_t(built_in.size()));
    return window;
  }

  QByteArray writer;
  std::unique_ptr<QTemporaryDir> work;
  std::unique_ptr<emulator::Testbed> testbed;

 private:
  QString previous_dir_;
};
