// make-icon PATH [SIDE [STATE]]: writes the icon the package ships at PATH, SIDE
// pixels square (32 unless given): the tray icon's picture of a Quorin that
// tracks, or of STATE (tracking, paused, camera, noface, scrolling; the user
// guide shows them all).
// The program's own start-up writes its plain red square only where no icon
// file exists at all (a build tree made without this tool).
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

#include "desktop/tray_icon.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: make-icon PATH [SIDE [STATE]]\n";
    return 2;
  }
  const int side = argc >= 3 ? std::atoi(argv[2]) : 32;
  const std::string name = argc == 4 ? argv[3] : "tracking";
  const std::pair<const char*, quorin::TrayState> states[] = {
      {"tracking", quorin::TrayState::Tracking},         {"paused", quorin::TrayState::Paused},
      {"camera", quorin::TrayState::WaitingForCamera}, {"noface", quorin::TrayState::NoFace},
      {"scrolling", quorin::TrayState::Scrolling}};
  const auto* state = std::find_if(std::begin(states), std::end(states), [&](const auto& s) { return name == s.first; });
  if (state == std::end(states)) {
    std::cerr << "make-icon: unknown state " << name << "\n";
    return 2;
  }
  if (side < 16 || side > 512) {
    std::cerr << "make-icon: SIDE must be 16 to 512\n";
    return 2;
  }
  // Painting text needs the fonts of a GUI application (offscreen is enough).
  QGuiApplication app(argc, argv);
  const QImage image = quorin::tray_picture(state->second, side);
  QSaveFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
    std::cerr << "make-icon: cannot write " << argv[1] << ": " << file.errorString().toStdString() << "\n";
    return 1;
  }
  return 0;
}
