/*
 * Builds the main window's whole widget tree on the given window and stores a pointer to each part
 * in the form. Every widget is created with centralWidget as its parent. The widgets are placed in
 * nested layouts: an outer grid, an inner grid, and a vertical column. The column holds the
 * open-file row, the check box, the log, and the progress/start row. After the central widget, the
 * menu bar, tool bar and status bar are attached to the window. Texts are set last, followed by
 * slot auto-connection, so the object names must be in place before that final call.
 */
#include "front_end/main_window_form.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// The log's first document: one empty paragraph in the text edit's own rich-text form.
const char kInitialLogHtml[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "</style></head><body style=\" font-family:'宋体'; font-size:20pt; font-weight:400; font-style:normal;\">\n"
    "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
    "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-family:'Consolas';\"><br /></span></p>"
    "</body></html>";

// Looks the text up under the "MainWindow" context with no disambiguation; when no translator is
// installed, the source text comes back unchanged.
QString translated(const char* source_text) {
  return QCoreApplication::translate("MainWindow", source_text, nullptr);
}

// The text step: every text of the form, through translation lookup, in this order.
void set_form_texts(MainWindowForm* form, QMainWindow* window) {
  window->setWindowTitle(translated("MainWindow"));
  form->pushButton_openfile->setText(translated("打开升级文件"));
  form->checkBox->setText(translated("是否检查版本号"));
  // Replaces any earlier log content, so the log starts as one empty Consolas paragraph at the
  // body's 20 pt.
  form->textEdit->setHtml(translated(kInitialLogHtml));
  form->pushButton_start->setText(translated("开始升级"));
}

}  // namespace

void setupForm(MainWindowForm* form, QMainWindow* window) {
  // A name the caller already gave the window is kept; only an unnamed window gets the default.
  if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("MainWindow"));
  window->resize(830, 463);
  QIcon icon;
  // A relative path is resolved against the working directory at run time, not against the
  // program's location.
  icon.addFile(QStringLiteral("../../Quorvex LOGO.png"), QSize(), QIcon::Normal, QIcon::Off);
  window->setWindowIcon(icon);

  form->centralWidget = new QWidget(window);
  form->centralWidget->setObjectName(QStringLiteral("centralWidget"));
  // Only this layout gets a parent, which makes it centralWidget's top-level layout; the
  // unparented layouts below are adopted when added to a layout.
  form->gridLayout_3 = new QGridLayout(form->centralWidget);
  form->gridLayout_3->setSpacing(6);
  form->gridLayout_3->setContentsMargins(11, 11, 11, 11);
  form->gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
  form->gridLayout_2 = new QGridLayout();
  form->gridLayout_2->setSpacing(6);
  form->gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
  form->verticalLayout_2 = new QVBoxLayout();
  form->verticalLayout_2->setSpacing(6);
  form->verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  form->horizontalLayout_4 = new QHBoxLayout();
  form->horizontalLayout_4->setSpacing(6);
  form->horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));

  // Only the point size is set, so each widget keeps the family it inherits.
  QFont size20_font;
  size20_font.setPointSize(20);

  form->pushButton_openfile = new QPushButton(form->centralWidget);
  form->pushButton_openfile->setObjectName(QStringLiteral("pushButton_openfile"));
  // Holds the button at 200 by 40 pixels or more, whatever room the row leaves it.
  form->pushButton_openfile->setMinimumSize(QSize(200, 40));
  form->pushButton_openfile->setFont(size20_font);
  form->horizontalLayout_4->addWidget(form->pushButton_openfile);

  form->lineEdit = new QLineEdit(form->centralWidget);
  form->lineEdit->setObjectName(QStringLiteral("lineEdit"));
  // A minimum width of 0 bounds only the height (35 pixels), so the field takes the row's
  // remaining width beside the button.
  form->lineEdit->setMinimumSize(QSize(0, 35));
  form->horizontalLayout_4->addWidget(form->lineEdit);
  form->verticalLayout_2->addLayout(form->horizontalLayout_4);

  form->checkBox = new QCheckBox(form->centralWidget);
  form->checkBox->setObjectName(QStringLiteral("checkBox"));
  form->checkBox->setFont(size20_font);
  form->verticalLayout_2->addWidget(form->checkBox);

  form->textEdit = new QTextEdit(form->centralWidget);
  form->textEdit->setObjectName(QStringLiteral("textEdit"));
  // Unlike size20_font, this font fixes the family too, matching the body style of
  // kInitialLogHtml.
  QFont log_font;
  log_font.setFamily(QStringLiteral("宋体"));
  log_font.setPointSize(20);
  form->textEdit->setFont(log_font);
  form->verticalLayout_2->addWidget(form->textEdit);

  form->horizontalLayout_3 = new QHBoxLayout();
  form->horizontalLayout_3->setSpacing(6);
  form->horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
  form->progressBar = new QProgressBar(form->centralWidget);
  form->progressBar->setObjectName(QStringLiteral("progressBar"));
  form->progressBar->setMinimumSize(QSize(0, 35));
  QFont bar_font;
  bar_font.setFamily(QStringLiteral("Arial"));
  bar_font.setPointSize(20);
  form->progressBar->setFont(bar_font);
  // With the default 0 to 100 range, the bar starts at 0%.
  form->progressBar->setValue(0);
  form->horizontalLayout_3->addWidget(form->progressBar);

  form->pushButton_start = new QPushButton(form->centralWidget);
  form->pushButton_start->setObjectName(QStringLiteral("pushButton_start"));
  form->pushButton_start->setMinimumSize(QSize(150, 40));
  form->pushButton_start->setFont(size20_font);
  form->horizontalLayout_3->addWidget(form->pushButton_start);
  form->verticalLayout_2->addLayout(form->horizontalLayout_3);

  // Row 0, column 0, one cell: each grid holds only this single item.
  form->gridLayout_2->addLayout(form->verticalLayout_2, 0, 0, 1, 1);
  form->gridLayout_3->addLayout(form->gridLayout_2, 0, 0, 1, 1);
  window->setCentralWidget(form->centralWidget);

  form->menuBar = new QMenuBar(window);
  form->menuBar->setObjectName(QStringLiteral("menuBar"));
  // The width matches the 830 pixels given to the window above.
  form->menuBar->setGeometry(QRect(0, 0, 830, 22));
  window->setMenuBar(form->menuBar);
  form->mainToolBar = new QToolBar(window);
  form->mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
  window->addToolBar(Qt::TopToolBarArea, form->mainToolBar);
  form->statusBar = new QStatusBar(window);
  form->statusBar->setObjectName(QStringLiteral("statusBar"));
  window->setStatusBar(form->statusBar);

  // Texts first, so that setting the log's first document runs none of the window's slots.
  set_form_texts(form, window);
  // Pairs each slot named on_<object name>_<signal> with the child that has that object name, for
  // example on_pushButton_start_clicked with pushButton_start's clicked(); renaming an object
  // leaves its slot unconnected.
  QMetaObject::connectSlotsByName(window);
}
