// make-icon PATH: writes the tray icon file at PATH with the code the program
// uses when the file is missing, so an installed tree never has to write it.
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "desktop/tray_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-icon PATH\n";
    return 2;
  }
  try {
    std::filesystem::remove(argv[1]);
    quorin::ensure_icon_file(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "make-icon: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
