// The window of the upgrade tool: the state of the upgrade work and the slots that do it.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QString>
#include <cstdint>

#include "front_end/writer_file.h"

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
  void report_writer_file(WriterFileStatus status);
  // Whether the writer launch may start the writer file; it refuses to when this is false.
  bool writer_may_start() const;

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

  // The font of the log, the package path and the progress bar.
  static QFont working_font();
};
