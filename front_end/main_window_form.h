// The main window's form: its widgets, layouts and bars, reached by their object names.
#pragma once

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QMainWindow;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QToolBar;
class QVBoxLayout;
class QWidget;

// Pointers into the window's object tree; the window owns what they point to.
struct MainWindowForm {
  QWidget* centralWidget = nullptr;
  QGridLayout* gridLayout_3 = nullptr;
  QGridLayout* gridLayout_2 = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_4 = nullptr;
  QPushButton* pushButton_openfile = nullptr;
  QLineEdit* lineEdit = nullptr;
  QCheckBox* checkBox = nullptr;
  QTextEdit* textEdit = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QProgressBar* progressBar = nullptr;
  QPushButton* pushButton_start = nullptr;
  QMenuBar* menuBar = nullptr;
  QToolBar* mainToolBar = nullptr;
  QStatusBar* statusBar = nullptr;
};

// Builds the form on window and, as its last step, connects the window's slots named
// on_<object name>_<signal> to the widgets' signals. Called once, by the window's constructor.
void setupForm(MainWindowForm* form, QMainWindow* window);
