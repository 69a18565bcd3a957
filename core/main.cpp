// The process entry: start-up in its fixed order on the main thread, then the Qt
// event loop until exit.
//
// The objects created here live until the process ends: the process ends through
// exit_process(), which never returns, so nothing made in main is destroyed while
// a background thread may still be using it.
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tracker_state.h"
#include "gestures/gesture_state.h"
#include "camera/video_source.h"
#include "camera/camera_probe.h"
#include "core/app_exit.h"
#include "core/camera_watch.h"
#include "core/instance_door.h"
#include "core/processing_loop.h"
#include "core/session_watch.h"
#include "core/setup_sample.h"
#include "core/single_instance.h"
#include "core/startup.h"
#include "desktop/check_window.h"
#include "desktop/click_strip.h"
#include "desktop/onscreen_keyboard.h"
#include "desktop/startup.h"
#include "desktop/tray_icon.h"
#include "desktop/x11_display.h"
#include "diagnostics/preview.h"
#include "gestures/gestures.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "ui/settings_window.h"
#include "ui/setup_window.h"

int main(int argc, char** argv) {
  // What goes wrong with the camera is said in the program's own words, never in
  // OpenCV's log lines.
  quorin::silence_opencv_log();
  // Qt's windows through the X display (XWayland on Wayland sessions).
  quorin::prefer_x11_toolkit();

  // 1. Options: the command line is parsed and merged with the settings file, and
  //    every option converted to its type. Help and usage errors end here, before
  //    anything else is opened.
  //    Before the settings file is touched: without a display nothing can work,
  //    and while another Quorin runs on this display nothing is changed.
  quorin::ParseResult parsed =
      quorin::parse_and_merge(argc, argv, std::cout, std::cerr, []() -> std::optional<int> {
        if (const auto why = quorin::missing_display()) {
          std::cerr << "quorin: error: " << *why << std::endl;
          return 1;
        }
        return quorin::claim_display(std::cout);
      });
  if (!parsed.args) return quorin::output_status(parsed.exit_code);
  const quorin::Args& args = *parsed.args;
  // The options while the program runs: the settings window posts a whole new
  // record for each change, the processing thread takes it at its next frame.
  quorin::OptionsMailbox live_options(args);
  quorin::LiveView live_view;

  // From here a quit signal ends the event loop cleanly, an error in a start-up
  // step ends the process with its message and status 1, and so does the loss
  // of the display, from whichever thread finds it.
  quorin::install_exit_handling();
  quorin::on_display_lost(quorin::end_on_display_loss);

  // 2. Tracker state: every field gets its start value; what crosses threads
  // in `state`, the gesture engine's own record in `gestures`.
  quorin::TrackerState state;
  quorin::GestureState gestures(state);
  quorin::init_tracker_state(gestures, args);

  // 3. Pointer-injection controller `mouse`.
  const quorin::DesktopChoice desktop_choice;  // the session's display, feedback windows
  std::unique_ptr<quorin::Desktop> desktop = quorin::create_desktop(state, std::cout, desktop_choice);
  quorin::ScreenPointer& mouse = *desktop->mouse;
  // A button held by a gesture is never left pressed when the process ends, and
  // the injection device is let go.
  quorin::add_exit_hook([&mouse, &desktop] {
    mouse.release_held_buttons();
    desktop->backend->close();
  });

  // 4.-9. Display system, screen size, pointer caches, the tooltip thread, the
  //     toolkit's screen size, and the pointer in the middle of the screen.
  quorin::start_desktop(*desktop, state, std::cout, desktop_choice);

  // 10. The loading-message thread: "Loading Quorin".
  quorin::start_loading_message(*desktop);

  // 11.-12. Qt, OpenCV and the landmark runtime are linked in: nothing to load.
  //     The landmark model files are read and checked here; a missing or damaged
  //     file ends start-up with its error. The processing thread takes the model.
  std::unique_ptr<quorin::facemesh::FaceMesh> face_mesh =
      quorin::facemesh::FaceMesh::open(quorin::landmark_model_options());

  // 13. The camera opens: `source`. A camera that does not open is no error: what
  //     is wrong is said in place of "Ready", and the processing thread waits
  //     for the camera (as it does when the camera is lost while it runs).
  quorin::WebcamSource source(args.webcamid, args.webcamx, args.webcamy, args.fps);
  // The probe follows the camera chosen in the settings window.
  struct ChosenCameraProbe final : quorin::CameraProbe {
    std::atomic<int> id;
    // How long the search for the programs holding a busy camera may take:
    // set on the main thread before the processing thread starts.
    quorin::HolderSearch limits{};
    explicit ChosenCameraProbe(int camera_id) : id(camera_id) {}
    void set_holder_search(quorin::HolderSearch l) { limits = l; }
    quorin::CameraStatus probe() override {
      quorin::V4l2CameraProbe p(quorin::camera_device_path(id.load()));
      p.set_holder_search(limits);
      return p.probe();
    }
  } camera_probe(args.webcamid);
  quorin::CameraWatch camera_watch(camera_probe, source, *desktop->tooltips, std::cerr, state.running,
                                   state.screen_height);
  source.set_to_rgb(args.webcamToRGB);
  // The preview window is made when view 2 first shows a frame (view may be
  // turned to 2 in the settings window while Quorin runs).
  const auto preview = std::make_shared<quorin::PreviewWindow>();
  source.set_preview_output(preview);

  // 14. Landmark drawing specification `drawing_spec`: a constant of the preview.

  // 15. The Qt application object, with the program's argument list.
  QApplication app_qt(argc, argv);

  // 16. Icon file `icon_path`, written when missing.
  const std::string icon_path = quorin::make_icon_file();

  // 17. Tray icon `tray_icon`.
  const QIcon icon(QString::fromStdString(icon_path));
  quorin::TrayIcon tray_icon(icon, state.running);
  // Its picture says what Quorin is doing.
  quorin::TrayStatus tray_status;
  camera_watch.waiting = &tray_status.waiting_for_camera;
  tray_icon.follow_state(tray_status);
  // Feedback windows and notes keep clear of the exit questions, the set-up
  // window and the click-type strip (below).
  quorin::KeepClearAreas keep_clear;
  const auto keep_clear_of = [&desktop, &keep_clear](quorin::ClearOwner owner, std::vector<quorin::ScreenRect> areas) {
    if (quorin::TooltipThread* tooltips = desktop->tooltips.get())
      tooltips->keep_clear_of(keep_clear.set(owner, std::move(areas)));
  };
  tray_icon.on_question_areas = [keep_clear_of](std::vector<quorin::ScreenRect> areas) {
    // The set-up window, as large as it is, steps down below an open question.
    quorin::ui::setup_make_way_for_questions(!areas.empty());
    keep_clear_of(quorin::ClearOwner::Questions, std::move(areas));
  };
  // What the menu's and the strip's entries do beyond pausing and exiting: the
  // settings window, the on-screen keyboard, the checks. `open_settings` is
  // where the settings window's entry point (show_settings_window) is
  // connected; "Settings…", the strip's "Settings" and a second start all call it.
  std::function<void()> open_settings = [] { quorin::ui::show_settings_window(); };
  quorin::PosixKeyboardSystem keyboard_system;
  quorin::OnScreenKeyboard keyboard(keyboard_system);
  quorin::add_exit_hook([&keyboard] { keyboard.stop(); });
  std::unique_ptr<quorin::CheckWindow> check_window;
  quorin::MenuActions actions;
  actions.open_settings = [&open_settings] { open_settings(); };
  actions.toggle_keyboard = [&keyboard] {
    const quorin::KeyboardAnswer answer = keyboard.toggle();
    std::string line = answer.text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::cout << line << std::endl;
    using Outcome = quorin::KeyboardAnswer::Outcome;
    if (answer.outcome == Outcome::Missing || answer.outcome == Outcome::Failed)
      quorin::show_notice("Keyboard", QString::fromStdString(answer.text));
    // A keyboard that ends as soon as it starts is said too.
    if (answer.outcome == Outcome::Shown)
      QTimer::singleShot(2000, [&keyboard] {
        if (const auto ended = keyboard.check_started()) {
          std::cout << ended->text << std::endl;
          quorin::show_notice("Keyboard", QString::fromStdString(ended->text));
        }
      });
  };
  actions.run_check = [&check_window] {
    if (!check_window) check_window = std::make_unique<quorin::CheckWindow>(quorin::check_program_path());
    check_window->run();
    check_window->show();
    check_window->raise();
  };
  // Its menu pauses, resumes and re-centres as well, and has the entries above.
  tray_icon.add_pause_menu(state.tray, actions);
  // Paused while this login session is not the one in front at the seat.
  const std::unique_ptr<quorin::SessionWatch> session_watch = quorin::watch_own_session(state.tray, std::cerr);
  // Where the desktop has no system tray, a small window with the same icon in
  // the corner of the screen is the way out.
  quorin::TrayWatcher tray_watcher(tray_icon, icon, std::cout);
  // With dwell clicking on, the strip of click types at the top of the screen.
  std::unique_ptr<quorin::ClickStrip> click_strip;
  const auto make_strip = [&state, &actions, keep_clear_of] {
    auto strip = std::make_unique<quorin::ClickStrip>(state, std::chrono::milliseconds(100), actions);
    strip->tell_area([keep_clear_of](std::vector<quorin::ScreenRect> areas) {
      keep_clear_of(quorin::ClearOwner::ClickStrip, std::move(areas));
    });
    return strip;
  };
  if (args.dwellClick > 0) click_strip = make_strip();
  // A second start on this display (from the applications menu, say) knocks
  // here and this Quorin opens its settings window.
  std::unique_ptr<quorin::InstanceDoor> door;
  std::unique_ptr<QSocketNotifier> door_bell;
  if (const auto door_path = quorin::instance_door_path(quorin::display_key())) {
    std::string why;
    door = quorin::InstanceDoor::open(*door_path, why);
    if (!door) std::cout << "A second start of Quorin cannot reach this one: " << why << std::endl;
  }
  if (door) {
    door_bell = std::make_unique<QSocketNotifier>(door->fd(), QSocketNotifier::Read);
    QObject::connect(door_bell.get(), &QSocketNotifier::activated, [&door, &open_settings] {
      const std::optional<std::string> request = door->take();
      if (request == quorin::kSettingsRequest) {
        std::cout << "A second start asks for the settings window." << std::endl;
        open_settings();
      } else if (!request && door->last_refused_uid() != -1) {
        std::cout << "A request from another user (" << door->last_refused_uid() << ") was refused." << std::endl;
      }
    });
  }
  // The settings window, opened from the tray icon's menu and the strip.
  quorin::ui::SettingsContext settings_context;
  // The controls' rest time and dwell clicking follow the record in force.
  quorin::ui::follow_options(&live_options);
  settings_context.options = &live_options;
  settings_context.live = &live_view;
  settings_context.texts = quorin::texts_of(args);
  settings_context.profile = parsed.profile;
  // What a new record starts on the main thread, from either window.
  const auto options_changed = [&click_strip, make_strip](const quorin::Args& a) {
    if (a.dwellClick > 0 && !click_strip) click_strip = make_strip();
    if (a.dwellClick == 0) click_strip.reset();
  };
  settings_context.on_change = options_changed;
  settings_context.on_preview_asked = [preview] { preview->show_again(); };
  quorin::ui::install_settings_window(std::move(settings_context));

  // The set-up "Quorin set-up": on the first start (no settings file, or one
  // without a calibration) and from the tray menu. The processing thread hands
  // it a sample of each frame while it is open.
  quorin::ui::SetupFeed setup_feed;
  quorin::NeutralPoseRequest neutral_pose;
  {
    quorin::ui::SetupContext setup;
    setup.feed = &setup_feed;
    setup.set_neutral = [&neutral_pose](std::array<double, 2> pose) { neutral_pose.post(pose); };
    setup.settings_file = quorin::config_dir() / "config.conf";
    setup.profile = parsed.profile;
    setup.options = args;
    setup.mailbox = &live_options;
    setup.on_change = options_changed;
    setup.on_area = [keep_clear_of](std::vector<quorin::ScreenRect> areas) {
      keep_clear_of(quorin::ClearOwner::SetupWindow, std::move(areas));
    };
    quorin::ui::find_setup_cameras(setup);
    setup.start_at_login = [](bool on) {
      const QString command = QCoreApplication::applicationDirPath() + "/quorin-autostart";
      return QProcess::execute(command, {on ? "on" : "off"}) == 0;
    };
    const bool first_start = quorin::ui::setup_wanted(setup.settings_file);
    quorin::ui::set_setup_context(std::move(setup));
    tray_icon.add_setup_entry(quorin::ui::show_setup_window);
    if (first_start) QTimer::singleShot(0, &app_qt, quorin::ui::show_setup_window);
  }

  // 18. `running` is set to true.
  state.running = true;

  // 19. The processing thread `mediapipe_thread`. The process does not wait for
  //     it, but at exit it is stopped and given a moment to finish its frame and
  //     let go of a button a gesture holds, before the held buttons are released
  //     here as well: a frame in flight cannot press a button after that release.
  if (const auto notice = quorin::head_mapping_startup_notice(args)) std::cout << *notice << std::endl;
  quorin::ProcessingLoop loop{gestures, args, source, mouse, *desktop->tooltips};
  loop.open_model = [&face_mesh] { return std::move(face_mesh); };
  loop.camera_recovery = &camera_watch;
  loop.options = &live_options;
  loop.live_view = &live_view;
  loop.neutral_pose = &neutral_pose;
  loop.reopen_camera = [&source, &camera_probe](const quorin::Args& a) {
    if (camera_probe.id.exchange(a.webcamid) != a.webcamid) source.set_camera(a.webcamid);
    source.set_capture(a.webcamx, a.webcamy, a.fps);
    return source.reopen();
  };
  loop.on_picture = [&setup_feed](quorin::CameraFrame& frame, const quorin::LandmarkArray* landmarks,
                                  double frame_time) {
    if (!setup_feed.wanted()) return;
    frame.require_all();
    const cv::Mat& image = frame.image();
    const quorin::ui::SetupSample sample = landmarks
                                               ? quorin::setup_sample(*landmarks, image, frame_time)
                                               : quorin::setup_sample_without_face(image, frame_time);
    setup_feed.push(sample, quorin::setup_picture(image));
  };
  loop.on_frame = [&gestures, &tray_status](const quorin::FrameReport&) {
    tray_status.frames = quorin::tray_state_of(false, gestures.paused,
                                               gestures.note.face != quorin::FaceNote::InView, gestures.stopCursor);
  };
  // Without a camera its trouble replaces the loading message (never the other
  // way round), before the processing thread may say anything of its own.
  const bool camera_open = source.is_open();
  if (!camera_open) {
    if (desktop->loading_message.joinable()) desktop->loading_message.join();
    // On the main thread the search for the programs holding a busy camera is
    // kept short; the processing thread's first probe names them in full.
    camera_probe.set_holder_search(quorin::kStartHolderSearch);
    camera_watch.check_at_start();
    camera_probe.set_holder_search({});
  }
  auto loop_ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> loop_end = loop_ended->get_future().share();
  quorin::add_exit_hook([&state, loop_end] {
    state.running = false;
    loop_end.wait_for(std::chrono::milliseconds(500));
  });
  std::thread mediapipe_thread([&loop, loop_ended] {
    quorin::mediapipe_processing(loop);
    loop_ended->set_value();
  });
  mediapipe_thread.detach();

  // 20. "Ready", when the camera opened; otherwise it is shown once the camera's
  //     first frame has arrived.
  if (camera_open) quorin::show_ready_message(*desktop, state);

  // 21. The Qt event loop; the process exits with its status.
  quorin::exit_process(quorin::run_event_loop());
}
