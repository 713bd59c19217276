// The main window and its form, right after construction and while the log changes.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaMethod>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "front_end/main_window.h"
#include "front_end/main_window_form.h"
#include "front_end/process_values.h"
#include "tests/front_end/window_fixture.h"

// Registers WriterFileOutcome with the meta-type system, so writer_file_report_data can declare a
// column of it and writer_file_report can read it back with QFETCH.
Q_DECLARE_METATYPE(WriterFileOutcome)

namespace {

// The six paragraphs the log of a newly built window holds, in this order. Later tests append to
// or edit a copy of this list, so any change to the window's start text changes their expectations
// too.
const QStringList kUsageLines = {
    QString::fromUtf8("使用方法:"),
    QString::fromUtf8("1.使用Packsmith软件生成ZPK升级包"),
    QString::fromUtf8("2.点击“打开升级文件”按钮，加载ZPK升级包"),
    QString::fromUtf8("3.点击开始升级"),
    QString::fromUtf8("4.等待升级结束和结果"),
    QString::fromUtf8("5.重复3,4步骤进行升级"),
};

// Walks the log's text blocks from the first block until next() gives an invalid one, which yields
// one string per paragraph. A QTextDocument always has at least one block, so an empty log still
// yields one empty string.
QStringList paragraphs(const QTextEdit* edit) {
  QStringList texts;
  for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
    texts << block.text();
  return texts;
}

// True only when the caret sits after the last character and nothing is selected; a selection that
// ends at the document's end still counts as false.
bool cursor_at_end(const QTextEdit* edit) {
  const QTextCursor cursor = edit->textCursor();
  return !cursor.hasSelection() && cursor.atEnd();
}

}  // namespace

// Every slot builds its own window or form and destroys it before it returns. Each _data slot
// supplies rows to the slot of the same name, and QTest runs that slot once per row.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The window directly after construction.
  void title_and_usage_lines();
  void working_fonts();
  void status_label();
  void members_and_process_values();
  void watch_timer();
  // Each row pins one of the methods that MainWindow adds to its meta-object, by its position
  // after the inherited ones.
  void signal_and_slots_in_order_data();
  void signal_and_slots_in_order();
  void connections_exist_once_data();
  void connections_exist_once();

  // The log pane.
  void appended_lines_move_the_caret_to_the_end();
  void user_edits_move_the_caret_to_the_end();
  void appended_line_scrolls_back_to_the_end();
  void log_font_restored_on_change();

  // Start-up's report about the writer file.
  void writer_file_report_data();
  void writer_file_report();

  // Closing the window.
  void destroyed_while_a_failed_writer_start_is_pending();

  // The form on a plain main window.
  void form_keeps_an_object_name_data();
  void form_keeps_an_object_name();
  void form_objects_by_name();
  void form_layouts();
  void form_widgets();
  void form_icon_data();
  void form_icon();
};

// The title and the object name are compared as literal text, including the version in the title.
void MainWindowTest::title_and_usage_lines() {
  MainWindow window;
  QCOMPARE(window.windowTitle(), QString::fromUtf8("QM36XI/RT50XX 升级工具 v2.1"));
  QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
  QCOMPARE(paragraphs(window.ui->textEdit), kUsageLines);
}

// The log, the line edit and the progress bar must carry an explicit Consolas font at size 20,
// normal weight and upright. The buttons and the check box only receive the size and keep the
// application's family.
void MainWindowTest::working_fonts() {
  MainWindow window;
  const QWidget* widgets[] = {window.ui->textEdit, window.ui->lineEdit, window.ui->progressBar};
  for (const QWidget* widget : widgets) {
    QCOMPARE(widget->font().family(), QStringLiteral("Consolas"));
    QCOMPARE(widget->font().pointSize(), 20);
    QCOMPARE(widget->font().weight(), int(QFont::Normal));
    QVERIFY(!widget->font().italic());
  }
  // The buttons and the check box keep the form's size-20 font of the inherited family.
  const QWidget* sized[] = {window.ui->pushButton_openfile, window.ui->checkBox,
                            window.ui->pushButton_start};
  for (const QWidget* widget : sized) {
    QCOMPARE(widget->font().family(), QApplication::font().family());
    QCOMPARE(widget->font().pointSize(), 20);
  }
}

// The label is a child of the progress bar and no layout manages it, so it sits at (0,0) over the
// bar at a fixed 300x35. It shares the bar's font and starts empty.
void MainWindowTest::status_label() {
  MainWindow window;
  QLabel* label = window.status_label;
  QVERIFY(label != nullptr);
  QCOMPARE(label->parentWidget(), static_cast<QWidget*>(window.ui->progressBar));
  QVERIFY(window.ui->progressBar->layout() == nullptr);
  QVERIFY(label->text().isEmpty());
  QCOMPARE(label->styleSheet(), QStringLiteral("color:red;"));
  QCOMPARE(label->size(), QSize(300, 35));
  QCOMPARE(label->font(), window.ui->progressBar->font());
  QCOMPARE(label->pos(), QPoint(0, 0));
}

void MainWindowTest::members_and_process_values() {
  // Both process-wide flags are set to 1 before construction, so the zeros checked afterwards
  // prove that the constructor resets them, not just that they began at 0.
  sdk_linked = 1;
  boot_linked = 1;
  MainWindow window;
  QCOMPARE(window.package_length, 0);
  QVERIFY(window.file_name.isEmpty());
  QCOMPARE(sdk_linked, 0);
  QCOMPARE(boot_linked, 0);
  QVERIFY(window.writer_process != nullptr);
  QCOMPARE(window.writer_process->parent(), static_cast<QObject*>(&window));
  QCOMPARE(window.writer_process->state(), QProcess::NotRunning);
  QVERIFY(window.ui != nullptr);
  // A window that has had no writer-file report must not allow the writer to start;
  // writer_file_report covers the statuses that allow it.
  QVERIFY(!window.writer_may_start());
}

// The watch timer must already be running, repeat every 1000 ms and reach update() through exactly
// one connection. A second connection would run update twice on each tick.
void MainWindowTest::watch_timer() {
  MainWindow window;
  QTimer* timer = window.watch_timer;
  QVERIFY(timer != nullptr);
  QCOMPARE(timer->parent(), static_cast<QObject*>(&window));
  QVERIFY(timer->isActive());
  QCOMPARE(timer->interval(), 1000);
  QVERIFY(!timer->isSingleShot());
  QCOMPARE(connections_to(timer, "update()"), 1);
}

void MainWindowTest::signal_and_slots_in_order_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<QByteArray>("signature");
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("access");
  // The Qt enum values are stored as plain ints, because the columns are declared as int.
  const int signal = QMetaMethod::Signal, slot = QMetaMethod::Slot;
  const int pub = QMetaMethod::Public, priv = QMetaMethod::Private;
  QTest::newRow("0") << 0 << QByteArray("start_up_signal(QString)") << signal << pub;
  QTest::newRow("1") << 1 << QByteArray("start_up_grade(QString)") << slot << pub;
  QTest::newRow("2") << 2 << QByteArray("exe_run_log()") << slot << pub;
  QTest::newRow("3") << 3 << QByteArray("exe_run_end(int)") << slot << pub;
  QTest::newRow("4") << 4 << QByteArray("update()") << slot << pub;
  QTest::newRow("5") << 5 << QByteArray("on_pushButton_start_clicked()") << slot << priv;
  QTest::newRow("6") << 6 << QByteArray("on_pushButton_openfile_clicked()") << slot << priv;
  QTest::newRow("7") << 7 << QByteArray("on_textEdit_textChanged()") << slot << priv;
}

void MainWindowTest::signal_and_slots_in_order() {
  QFETCH(int, index);
  QFETCH(QByteArray, signature);
  QFETCH(int, type);
  QFETCH(int, access);
  const QMetaObject& meta = MainWindow::staticMetaObject;
  // methodOffset skips the methods inherited from QMainWindow, so index counts only MainWindow's
  // own. With a count of exactly 8, adding or removing a signal or slot fails every row.
  QCOMPARE(meta.methodCount() - meta.methodOffset(), 8);
  const QMetaMethod method = meta.method(meta.methodOffset() + index);
  QCOMPARE(method.methodSignature(), signature);
  QCOMPARE(int(method.methodType()), type);
  // Access is compared for slots only, so the pub value in the signal row is never checked.
  if (type == QMetaMethod::Slot) QCOMPARE(int(method.access()), access);
}

// Each row names a sender by its object name and the one slot it must reach. "MainWindow" names
// the window itself.
void MainWindowTest::connections_exist_once_data() {
  QTest::addColumn<QString>("sender");
  QTest::addColumn<QByteArray>("slot");
  QTest::newRow("open file") << "pushButton_openfile" << QByteArray("on_pushButton_openfile_clicked()");
  QTest::newRow("start") << "pushButton_start" << QByteArray("on_pushButton_start_clicked()");
  QTest::newRow("log") << "textEdit" << QByteArray("on_textEdit_textChanged()");
  QTest::newRow("start-up signal") << "MainWindow" << QByteArray("start_up_grade(QString)");
}

void MainWindowTest::connections_exist_once() {
  QFETCH(QString, sender);
  QFETCH(QByteArray, slot);
  MainWindow window;
  // findChild searches only the descendants and never the object itself, so the window's own name
  // is matched before the search.
  const QObject* object =
      sender == window.objectName() ? &window : window.findChild<QObject*>(sender);
  QVERIFY(object != nullptr);
  // A count of 2 would mean that each click, log change or start-up signal runs its slot twice.
  QCOMPARE(connections_to(object, slot.constData()), 1);
}

void MainWindowTest::appended_lines_move_the_caret_to_the_end() {
  MainWindow window;
  QTextEdit* log = window.ui->textEdit;
  QVERIFY(cursor_at_end(log));  // already after the usage lines
  // Selects the first five characters, which takes the caret off the end. The check after the
  // append then shows that the append moved it back, rather than that it stayed there.
  QTextCursor start = log->textCursor();
  start.setPosition(0);
  start.setPosition(5, QTextCursor::KeepAnchor);
  log->setTextCursor(start);
  QVERIFY(!cursor_at_end(log));

  log->append(QStringLiteral("sdk usb device link"));
  QVERIFY(cursor_at_end(log));
  QCOMPARE(paragraphs(log), kUsageLines + QStringList{QStringLiteral("sdk usb device link")});
}

// Selects the first three characters of the first usage line before typing. Traced: "a" replaces
// them, so the first paragraph becomes "a" plus its characters from index 3 on. The caret then
// jumps to the end, so "b" is added to the last usage line, and no new paragraph appears.
void MainWindowTest::user_edits_move_the_caret_to_the_end() {
  MainWindow window;
  QTextEdit* log = window.ui->textEdit;
  QTextCursor start = log->textCursor();
  start.setPosition(0);
  start.setPosition(3, QTextCursor::KeepAnchor);
  log->setTextCursor(start);

  // The first key replaces the selection at the start; the caret then jumps to the end, so the
  // second key lands behind the last line.
  QTest::keyClicks(log, QStringLiteral("ab"));
  QStringList expected = kUsageLines;
  expected.first() = QStringLiteral("a") + expected.first().mid(3);
  expected.last() += QStringLiteral("b");
  QCOMPARE(paragraphs(log), expected);
  QVERIFY(cursor_at_end(log));
}

// The window is shown and exposed so that the scroll bar gets a real range. The 60 extra lines
// must overflow the view, which is checked by maximum > 0. After scrolling to the top, one more
// line must bring the bar back to its maximum.
void MainWindowTest::appended_line_scrolls_back_to_the_end() {
  MainWindow window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTextEdit* log = window.ui->textEdit;
  for (int i = 0; i < 60; ++i) log->append(QStringLiteral("line %1").arg(i));
  QScrollBar* bar = log->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  bar->setValue(0);
  QCOMPARE(bar->value(), 0);

  log->append(QStringLiteral("newest line"));
  QCOMPARE(bar->value(), bar->maximum());
}

// A font set on the log from outside must not survive the next text change. After one append the
// log is back at Consolas 20.
void MainWindowTest::log_font_restored_on_change() {
  MainWindow window;
  QTextEdit* log = window.ui->textEdit;
  log->setFont(QFont(QStringLiteral("Arial"), 9));
  log->append(QStringLiteral("x"));
  QCOMPARE(log->font().family(), QStringLiteral("Consolas"));
  QCOMPARE(log->font().pointSize(), 20);
}

// Each row pairs a writer-file outcome with whether the writer may start and the single log line
// expected, empty when no line is added. Both success statuses allow the start without a line;
// each failure blocks it and names its reason.
void MainWindowTest::writer_file_report_data() {
  QTest::addColumn<WriterFileOutcome>("outcome");
  QTest::addColumn<bool>("may_start");
  QTest::addColumn<QString>("line");
  // Builds a LeftoverDiffers outcome with the given fault; this is the only status in these rows
  // that carries a fault.
  const auto leftover = [](WriterFault fault) {
    return WriterFileOutcome{WriterFileStatus::LeftoverDiffers, fault};
  };
  QTest::newRow("written") << WriterFileOutcome{WriterFileStatus::Written} << true << QString();
  QTest::newRow("identical leftover")
      << WriterFileOutcome{WriterFileStatus::KeptIdentical} << true << QString();
  QTest::newRow("other leftover")
      << leftover(WriterFault::OtherBytes) << false
      << "upgrade_flash.exe could not be deleted and differs from the built-in writer: "
         "the writer will not be started";
  QTest::newRow("leftover of another user")
      << leftover(WriterFault::OtherOwner) << false
      << "upgrade_flash.exe could not be deleted and is owned by another user: "
         "the writer will not be started";
  QTest::newRow("not created")
      << WriterFileOutcome{WriterFileStatus::CreateFailed} << false
      << "upgrade_flash.exe could not be created: the writer will not be started";
  QTest::newRow("short write")
      << WriterFileOutcome{WriterFileStatus::ShortWrite} << false
      << "upgrade_flash.exe could not be written completely: the writer will not be started";
}

void MainWindowTest::writer_file_report() {
  QFETCH(WriterFileOutcome, outcome);
  QFETCH(bool, may_start);
  QFETCH(QString, line);
  MainWindow window;
  // Only the outcome is reported here, without the writer image that the other calls pass.
  window.report_writer_file(outcome);
  QCOMPARE(window.writer_may_start(), may_start);
  QStringList expected = kUsageLines;
  if (!line.isEmpty()) expected << line;
  QCOMPARE(paragraphs(window.ui->textEdit), expected);
}

void MainWindowTest::destroyed_while_a_failed_writer_start_is_pending() {
  // The writer file is byte for byte the "built-in writer", but no program the system can run:
  // the start fails, yet the process object learns it only later, at the latest when it is
  // destroyed with the window. Nothing of that may reach the window's widgets, which are gone by
  // then (the sanitizer build sees any use of them).
  static const unsigned char image[] = {0x7F, 'E', 'L', 'F'};
  QTemporaryDir work;
  QVERIFY(work.isValid());
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(work.path()));
  // The writer file is prepared inside the temporary directory, so it is written there and not in
  // the test's starting directory.
  const WriterFileOutcome outcome = prepare_writer_file(kWriterFileName, image, sizeof image);
  auto window = std::make_unique<MainWindow>();
  window->report_writer_file(outcome, image, sizeof image);
  // A package length and a file name are set by hand before the start-up signal. The Starting
  // check below shows that the signal did launch the writer process.
  window->package_length = 1;
  window->file_name = QStringLiteral("p.ZPK");
  emit window->start_up_signal(QStringLiteral("/dev/hidraw0"));
  // Restores the directory before any check. A failing QCOMPARE returns from the function, which
  // would otherwise leave the process inside a directory that QTemporaryDir then removes.
  QDir::setCurrent(previous);
  QCOMPARE(outcome.status, WriterFileStatus::Written);
  QCOMPARE(window->writer_process->state(), QProcess::Starting);
  // QProcess warns when it is destroyed while its process is not NotRunning. ignoreMessage marks
  // that warning as expected, and QTest fails the test if the warning never arrives.
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QProcess: Destroyed while process"));
  // Destroys the window explicitly, after ignoreMessage, so the warning falls inside this test
  // function.
  window.reset();
}

// The form gives the name "MainWindow" only to an unnamed window and leaves an existing name
// unchanged.
void MainWindowTest::form_keeps_an_object_name_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("after");
  QTest::newRow("unnamed") << QString() << QStringLiteral("MainWindow");
  QTest::newRow("named") << QStringLiteral("upgrade") << QStringLiteral("upgrade");
}

void MainWindowTest::form_keeps_an_object_name() {
  QFETCH(QString, before);
  QFETCH(QString, after);
  // A plain QMainWindow rather than MainWindow, so only what setupForm itself does is observed.
  QMainWindow window;
  window.setObjectName(before);
  MainWindowForm form;
  setupForm(&form, &window);
  QCOMPARE(window.objectName(), after);
}

// Each listed member must be non-null and must be what findChild returns for its name. QVERIFY2
// prints the name of any member that is null.
void MainWindowTest::form_objects_by_name() {
  QMainWindow window;
  MainWindowForm form;
  setupForm(&form, &window);
  const QPair<QString, QObject*> objects[] = {
      {"centralWidget", form.centralWidget},       {"gridLayout_3", form.gridLayout_3},
      {"gridLayout_2", form.gridLayout_2},         {"verticalLayout_2", form.verticalLayout_2},
      {"horizontalLayout_4", form.horizontalLayout_4},
      {"pushButton_openfile", form.pushButton_openfile},
      {"lineEdit", form.lineEdit},                 {"checkBox", form.checkBox},
      {"textEdit", form.textEdit},                 {"horizontalLayout_3", form.horizontalLayout_3},
      {"progressBar", form.progressBar},           {"pushButton_start", form.pushButton_start},
      {"menuBar", form.menuBar},                   {"mainToolBar", form.mainToolBar},
      {"statusBar", form.statusBar},
  };
  for (const auto& object : objects) {
    QVERIFY2(object.second != nullptr, qPrintable(object.first));
    QCOMPARE(window.findChild<QObject*>(object.first), object.second);
  }
  // The six content widgets belong to the central widget, the bars to the window.
  const QWidget* content[] = {form.pushButton_openfile, form.lineEdit,    form.checkBox,
                              form.textEdit,            form.progressBar, form.pushButton_start};
  for (const QWidget* widget : content) QCOMPARE(widget->parentWidget(), form.centralWidget);
  QCOMPARE(window.centralWidget(), form.centralWidget);
  QCOMPARE(window.menuBar(), static_cast<QWidget*>(form.menuBar));
  QCOMPARE(window.statusBar(), form.statusBar);
  QCOMPARE(window.toolBarArea(form.mainToolBar), Qt::TopToolBarArea);
  // The fixed menu-bar geometry and window size are compared exactly, with no minimum size set.
  QCOMPARE(form.menuBar->geometry(), QRect(0, 0, 830, 22));
  QCOMPARE(window.size(), QSize(830, 463));
  QCOMPARE(window.minimumSize(), QSize(0, 0));
}

// The layouts nest as follows: the central widget holds gridLayout_3, which holds gridLayout_2,
// which holds verticalLayout_2 with the two horizontal boxes inside. Only the outer grid has
// 11-pixel margins, and all five use a spacing of 6.
void MainWindowTest::form_layouts() {
  QMainWindow window;
  MainWindowForm form;
  setupForm(&form, &window);
  QCOMPARE(form.centralWidget->layout(), static_cast<QLayout*>(form.gridLayout_3));
  QCOMPARE(form.gridLayout_3->contentsMargins(), QMargins(11, 11, 11, 11));
  QCOMPARE(form.gridLayout_3->count(), 1);
  QCOMPARE(form.gridLayout_3->itemAtPosition(0, 0)->layout(), form.gridLayout_2);
  QCOMPARE(form.gridLayout_2->count(), 1);
  QCOMPARE(form.gridLayout_2->itemAtPosition(0, 0)->layout(), form.verticalLayout_2);

  const QLayout* layouts[] = {form.gridLayout_3, form.gridLayout_2, form.verticalLayout_2,
                              form.horizontalLayout_4, form.horizontalLayout_3};
  for (const QLayout* layout : layouts) {
    QCOMPARE(layout->spacing(), 6);
    if (layout != form.gridLayout_3) QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
  }

  // Each box layout's items in order.
  QCOMPARE(form.verticalLayout_2->count(), 4);
  QCOMPARE(form.verticalLayout_2->itemAt(0)->layout(), form.horizontalLayout_4);
  QCOMPARE(form.verticalLayout_2->itemAt(1)->widget(), static_cast<QWidget*>(form.checkBox));
  QCOMPARE(form.verticalLayout_2->itemAt(2)->widget(), static_cast<QWidget*>(form.textEdit));
  QCOMPARE(form.verticalLayout_2->itemAt(3)->layout(), form.horizontalLayout_3);
  QCOMPARE(form.horizontalLayout_4->count(), 2);
  QCOMPARE(form.horizontalLayout_4->itemAt(0)->widget(),
           static_cast<QWidget*>(form.pushButton_openfile));
  QCOMPARE(form.horizontalLayout_4->itemAt(1)->widget(), static_cast<QWidget*>(form.lineEdit));
  QCOMPARE(form.horizontalLayout_3->count(), 2);
  QCOMPARE(form.horizontalLayout_3->itemAt(0)->widget(), static_cast<QWidget*>(form.progressBar));
  QCOMPARE(form.horizontalLayout_3->itemAt(1)->widget(),
           static_cast<QWidget*>(form.pushButton_start));
  // Every item entered with stretch 0 and no alignment.
  QBoxLayout* boxes[] = {form.verticalLayout_2, form.horizontalLayout_4, form.horizontalLayout_3};
  for (QBoxLayout* box : boxes) {
    for (int i = 0; i < box->count(); ++i) {
      // A stretch factor or an alignment on any item would change how the widgets share space when
      // the window is resized.
      QCOMPARE(box->stretch(i), 0);
      QCOMPARE(int(box->itemAt(i)->alignment()), 0);
    }
  }
}

void MainWindowTest::form_widgets() {
  QMainWindow window;
  MainWindowForm form;
  setupForm(&form, &window);
  // The plain form leaves the title "MainWindow"; title_and_usage_lines checks that MainWindow
  // replaces it.
  QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));

  QCOMPARE(form.pushButton_openfile->text(), QString::fromUtf8("打开升级文件"));
  QCOMPARE(form.checkBox->text(), QString::fromUtf8("是否检查版本号"));
  QCOMPARE(form.pushButton_start->text(), QString::fromUtf8("开始升级"));
  QVERIFY(form.lineEdit->text().isEmpty());
  QVERIFY(!form.checkBox->isChecked());
  QCOMPARE(form.progressBar->value(), 0);
  QCOMPARE(form.progressBar->minimum(), 0);
  // The progress bar's range is 0 to 100 and it starts at 0.
  QCOMPARE(form.progressBar->maximum(), 100);
  // One paragraph, holding no more than the line break of the first document.
  QCOMPARE(form.textEdit->document()->blockCount(), 1);
  QVERIFY(form.textEdit->toPlainText().trimmed().isEmpty());
  QVERIFY(!form.textEdit->isReadOnly());

  QCOMPARE(form.pushButton_openfile->minimumSize(), QSize(200, 40));
  QCOMPARE(form.lineEdit->minimumSize(), QSize(0, 35));
  QCOMPARE(form.progressBar->minimumSize(), QSize(0, 35));
  QCOMPARE(form.pushButton_start->minimumSize(), QSize(150, 40));

  // One shared size-20 font of the inherited family for both buttons and the check box.
  const QWidget* sized[] = {form.pushButton_openfile, form.checkBox, form.pushButton_start};
  for (const QWidget* widget : sized) {
    QCOMPARE(widget->font().family(), window.font().family());
    QCOMPARE(widget->font().pointSize(), 20);
    QCOMPARE(widget->font().weight(), window.font().weight());
  }
  // The form gives the log a family other than Consolas, so working_fonts shows that MainWindow
  // replaces it.
  QCOMPARE(form.textEdit->font().family(), QString::fromUtf8("宋体"));
  QCOMPARE(form.textEdit->font().pointSize(), 20);
  QCOMPARE(form.progressBar->font().family(), QStringLiteral("Arial"));
  QCOMPARE(form.progressBar->font().pointSize(), 20);
  // The line edit has no font of its own (WA_SetFont is unset) and inherits the window's font;
  // MainWindow later gives it Consolas.
  QVERIFY(!form.lineEdit->testAttribute(Qt::WA_SetFont));
  QCOMPARE(form.lineEdit->font(), window.font());
}

// One row with the logo file present and one without it.
void MainWindowTest::form_icon_data() {
  QTest::addColumn<bool>("logo_present");
  QTest::newRow("logo two levels up") << true;
  QTest::newRow("no logo") << false;
}

// The logo goes into root while the window is built with root/a/b as the current directory, so the
// file sits two levels above. With the file, the icon has at least one size; without it, none. In
// both cases the log holds only the usage lines.
void MainWindowTest::form_icon() {
  QFETCH(bool, logo_present);
  QTemporaryDir root;
  QVERIFY(root.isValid());
  QVERIFY(QDir(root.path()).mkpath(QStringLiteral("a/b")));
  if (logo_present) {
    QImage logo(16, 16, QImage::Format_ARGB32);
    logo.fill(Qt::blue);
    QVERIFY(logo.save(root.filePath(QStringLiteral("Quorvex LOGO.png"))));
  }
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("a/b"))));
  MainWindow window;
  // Restores the directory right after construction and before the checks, for the same reason as
  // in the destroyed-window test.
  QDir::setCurrent(previous);
  QCOMPARE(window.windowIcon().availableSizes().isEmpty(), !logo_present);
  QCOMPARE(paragraphs(window.ui->textEdit), kUsageLines);
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
