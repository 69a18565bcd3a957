// show-feedback TEXT BACKGROUND X Y: shows one feedback window through the
// program's own feedback thread on the X display and keeps it on screen until
// the process is ended. X and Y are pixel positions or "center". Prints
// "shown WxH+X+Y" once the window is up. Used to take the user guide's pictures.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "desktop/resources.h"
#include "desktop/tooltip.h"
#include "desktop/x11_pointer.h"

namespace {

quorin::TooltipCoord coord(const std::string& text) {
  if (text == "center") return quorin::TooltipCoord::center();
  return quorin::TooltipCoord::number(std::stod(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: show-feedback TEXT BACKGROUND X|center Y|center\n";
    return 2;
  }
  quorin::init_x_threads();
  const auto size = quorin::x11_screen_size();
  if (!size) {
    std::cerr << "show-feedback: no X display\n";
    return 1;
  }
  quorin::TrackerState state;
  state.screen_width = size->first;
  state.screen_height = size->second;
  quorin::TooltipThread tooltips(state, quorin::resource_path(quorin::kFeedbackFontFile));
  tooltips.start();
  const quorin::TooltipRequest request{argv[1], "#000000", argv[2], coord(argv[3]), coord(argv[4])};
  tooltips.show_tooltip(request);
  if (!tooltips.wait_until_done(std::chrono::seconds(10))) {
    std::cerr << "show-feedback: the window did not appear\n";
    return 1;
  }
  std::cout << "shown "
            << quorin::tooltip_geometry(request.text, request.mouseX, request.mouseY, size->first, size->second).text()
            << std::endl;
  for (;;) pause();
}
