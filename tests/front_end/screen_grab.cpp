// Saves the whole X screen as a PNG file: screen_grab OUTPUT.png. scripts/screenshot.sh uses it
// to take the picture of the window under Xvfb.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen_grab OUTPUT.png\n");
    return 2;
  }
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  if (screen.isNull() || !screen.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screen_grab: could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
