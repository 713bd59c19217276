// The start handler: one walk over every present interface; each boot-mode device gets its own
// start_up_signal, each normal-mode device the mode-switch feature report.
#include <QCheckBox>
#include <QDebug>
#include <QTextEdit>

#include <cstring>

#include "front_end/device_identity.h"
#include "front_end/main_window.h"
#include "front_end/main_window_form.h"
#include "front_end/process_values.h"
#include "front_end/window_texts.h"

namespace {

constexpr size_t kModeSwitchLength = 9;   // report number 0 and eight data bytes
constexpr uint8_t kCheckVersion = 0x55;   // request: compare versions before resetting
constexpr uint8_t kNoVersionCheck = 0xAA;
constexpr uint8_t kWillReset = 0x55;      // answer byte 1: the device resets into its boot loader

}  // namespace

void MainWindow::on_pushButton_start_clicked() {
  if (boot_linked == 0 && sdk_linked == 0) {
    ui->textEdit->append(QString::fromUtf8(window_texts::kPlugInDevice));
    return;
  }
  hid::walk_interfaces(
      [this](hid::Interface& itf) {
        const VidPid ids = read_vid_pid(itf.instance_id);
        if (itf.usage_page == kVendorUsagePage &&
            (itf.usage == kNormalUsage || itf.usage == kPlainUsage) && ids.found) {
          qDebug(window_texts::kDebugOut, ids.vid, ids.pid);
        }
        switch (start_class(itf, ids)) {
          case StartClass::Boot:
            // The writer opens the device itself; this handle is closed first, and only here.
            hid::close_device(itf.handle);
            itf.handle = hid::kNoHandle;
            emit start_up_signal(QString::fromStdString(itf.device_path));
            break;
          case StartClass::Normal:
            switch_mode(itf);
            break;
          case StartClass::None:
            break;
        }
        return hid::Visit::Continue;
      },
      [](int index) { qDebug() << index; });
}

void MainWindow::switch_mode(const hid::Interface& itf) {
  qDebug(window_texts::kDebugUsagePage, itf.usage_page, itf.usage);
  qDebug() << QString::fromStdString(itf.device_path);
  if (package_length == 0) {
    ui->textEdit->append(QString::fromUtf8(window_texts::kOpenFileFirst));
    return;
  }
  uint8_t report[kModeSwitchLength] = {0};
  report[1] = code_length != 0 && ui->checkBox->isChecked() ? kCheckVersion : kNoVersionCheck;
  if (code_length != 0) std::memcpy(report + 2, version_word, sizeof version_word);
  hid::set_feature(itf.handle, report, sizeof report);   // its result is not judged
  const bool answered = hid::get_feature(itf.handle, report, sizeof report);
  ui->textEdit->append(QString::fromUtf8(answered && report[1] == kWillReset
                                             ? window_texts::kChipReset
                                             : window_texts::kNoUpgradeNeeded));
}
