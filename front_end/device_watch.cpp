// The device watch, once a second: asks for a package while none is loaded, tells the log when
// a normal-mode or boot-mode device arrives or leaves, and runs the start handler when a
// boot-mode device arrives.
#include <QPushButton>
#include <QTextEdit>

#include <cerrno>

#include "front_end/device_identity.h"
#include "front_end/main_window.h"
#include "front_end/main_window_form.h"
#include "front_end/process_values.h"
#include "front_end/window_texts.h"

void MainWindow::update() {
  using namespace window_texts;
  if (package_dialog_showing()) return;
  if (package_length == 0) on_pushButton_openfile_clicked();

  std::vector<hid::Interface> unopened;
  const int normal = find_hid_device(DEVICE_KIND_NORMAL, &unopened);
  if (normal == 1 && sdk_linked == 0) {
    sdk_linked = 1;
    ui->textEdit->append(QString::fromUtf8(kSdkLink));
  } else if (normal == 0 && sdk_linked == 1) {
    sdk_linked = 0;
    ui->textEdit->append(QString::fromUtf8(kSdkUnlink));
  }

  const int boot = find_hid_device(DEVICE_KIND_BOOT, &unopened);
  // Without a boot-mode device, the boot scan visited every interface.
  report_unpermitted(unopened, boot == 0);
  if (boot == 1 && boot_linked == 0) {
    boot_linked = 1;
    ui->textEdit->append(QString::fromUtf8(kBootLink));
    ui->pushButton_start->setEnabled(true);
    on_pushButton_start_clicked();
  } else if (boot == 0 && boot_linked == 1) {
    boot_linked = 0;
    ui->textEdit->append(QString::fromUtf8(kBootUnlink));
  }
}

void MainWindow::report_unpermitted(const std::vector<hid::Interface>& unopened, bool all_seen) {
  std::set<std::string> seen;
  for (const hid::Interface& itf : unopened) {
    if ((itf.open_error != EACCES && itf.open_error != EPERM) || !rule_would_grant(itf)) continue;
    const std::string key = itf.node_path + " " + itf.instance_id;
    seen.insert(key);
    if (!unpermitted_reported.insert(key).second) continue;
    ui->textEdit->append(QString::fromUtf8(window_texts::kNoPermission)
                             .arg(QString::fromStdString(itf.node_path),
                                  QString::fromStdString(itf.instance_id)));
  }
  if (!all_seen) return;
  for (auto it = unpermitted_reported.begin(); it != unpermitted_reported.end();) {
    it = seen.count(*it) ? std::next(it) : unpermitted_reported.erase(it);
  }
}
