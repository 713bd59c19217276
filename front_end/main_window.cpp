#include "front_end/main_window.h"

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QLineEdit>
#include <QTimer>

#include "front_end/main_window_form.h"
#include "front_end/process_values.h"
#include "front_end/window_texts.h"

namespace {

// How to use the tool, written into the log at start, one paragraph per line.
const char* const kUsageLines[] = {
    "使用方法:",
    "1.使用Packsmith软件生成ZPK升级包",
    "2.点击“打开升级文件”按钮，加载ZPK升级包",
    "3.点击开始升级",
    "4.等待升级结束和结果",
    "5.重复3,4步骤进行升级",
};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent, Qt::WindowFlags()) {
  ui = new MainWindowForm;
  setupForm(ui, this);
  setWindowTitle(QString::fromUtf8("QM36XI/RT50XX 升级工具 v2.1"));

  ui->textEdit->setFont(working_font());
  ui->lineEdit->setFont(working_font());
  ui->progressBar->setFont(working_font());

  ui->textEdit->clear();
  for (const char* line : kUsageLines) ui->textEdit->append(QString::fromUtf8(line));

  package_length = 0;
  file_name = QString::fromUtf8("");
  connect(this, SIGNAL(start_up_signal(QString)), this, SLOT(start_up_grade(QString)));

  writer_process = new QProcess(this);
  // A writer that cannot be started would leave the user with "upgrade start" and silence.
  connect(writer_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    ui->textEdit->append(QString::fromUtf8(window_texts::kWriterNotStarted)
                             .arg(writer_process->errorString()));
  });

  status_label = new QLabel(ui->progressBar, Qt::WindowFlags());
  status_label->setStyleSheet(QString::fromUtf8("color:red;"));
  status_label->resize(300, 35);

  sdk_linked = 0;
  boot_linked = 0;

  watch_timer = new QTimer(this);
  // By name, so that the timer reaches this class's update(), not QWidget's repaint slot.
  connect(watch_timer, SIGNAL(timeout()), this, SLOT(update()));
  watch_timer->start(1000);
}

MainWindow::~MainWindow() {
  // The process object goes with the window's children, after the form's widgets; a writer still
  // starting or running reports from its destructor (a failed start, its last output), and that
  // must reach no slot of a window whose widgets are gone.
  writer_process->disconnect(this);
  // The form structure only: its widgets belong to the window and go with it.
  delete ui;
}

void MainWindow::report_writer_file(const WriterFileOutcome& outcome, const unsigned char* image,
                                    size_t image_size) {
  writer_file_status = outcome.status;
  writer_image = image;
  writer_image_size = image_size;
  const std::string message = writer_file_message(outcome);
  if (!message.empty()) ui->textEdit->append(QString::fromStdString(message));
}

bool MainWindow::writer_may_start() const { return ::writer_may_start(writer_file_status); }

QFont MainWindow::working_font() { return QFont(tr("Consolas"), 20, -1, false); }

// Keeps the newest line of the log in view: the caret goes to the end, with no selection.
void MainWindow::on_textEdit_textChanged() {
  QTextCursor cursor = ui->textEdit->textCursor();
  cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
  ui->textEdit->setTextCursor(cursor);
  ui->textEdit->setFont(working_font());
}
