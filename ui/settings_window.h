#pragma once
// The settings window "Quorin settings": every option that has an effect,
// changed with the head and a rest or a wink, live and stored.
#include <QWidget>

namespace quorin::ui {

// Opens the settings window, or brings the open one to the front. Main thread
// only (a slot of the event loop). Does nothing while the program has not made
// the window's parts yet (before its event loop runs). Folders below ui/ (the
// tray icon's menu, the click-type strip) reach it through a callback that the
// program hands them.
void show_settings_window();

}  // namespace quorin::ui
