#include "ui/settings_window.h"

namespace quorin::ui {

void show_settings_window() {}

}  // namespace quorin::ui
