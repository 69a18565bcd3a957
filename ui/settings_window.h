#pragma once
// The settings window "Quorin settings": every option that has an effect,
// changed with the head and a rest or a wink, live and stored. Sections:
// Pointer, Clicks, Camera, Start, Check. A change makes a whole new options
// record, posted to the processing thread (base/live_options.h), and stores
// the option's text in the settings file, in the section of the profile in use.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "base/live_options.h"
#include "base/live_view.h"
#include "settings/option_table.h"

namespace quorin::ui {

// What the window works on; made by the program once its event loop is about
// to run.
struct SettingsContext {
  OptionsMailbox* options = nullptr;  // the live record
  LiveView* live = nullptr;           // what the processing thread publishes
  ArgTexts texts = default_arg_texts();  // the options' texts in use
  std::string profile = "Default";
  // Called on the main thread with each new record (the program shows or
  // hides the click-type strip with dwellClick, say).
  std::function<void(const Args&)> on_change{};
  // Called on the main thread when the user turns the preview window on, also
  // while it is on (a preview the user closed comes back).
  std::function<void()> on_preview_asked{};
  // The programs the window runs (no shell): quorin-check and
  // quorin-autostart; by default those beside this program.
  std::string check_program{}, autostart_program{};
  // The folder whose video4linux devices are the cameras found.
  std::string sysfs_video_dir = "/sys/class/video4linux";
};

// Makes the window's parts ready (before the first show_settings_window()).
void install_settings_window(SettingsContext context);

// Opens the settings window, or brings the open one to the front. Main thread
// only (a slot of the event loop). Does nothing before install_settings_window.
// Folders below ui/ (the tray icon's menu, the click-type strip) reach it
// through a callback that the program hands them.
void show_settings_window();

// The window once opened, else null (tests).
QWidget* settings_window();

// The cameras found: index and name ("0: Integrated Camera"), from the
// video4linux folder; a camera's further nodes (index above 0) are left out.
struct CameraName {
  int index;
  std::string name;
};
std::vector<CameraName> find_cameras(const std::string& sysfs_video_dir);
// How a camera is named in a choice: "0: Integrated Camera".
std::string camera_label(const CameraName& camera);

}  // namespace quorin::ui
