// The window of the upgrade tool: the state of the upgrade work and the slots that do it.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "front_end/writer_file.h"

// Device kinds the finder looks for.
constexpr int DEVICE_KIND_NORMAL = 0xAA;  // a device running its normal firmware ("sdk" device)
constexpr int DEVICE_KIND_BOOT = 0x55;    // a device running its boot loader

namespace hid {
struct Interface;
}
class QLabel;
class QProcess;
class QTimer;
struct MainWindowForm;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up hands over what became of the writer file, once the log exists: a failure or a
  // refused leftover is written to the log, and the writer is started only when allowed.
  // image is the built-in writer: the writer file is started only while it holds exactly these
  // bytes.
  void report_writer_file(const WriterFileOutcome& outcome, const unsigned char* image = nullptr,
                          size_t image_size = 0);
  // Whether the writer launch may start the writer file; it refuses to when this is false.
  bool writer_may_start() const;

  // The package dialog: returns the chosen path, or an empty string when it was cancelled.
  // ask_for_package is the real, modal dialog; tests put their own function in its place.
  using PackageDialog = std::function<QString(QWidget* parent)>;
  static QString ask_for_package(QWidget* parent);
  PackageDialog package_dialog = ask_for_package;
  // Whether a package dialog is showing now, whoever opened it.
  bool package_dialog_showing() const;

  // 1 when an interface of this kind is present, else 0. Reads and changes no member.
  int find_hid_device(int kind) const;

  // Runs between the writer file's check and the writer's start, when set (for tests: it does
  // what another user could do to the file's name meanwhile).
  std::function<void()> before_writer_start;

  // Shows one read of the writer's output in the log, the status label and the progress bar.
  void show_writer_output(const QByteArray& bytes);

  int32_t package_length = 0;         // byte length of the loaded package; 0: none loaded
  QString file_name;                  // the package last chosen in the package dialog
  QProcess* writer_process = nullptr; // runs the writer file; a child of the window
  QLabel* status_label = nullptr;     // red status text lying over the progress bar
  QTimer* watch_timer = nullptr;      // ticks the device watch every 1000 ms
  MainWindowForm* ui = nullptr;       // the form, with a pointer to every widget

 signals:
  void start_up_signal(QString device_path);

 public slots:
  void start_up_grade(QString device_path);
  void exe_run_log();
  void exe_run_end(int exit_code);
  // The device watch. Hides QWidget::update(): the watch timer reaches this slot.
  void update();

 private slots:
  void on_pushButton_start_clicked();
  void on_pushButton_openfile_clicked();
  void on_textEdit_textChanged();

 private:
  WriterFileStatus writer_file_status = WriterFileStatus::NotPrepared;
  const unsigned char* writer_image = nullptr;
  size_t writer_image_size = 0;
  bool package_dialog_open = false;

  // Interfaces the udev rule grants that could not be opened for lack of permission, each told
  // once per arrival: their node paths and instance identifiers.
  std::set<std::string> unpermitted_reported;

  // Starts the writer file with these arguments, unless it may not or must not be run.
  void start_writer(const QStringList& arguments);
  // Starts the writer from fd, an open handle on the checked writer file.
  void run_writer_file(int fd, const QStringList& arguments);
  // The finder; also collects the interfaces it could not open.
  int find_hid_device(int kind, std::vector<hid::Interface>* unopened) const;
  // Tells the log of interfaces the udev rule grants that could not be opened for lack of
  // permission: the rule is missing.
  // all_seen: the scans visited every present interface, so one not seen has left.
  void report_unpermitted(const std::vector<hid::Interface>& unopened, bool all_seen);
  // The mode switch of one normal-mode interface: the feature report out, the answer judged.
  void switch_mode(const hid::Interface& itf);

  // The font of the log, the package path and the progress bar.
  static QFont working_font();
};
