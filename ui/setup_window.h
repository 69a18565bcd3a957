#pragma once
// The first-run set-up "Quorin set-up": a sequence of large screens that fit
// Quorin to its user (camera, neutral pose, range of movement, clicks,
// practice, start at login), shown on the first start, from the tray menu and
// from the settings window's Start section.
// Every control acts on a rest of the pointer as well as on a click (a wink);
// every step can be skipped by a rest on "Skip"; the pointer is moved by the
// head throughout. What each step measures is in setup_logic.h.
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dwell.h"
#include "settings/options.h"
#include "ui/controls.h"
#include "ui/setup_feed.h"
#include "ui/setup_logic.h"

namespace quorin::ui {

// What the set-up works with; the program sets it once before its event loop.
struct SetupContext {
  SetupFeed* feed = nullptr;             // the processing thread's samples
  // The neutral pose the neutral step measured (the mean of its steady
  // frames' head values, SetupSample::head_x and head_y), in use from the next frame.
  std::function<void(std::array<double, 2>)> set_neutral;
  std::filesystem::path settings_file;   // where the set-up stores what it found
  // The profile in use: the options found are stored in its section, as the
  // settings window stores its changes.
  std::string profile = "Default";
  Args options;                          // the options in force, where there is no mailbox
  // The live record (base/live_options.h): the set-up builds on its newest
  // record, and what the set-up stores is posted here too and holds from the
  // next frame on.
  OptionsMailbox* mailbox = nullptr;
  // Called with each record posted (what follows from it on the main thread).
  std::function<void(const Args&)> on_change;
  std::vector<std::string> cameras;      // the cameras found, "/dev/videoN ..." by index
  std::vector<int> camera_ids;           // their webcamid, in the same order
  // Turns start at login on or off; false when that failed.
  std::function<bool(bool on)> start_at_login;
  // Where the window is on the screen (none once it is hidden or closed): the
  // notes and feedback windows keep clear of it.
  std::function<void(std::vector<ScreenRect>)> on_area;
};
// Fills the context's cameras from the video4linux folder as the settings
// window finds them (find_cameras: names, no metadata nodes), "N: name".
void find_setup_cameras(SetupContext& context, const std::string& sysfs_video_dir = "/sys/class/video4linux");
void set_setup_context(SetupContext context);
// The profile in use changed (the settings window chose another one).
void set_setup_profile(std::string profile);

// Whether the set-up opens by itself at start: there is no settings file, or
// one with neither a calibration nor the set-up's own mark that it ran.
bool setup_wanted(const std::filesystem::path& settings_file);

// Opens the set-up window, or brings the open one to the front. Main thread
// only. Does nothing before set_setup_context().
void show_setup_window();

// The exit questions opened (true) or all went (false): while one is open
// the set-up window steps down from the top of the stack, below them, so that
// neither a click on it nor its opening again covers a question.
void setup_make_way_for_questions(bool questions_open);

class SetupWindow;
class GuideMark;
// The open set-up window, if any (for tests and screenshots).
SetupWindow* open_setup_window();

class SetupWindow : public QWidget {
  Q_OBJECT

 public:
  explicit SetupWindow(SetupContext& context);
  ~SetupWindow() override;

  SetupStep step() const { return step_; }
  RestButton* skip_button() const { return skip_; }
  RestButton* next_button() const { return next_; }
  // Takes the samples that came and moves the step on (also run by a timer).
  void poll();
  // The speeds the range step found, once found (shown before they are stored).
  std::optional<Speeds> found_speeds() const { return speeds_; }
  // The instruction shown now.
  QString instruction() const;
  // The step's own buttons (choices, "I can't", targets), for tests.
  RestButton* button(const QString& text) const;
  QWidget* practice_area() const { return practice_; }

 signals:
  void stepChanged(quorin::ui::SetupStep step);
  void finished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void go_to(SetupStep step);
  void skip();
  void next();
  void clear_page();
  void show_camera_page();
  void show_neutral_page();
  void show_range_page();
  void show_range_result();
  void show_clicks_page();
  void start_click_task(std::size_t index);
  void show_clicks_result();
  void show_practice_page();
  void show_practice_result();
  void show_login_page();
  void update_picture();
  void store(const std::string& key, const std::string& value);
  void store_calibration();
  void post(const SetupChoices& choices);
  void mark_done();
  RestButton* add_button(const QString& text, QLayout* into);
  GuideMark* add_guide();
  void set_instruction(const QString& text);
  void publish_area(bool shown);
  // The options in force now: the mailbox's newest record, else the context's.
  Args options() const;
  // Stays on top, or steps down below the exit questions.
  void stay_on_top(bool on);
  friend void setup_make_way_for_questions(bool);
  friend void show_setup_window();

  SetupContext& ctx_;
  SetupStep step_ = SetupStep::Camera;
  QTimer timer_;
  QLabel* heading_ = nullptr;
  QLabel* instruction_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* page_ = nullptr;
  QLabel* picture_ = nullptr;
  QWidget* practice_ = nullptr;
  GuideMark* guide_ = nullptr;  // the neutral and range steps' mark to look at
  RestButton* skip_ = nullptr;
  RestButton* next_ = nullptr;
  std::vector<RestButton*> page_buttons_;

  NeutralPose neutral_;
  std::optional<RangeMeasure> range_;
  std::size_t edge_index_ = 0;
  std::optional<Speeds> speeds_;
  std::vector<ClickMeasure> clicks_;  // one per task done or given up
  std::vector<bool> made_;            // per task: made (true) or switched off
  std::size_t task_index_ = 0;
  ClickMeasure task_;
  PracticeScore practice_score_;
  bool login_on_ = true;
  int dwell_choice_ = 0;  // the clicks step's dwell time (0: dwell clicking off)
  double last_time_ = 0.0;
  std::vector<ScreenRect> area_;  // as last published
};

}  // namespace quorin::ui
