#include "ui/settings_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "settings/config_file.h"
#include "settings/profiles.h"
#include "ui/controls.h"
#include "ui/setup_window.h"

namespace quorin::ui {

namespace fs = std::filesystem;

std::vector<CameraName> find_cameras(const std::string& sysfs_video_dir) {
  std::vector<CameraName> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysfs_video_dir, ec)) {
    const std::string node = entry.path().filename().string();
    if (node.rfind("video", 0) != 0 || node.size() == 5 || node.size() > 9) continue;
    if (!std::all_of(node.begin() + 5, node.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A camera's further nodes (its metadata) have an index above 0.
    if (std::ifstream idx(entry.path() / "index"); idx) {
      int index = 0;
      if (idx >> index && index != 0) continue;
    }
    std::ifstream in(entry.path() / "name");
    std::string name;
    std::getline(in, name);
    if (name.size() > 64) name.resize(64);
    found.push_back({std::stoi(node.substr(5)), printable(name.empty() ? "Camera" : name)});
  }
  std::sort(found.begin(), found.end(), [](const CameraName& a, const CameraName& b) { return a.index < b.index; });
  return found;
}

std::string camera_label(const CameraName& camera) { return std::to_string(camera.index) + ": " + camera.name; }

namespace {

std::size_t row_of(std::string_view name) { return static_cast<std::size_t>(find_arg(name) - arg_info().data()); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// A program beside this one, else on PATH; "" when there is none.
std::string program_beside(const std::string& given, const char* name) {
  if (!given.empty()) return given;
  const QString beside = QCoreApplication::applicationDirPath() + "/" + name;
  if (QFileInfo(beside).isExecutable()) return beside.toStdString();
  return QStandardPaths::findExecutable(name).toStdString();
}

// The head's offset along one axis against the dead zone and the slow zone.
class OffsetLine : public QWidget {
 public:
  OffsetLine(const QString& name, const Style& s, QWidget* parent) : QWidget(parent), name_(name), style_(s) {
    setMinimumHeight(s.control_height);
    setFocusPolicy(Qt::NoFocus);
  }
  void show_offset(std::optional<double> offset, int dead, int slow) {
    offset_ = offset;
    dead_ = dead;
    slow_ = slow;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(style_.font(style_.text_px));
    const int label_w = width() / 4;
    const QString value = offset_ ? QString::number(*offset_, 'f', 1) : QString("no face");
    p.setPen(QColor(kTextColor));
    p.drawText(QRect(0, 0, label_w, height()), Qt::AlignVCenter | Qt::AlignLeft, name_ + ": " + value);
    const QRectF bar(label_w + style_.gap, height() * 0.25, width() - label_w - 2 * style_.gap, height() * 0.5);
    const double range = std::max(2.0 * slow_, 10.0);
    auto x_of = [&](double v) { return bar.center().x() + std::clamp(v / range, -1.0, 1.0) * bar.width() / 2; };
    // Within the dead zone nothing moves; up to the slow zone's edge the
    // pointer moves slowly; beyond it fast.
    p.fillRect(bar, QColor("#ffffff"));
    p.fillRect(QRectF(QPointF(x_of(-slow_), bar.top()), QPointF(x_of(slow_), bar.bottom())), QColor("#c8d8ff"));
    p.fillRect(QRectF(QPointF(x_of(-dead_), bar.top()), QPointF(x_of(dead_), bar.bottom())), QColor("#a0a0a0"));
    p.setPen(QPen(QColor(kTextColor), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(bar);
    if (offset_) {
      const double x = x_of(*offset_);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(kChosenColor));
      p.drawRect(QRectF(x - style_.edge * 2, 0, style_.edge * 4, height()));
    }
  }

 private:
  QString name_;
  Style style_;
  std::optional<double> offset_;
  int dead_ = 0, slow_ = 1;
};

// One measure (an eye, the mouth) as a bar against the line at which it acts.
class MeasureBar : public QWidget {
 public:
  MeasureBar(const QString& name, const Style& s, QWidget* parent) : QWidget(parent), name_(name), style_(s) {
    setMinimumHeight(s.control_height);
    setFocusPolicy(Qt::NoFocus);
  }
  void show_measure(const LiveMeasure& m) {
    m_ = m;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(style_.font(style_.text_px));
    const int label_w = width() * 2 / 5;
    QString value = !m_.enabled ? QString("off") : !m_.known ? QString("not measured yet")
                                                            : QString::number(m_.value, 'f', 2);
    p.setPen(QColor(kTextColor));
    p.drawText(QRect(0, 0, label_w, height()), Qt::AlignVCenter | Qt::AlignLeft, name_ + ": " + value);
    const QRectF bar(label_w + style_.gap, height() * 0.2, width() - label_w - 2 * style_.gap, height() * 0.6);
    p.fillRect(bar, QColor("#ffffff"));
    const double full = std::max(1.5, m_.threshold * 2.0);
    if (m_.enabled && m_.known) {
      const double f = std::clamp(m_.value / full, 0.0, 1.0);
      const bool acts = m_.value < m_.threshold;
      p.fillRect(QRectF(bar.left(), bar.top(), bar.width() * f, bar.height()),
                 acts ? QColor("#1a7f1a") : QColor(kChosenColor));
      const double tx = bar.left() + bar.width() * std::clamp(m_.threshold / full, 0.0, 1.0);
      p.setPen(QPen(QColor("#d00000"), style_.edge * 2));
      p.drawLine(QPointF(tx, 0), QPointF(tx, height()));
    }
    p.setPen(QPen(QColor(kTextColor), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(bar);
  }

 private:
  QString name_;
  Style style_;
  LiveMeasure m_;
};

// The camera's picture with the face's box.
class PictureView : public QWidget {
 public:
  PictureView(const Style& s, QWidget* parent) : QWidget(parent), style_(s) {
    setFixedSize(static_cast<int>(480 * s.scale), static_cast<int>(360 * s.scale));
  }
  void show_picture(std::shared_ptr<const LivePicture> pic) {
    if (pic == pic_) return;
    pic_ = std::move(pic);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor("#202020"));
    if (!pic_ || pic_->width <= 0 || pic_->rgb.size() < std::size_t(pic_->width) * pic_->height * 3) {
      p.setPen(QColor("#ffffff"));
      p.setFont(style_.font(style_.text_px));
      p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, "No picture from the camera");
      return;
    }
    const QImage img(pic_->rgb.data(), pic_->width, pic_->height, pic_->width * 3, QImage::Format_RGB888);
    const QSize fit = QSize(pic_->width, pic_->height).scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
    p.drawImage(target, img);
    if (pic_->boxW > 0 && pic_->boxH > 0) {
      const double k = double(fit.width()) / pic_->width;
      p.setPen(QPen(QColor("#00ff40"), style_.edge));
      p.drawRect(QRectF(target.left() + pic_->boxX * k, target.top() + pic_->boxY * k, pic_->boxW * k, pic_->boxH * k));
    }
  }

 private:
  Style style_;
  std::shared_ptr<const LivePicture> pic_;
};

QLabel* heading(const QString& text, const Style& s, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(s.font(s.heading_px, true));
  l->setMinimumHeight(s.control_height);
  return l;
}

QLabel* note(const QString& text, const Style& s, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(s.font(s.text_px));
  l->setWordWrap(true);
  return l;
}

class SettingsWindow : public QWidget {
 public:
  explicit SettingsWindow(SettingsContext ctx);

 private:
  void build_pointer(QWidget* page);
  void build_clicks(QWidget* page);
  void build_camera(QWidget* page);
  void build_start(QWidget* page);
  void build_check(QWidget* page);
  void show_section(int i);
  // A user's change of one option: a new record goes to the processing
  // thread and the text to the settings file.
  void change(std::string_view name, const std::string& text) { change({{std::string(name), text}}); }
  // Several options at once: one record, one write.
  void change(const std::vector<std::pair<std::string, std::string>>& changes);
  void use_texts(const ArgTexts& texts);
  void refresh_controls();
  void refresh_profiles();
  void refresh_live();
  void say(const QString& text);
  Args current() const;
  // Takes a record someone else posted (the set-up's) into the texts and the
  // controls, so that the next change is made over it and not over the
  // values shown before.
  void take_outside_changes();
  void post(const Args& next);

  SettingsContext ctx_;
  Style style_;
  QStackedWidget* pages_ = nullptr;
  std::vector<RestButton*> section_buttons_;
  QLabel* message_ = nullptr;
  QTimer live_timer_;

  std::vector<std::pair<std::string, Stepper*>> steppers_;
  std::vector<std::pair<std::string, Toggle*>> toggles_;
  ChoiceRow* mode_ = nullptr;
  ChoiceRow* head_ = nullptr;
  Toggle* preview_ = nullptr;
  OffsetLine* offset_x_ = nullptr;
  OffsetLine* offset_y_ = nullptr;
  MeasureBar* right_ = nullptr;
  MeasureBar* left_ = nullptr;
  MeasureBar* mouth_ = nullptr;
  ChoiceRow* camera_ = nullptr;
  std::vector<CameraName> cameras_;
  ChoiceRow* size_ = nullptr;
  ChoiceRow* fps_ = nullptr;
  PictureView* picture_ = nullptr;
  QWidget* profiles_box_ = nullptr;
  ChoiceRow* profiles_ = nullptr;
  std::vector<std::string> profile_names_;
  QLineEdit* new_name_ = nullptr;
  RestButton* remove_ = nullptr;
  Toggle* autostart_ = nullptr;
  RestButton* setup_ = nullptr;
  std::shared_ptr<const Args> posted_;  // the record this window posted last, or found
  QLabel* check_lines_ = nullptr;
  QProcess* check_ = nullptr;
};

constexpr std::array<std::pair<int, int>, 4> kSizes{{{640, 480}, {1024, 768}, {1280, 720}, {1920, 1080}}};
constexpr std::array<int, 5> kRates{15, 20, 25, 30, 60};

SettingsWindow::SettingsWindow(SettingsContext ctx) : QWidget(nullptr, Qt::Window), ctx_(std::move(ctx)) {
  style_ = Style::current();
  setWindowTitle("Quorin settings");
  setAttribute(Qt::WA_QuitOnClose, false);
  apply_style(*this, style_);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(style_.gap * 2, style_.gap * 2, style_.gap * 2, style_.gap * 2);
  outer->setSpacing(style_.gap * 2);
  auto* menu = new QVBoxLayout;
  menu->setSpacing(style_.gap);
  outer->addLayout(menu);
  auto* right = new QVBoxLayout;
  outer->addLayout(right, 1);
  pages_ = new QStackedWidget(this);
  right->addWidget(pages_, 1);
  message_ = note("", style_, this);
  message_->setMinimumHeight(style_.control_height);
  right->addWidget(message_);

  const std::array<const char*, 5> names{"Pointer", "Clicks", "Camera", "Start", "Check"};
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    auto* b = new RestButton(names[static_cast<std::size_t>(i)], this);
    b->setCheckable(true);
    b->setMinimumWidth(style_.control_height * 4);
    section_buttons_.push_back(b);
    menu->addWidget(b);
    connect(b, &QAbstractButton::clicked, this, [this, i] { show_section(i); });
    auto* page = new QWidget(pages_);
    auto* col = new QVBoxLayout(page);
    col->setSpacing(style_.gap);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(heading(names[static_cast<std::size_t>(i)], style_, page));
    pages_->addWidget(page);
  }
  menu->addStretch(1);
  auto* close = new RestButton("Close", this);
  menu->addWidget(close);
  connect(close, &QAbstractButton::clicked, this, &QWidget::close);

  build_pointer(pages_->widget(0));
  build_clicks(pages_->widget(1));
  build_camera(pages_->widget(2));
  build_start(pages_->widget(3));
  build_check(pages_->widget(4));
  for (int i = 0; i < pages_->count(); ++i) static_cast<QVBoxLayout*>(pages_->widget(i)->layout())->addStretch(1);

  refresh_controls();
  show_section(0);
  take_no_focus(*this);
  if (new_name_) new_name_->setFocusPolicy(Qt::ClickFocus);  // typed into with the on-screen keyboard
  connect(&live_timer_, &QTimer::timeout, this, [this] { refresh_live(); });
  live_timer_.start(100);
  resize(static_cast<int>(1200 * style_.scale), static_cast<int>(860 * style_.scale));
}

Args SettingsWindow::current() const {
  // What is no option of the table (the stored calibration) stays as in use.
  Args a = ctx_.options ? *ctx_.options->latest() : Args{};
  for (std::size_t i = 0; i < kArgCount; ++i) assign_arg(a, arg_info()[i], ctx_.texts[i]);
  return a;
}

void SettingsWindow::take_outside_changes() {
  if (!ctx_.options) return;
  std::shared_ptr<const Args> latest = ctx_.options->latest();
  if (latest == posted_) return;
  posted_ = std::move(latest);
  ctx_.texts = texts_of(*posted_);
  refresh_controls();
}

void SettingsWindow::post(const Args& next) {
  if (!ctx_.options) return;
  ctx_.options->post(next);
  posted_ = ctx_.options->latest();
}

void SettingsWindow::say(const QString& text) { message_->setText(text); }

void SettingsWindow::show_section(int i) {
  pages_->setCurrentIndex(i);
  for (int k = 0; k < static_cast<int>(section_buttons_.size()); ++k)
    section_buttons_[static_cast<std::size_t>(k)]->setChecked(k == i);
  if (ctx_.live) ctx_.live->picture_wanted = i == 2 && isVisible();
  if (i == 3) refresh_profiles();
}

void SettingsWindow::build_pointer(QWidget* page) {
  auto* col = static_cast<QVBoxLayout*>(page->layout());
  struct Row {
    const char* option;
    const char* name;
    int lo, hi, step;
  };
  const Row rows[] = {
      {"mouseSpeedX", "Speed across", 1, 200, 5},      {"mouseSpeedY", "Speed up and down", 1, 200, 5},
      {"minimalMouseMoveX", "Still zone across", 0, 50, 1}, {"minimalMouseMoveY", "Still zone up and down", 0, 50, 1},
      {"slowMouseMoveX", "Slow zone across", 1, 100, 1}, {"slowMouseMoveY", "Slow zone up and down", 1, 100, 1},
  };
  for (const Row& r : rows) {
    auto* s = new Stepper(r.name, r.lo, r.hi, r.step, page);
    steppers_.emplace_back(r.option, s);
    col->addWidget(s);
    const std::string option = r.option;
    connect(s, &Stepper::valueChanged, this, [this, option](int v) { change(option, std::to_string(v)); });
  }
  head_ = new ChoiceRow("Head measure", {"1: between the eyes", "2: nose, cheek and chin"}, page);
  col->addWidget(head_);
  connect(head_, &ChoiceRow::chosenChanged, this,
          [this](int i) { change("mouseDetectionMode", std::to_string(i + 1)); });
  col->addWidget(note("Your head now: grey is the still zone (the pointer stands), light blue the slow zone.", style_, page));
  offset_x_ = new OffsetLine("Across", style_, page);
  offset_y_ = new OffsetLine("Up and down", style_, page);
  col->addWidget(offset_x_);
  col->addWidget(offset_y_);
}

void SettingsWindow::build_clicks(QWidget* page) {
  auto* col = static_cast<QVBoxLayout*>(page->layout());
  mode_ = new ChoiceRow("Gestures", {"classic", "adaptive"}, page);
  col->addWidget(mode_);
  connect(mode_, &ChoiceRow::chosenChanged, this,
          [this](int i) { change("gestureMode", i == 1 ? "adaptive" : "classic"); });
  const std::pair<const char*, const char*> toggles[] = {
      {"enableLeftEye", "Left eye wink: left button"},
      {"enableRightEye", "Right eye wink: right button"},
      {"enableKiss", "Pucker: scroll mode"},
  };
  for (const auto& [option, name] : toggles) {
    auto* t = new Toggle(name, page);
    toggles_.emplace_back(option, t);
    col->addWidget(t);
    const std::string o = option;
    connect(t, &Toggle::toggled, this, [this, o](bool on) { change(o, on ? "True" : "False"); });
  }
  auto* dwell = new Stepper("Dwell click (0 = off)", 0, 5000, 100, page);
  dwell->set_unit("ms");
  steppers_.emplace_back("dwellClick", dwell);
  col->addWidget(dwell);
  connect(dwell, &Stepper::valueChanged, this, [this](int v) { change("dwellClick", std::to_string(v)); });
  col->addWidget(note("Your eyes and mouth now; a gesture counts while its bar is left of the red line.", style_, page));
  right_ = new MeasureBar("Right eye", style_, page);
  left_ = new MeasureBar("Left eye", style_, page);
  mouth_ = new MeasureBar("Mouth", style_, page);
  for (MeasureBar* b : {right_, left_, mouth_}) col->addWidget(b);
}

void SettingsWindow::build_camera(QWidget* page) {
  auto* col = static_cast<QVBoxLayout*>(page->layout());
  cameras_ = find_cameras(ctx_.sysfs_video_dir);
  QStringList names;
  for (const CameraName& c : cameras_) names << q(camera_label(c));
  if (names.isEmpty()) {
    col->addWidget(note("No camera found.", style_, page));
  } else {
    camera_ = new ChoiceRow("Camera", names, page);
    col->addWidget(camera_);
    connect(camera_, &ChoiceRow::chosenChanged, this, [this](int i) {
      change("webcamid", std::to_string(cameras_.at(static_cast<std::size_t>(i)).index));
    });
  }
  auto* row = new QHBoxLayout;
  row->setSpacing(style_.gap * 2);
  picture_ = new PictureView(style_, page);
  row->addWidget(picture_);
  auto* side = new QVBoxLayout;
  row->addLayout(side, 1);
  col->addLayout(row);
  QStringList sizes;
  for (const auto& [w, h] : kSizes) sizes << QString("%1 x %2").arg(w).arg(h);
  size_ = new ChoiceRow("Picture size", sizes, page);
  col->addWidget(size_);
  connect(size_, &ChoiceRow::chosenChanged, this, [this](int i) {
    const auto [w, h] = kSizes.at(static_cast<std::size_t>(i));
    change({{"webcamx", std::to_string(w)}, {"webcamy", std::to_string(h)}});
  });
  QStringList rates;
  for (int r : kRates) rates << QString::number(r);
  fps_ = new ChoiceRow("Frames per second", rates, page);
  col->addWidget(fps_);
  connect(fps_, &ChoiceRow::chosenChanged, this,
          [this](int i) { change("fps", std::to_string(kRates.at(static_cast<std::size_t>(i)))); });
  auto* bright = new Toggle("Brightness follows the eyes", page);
  toggles_.emplace_back("autoBrightness", bright);
  side->addWidget(note("The camera's picture, with the box round the face it finds.", style_, page));
  side->addWidget(bright);
  auto* rgb = new Toggle("Swap red and blue", page);
  toggles_.emplace_back("webcamToRGB", rgb);
  side->addWidget(rgb);
  connect(rgb, &Toggle::toggled, this, [this](bool on) { change("webcamToRGB", on ? "True" : "False"); });
  preview_ = new Toggle("Preview window", page);
  side->addWidget(preview_);
  connect(preview_, &Toggle::toggled, this, [this](bool on) {
    if (on && ctx_.on_preview_asked) ctx_.on_preview_asked();
    change("view", on ? "2" : "0");
  });
  side->addStretch(1);
  connect(bright, &Toggle::toggled, this, [this](bool on) { change("autoBrightness", on ? "True" : "False"); });
}

void SettingsWindow::build_start(QWidget* page) {
  auto* col = static_cast<QVBoxLayout*>(page->layout());
  autostart_ = new Toggle("Start Quorin at login", page);
  col->addWidget(autostart_);
  connect(autostart_, &Toggle::toggled, this, [this](bool on) {
    const std::string program = program_beside(ctx_.autostart_program, "quorin-autostart");
    if (program.empty()) {
      say("quorin-autostart is not installed.");
      return;
    }
    auto* p = new QProcess(this);
    p->setProcessChannelMode(QProcess::MergedChannels);
    connect(p, &QProcess::finished, this, [this, p](int status) {
      const QString out = QString::fromUtf8(p->readAll()).trimmed();
      say(status == 0 ? out : "Start at login not changed: " + out);
      p->deleteLater();
      refresh_controls();
    });
    p->start(q(program), {on ? "on" : "off"});
  });
  setup_ = new RestButton("Set up\u2026", page);
  col->addWidget(note("Fits Quorin to you again: camera, neutral pose, pointer speed and clicks.", style_, page));
  col->addWidget(setup_);
  connect(setup_, &QAbstractButton::clicked, this, [] { show_setup_window(); });
  col->addWidget(heading("Profiles", style_, page));
  col->addWidget(note("Each person's own settings. The one chosen is used now and at the next start.", style_, page));
  profiles_box_ = new QWidget(page);
  new QVBoxLayout(profiles_box_);
  profiles_box_->layout()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(profiles_box_);
  auto* create = new QHBoxLayout;
  create->setSpacing(style_.gap);
  new_name_ = new QLineEdit(page);
  new_name_->setFont(style_.font(style_.text_px));
  new_name_->setMinimumHeight(style_.control_height);
  new_name_->setMaxLength(static_cast<int>(kMaxProfileNameLength));
  auto* add = new RestButton("New profile", page);
  remove_ = new RestButton("Remove this profile", page);
  create->addWidget(new_name_, 1);
  create->addWidget(add);
  create->addWidget(remove_);
  col->addLayout(create);
  connect(add, &QAbstractButton::clicked, this, [this] {
    const std::string name = new_name_->text().toStdString();
    if (const std::string why = profile_name_problem(name); !why.empty()) {
      say(q("Not made: " + why + "."));
      return;
    }
    try {
      SettingsFile f(config_dir() / "config.conf");
      for (const std::string& n : list_profiles(f.document()).names)
        if (n == name) {
          say(q("There is a profile \"" + name + "\" already."));
          return;
        }
      if (!f.edit([&](IniDocument& doc) { add_profile(doc, name, ctx_.texts); })) {
        say("The settings file cannot be written: the profile is not made.");
        return;
      }
      ctx_.profile = name;
      set_setup_profile(name);
      say(q("Profile \"" + name + "\" made and chosen."));
    } catch (const SettingsError& e) {
      say(e.what());
    }
    new_name_->clear();
    refresh_profiles();
  });
  connect(remove_, &QAbstractButton::clicked, this, [this] {
    if (ctx_.profile == kDefaultProfile) return;
    try {
      SettingsFile f(config_dir() / "config.conf");
      const std::string gone = ctx_.profile;
      if (!f.edit([&](IniDocument& doc) { remove_profile(doc, gone); })) {
        say("The settings file cannot be written: the profile stays.");
        return;
      }
      ctx_.profile = std::string(kDefaultProfile);
      set_setup_profile(ctx_.profile);
      use_texts(profile_texts(f.document(), kDefaultProfile));
      say(q("Profile \"" + gone + "\" removed; Default is used."));
    } catch (const SettingsError& e) {
      say(e.what());
    }
    refresh_profiles();
  });
}

void SettingsWindow::build_check(QWidget* page) {
  auto* col = static_cast<QVBoxLayout*>(page->layout());
  auto* run = new RestButton("Check what Quorin needs", page);
  col->addWidget(run);
  check_lines_ = note("", style_, page);
  check_lines_->setTextFormat(Qt::PlainText);
  // The check's columns line up.
  QFont mono = style_.font(style_.text_px);
  mono.setFamily("monospace");
  mono.setStyleHint(QFont::TypeWriter);
  check_lines_->setFont(mono);
  col->addWidget(check_lines_);
  connect(run, &QAbstractButton::clicked, this, [this] {
    const std::string program = program_beside(ctx_.check_program, "quorin-check");
    if (program.empty()) {
      check_lines_->setText("quorin-check is not installed.");
      return;
    }
    if (check_ && check_->state() != QProcess::NotRunning) return;
    delete check_;
    check_ = new QProcess(this);
    check_lines_->setText("Checking ...");
    connect(check_, &QProcess::finished, this, [this] {
      // Its lines on standard output; what it says on standard error only
      // when there are none.
      QString out = QString::fromUtf8(check_->readAllStandardOutput());
      if (out.trimmed().isEmpty()) out = QString::fromUtf8(check_->readAllStandardError());
      // The check's own lines; nothing of them is taken as markup.
      check_lines_->setText(out.trimmed().isEmpty() ? QString("quorin-check said nothing.") : out.trimmed());
    });
    connect(check_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError) {
      check_lines_->setText("quorin-check could not be run.");
    });
    check_->start(q(program), {});
  });
}

void SettingsWindow::change(const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [name, text] : changes) {
    const ArgInfo* info = find_arg(name);
    if (!info || !valid_arg_text(*info, text)) return;
  }
  take_outside_changes();
  for (const auto& [name, text] : changes) ctx_.texts[row_of(name)] = text;
  const Args next = current();
  post(next);
  if (ctx_.on_change) ctx_.on_change(next);
  try {
    SettingsFile f(config_dir() / "config.conf");
    const std::string section = profile_section(ctx_.profile);
    if (!f.edit([&](IniDocument& doc) {
          for (const auto& [name, text] : changes) doc.set(section, name, text);
        }))
      say("The settings file is not written: this change holds until Quorin ends.");
    else
      say("");
  } catch (const SettingsError& e) {
    say(q(std::string(e.what()) + ": this change holds until Quorin ends."));
  }
}

void SettingsWindow::use_texts(const ArgTexts& texts) {
  ctx_.texts = texts;
  const Args next = current();
  post(next);
  if (ctx_.on_change) ctx_.on_change(next);
  refresh_controls();
}

void SettingsWindow::refresh_controls() {
  const Args a = current();
  for (auto& [option, stepper] : steppers_) {
    const ArgInfo* info = find_arg(option);
    stepper->set_value(a.*std::get<int Args::*>(info->field));
  }
  for (auto& [option, toggle] : toggles_) {
    const ArgInfo* info = find_arg(option);
    toggle->set_on(a.*std::get<bool Args::*>(info->field));
  }
  mode_->set_chosen(a.gestureMode == "adaptive" ? 1 : 0);
  head_->set_chosen(a.mouseDetectionMode == 1 || a.mouseDetectionMode == 2 ? a.mouseDetectionMode - 1 : -1);
  preview_->set_on(a.view == 2);
  if (camera_) {
    int chosen = -1;
    for (std::size_t i = 0; i < cameras_.size(); ++i)
      if (cameras_[i].index == a.webcamid) chosen = static_cast<int>(i);
    camera_->set_chosen(chosen);
  }
  int size = -1;
  for (std::size_t i = 0; i < kSizes.size(); ++i)
    if (kSizes[i].first == a.webcamx && kSizes[i].second == a.webcamy) size = static_cast<int>(i);
  size_->set_chosen(size);
  int rate = -1;
  for (std::size_t i = 0; i < kRates.size(); ++i)
    if (kRates[i] == a.fps) rate = static_cast<int>(i);
  fps_->set_chosen(rate);
  // Start at login: the entry quorin-autostart writes.
  const QString config = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") || !qEnvironmentVariable("XDG_CONFIG_HOME").startsWith('/')
                             ? QDir::homePath() + "/.config"
                             : qEnvironmentVariable("XDG_CONFIG_HOME");
  autostart_->set_on(QFileInfo::exists(config + "/autostart/quorin.desktop"));
}

void SettingsWindow::refresh_profiles() {
  std::vector<std::string> damaged;
  try {
    SettingsFile f(config_dir() / "config.conf");
    const ProfileList list = list_profiles(f.document());
    profile_names_ = list.names;
    damaged = list.damaged;
  } catch (const SettingsError& e) {
    profile_names_ = {std::string(kDefaultProfile)};
    damaged = {e.what()};
  }
  // Made anew: the row whose button asked for this may still be on the stack.
  if (profiles_) {
    profiles_->hide();
    profiles_->deleteLater();
  }
  QStringList names;
  for (const std::string& n : profile_names_) names << q(n);
  profiles_ = new ChoiceRow("In use", names, profiles_box_);
  profiles_box_->layout()->addWidget(profiles_);
  int chosen = 0;
  for (std::size_t i = 0; i < profile_names_.size(); ++i)
    if (profile_names_[i] == ctx_.profile) chosen = static_cast<int>(i);
  profiles_->set_chosen(chosen);
  connect(profiles_, &ChoiceRow::chosenChanged, this, [this](int i) {
    const std::string name = profile_names_.at(static_cast<std::size_t>(i));
    if (name == ctx_.profile) return;
    try {
      SettingsFile f(config_dir() / "config.conf");
      f.edit([&](IniDocument& doc) { choose_profile(doc, name); });
      ctx_.profile = name;
      set_setup_profile(name);
      use_texts(profile_texts(f.document(), name));
      say(q("Profile \"" + name + "\" is used."));
    } catch (const SettingsError& e) {
      say(e.what());
    }
    refresh_profiles();
  });
  remove_->setEnabled(ctx_.profile != kDefaultProfile);
  if (new_name_->text().isEmpty()) {
    for (int n = 1;; ++n) {
      const std::string candidate = "Profile " + std::to_string(n);
      if (std::find(profile_names_.begin(), profile_names_.end(), candidate) == profile_names_.end()) {
        new_name_->setText(q(candidate));
        break;
      }
    }
  }
  if (!damaged.empty()) {
    std::string text;
    for (const std::string& d : damaged) text += (text.empty() ? "" : "\n") + d;
    say(q(text));
  }
}

void SettingsWindow::refresh_live() {
  take_outside_changes();
  if (!ctx_.live) return;
  ctx_.live->wanted = isVisible();
  ctx_.live->picture_wanted = isVisible() && pages_->currentIndex() == 2;
  const std::shared_ptr<const LiveSnapshot> snap = ctx_.live->latest();
  const Args a = current();
  const std::optional<double> ox = snap && snap->offset_known ? std::optional<double>(snap->offsetX) : std::nullopt;
  const std::optional<double> oy = snap && snap->offset_known ? std::optional<double>(snap->offsetY) : std::nullopt;
  offset_x_->show_offset(ox, a.minimalMouseMoveX, a.slowMouseMoveX);
  offset_y_->show_offset(oy, a.minimalMouseMoveY, a.slowMouseMoveY);
  if (snap) {
    right_->show_measure(snap->rightEye);
    left_->show_measure(snap->leftEye);
    mouth_->show_measure(snap->mouth);
    picture_->show_picture(snap->picture);
  } else {
    LiveMeasure none;
    right_->show_measure(none);
    left_->show_measure(none);
    mouth_->show_measure(none);
  }
}

std::optional<SettingsContext> g_context;
QPointer<SettingsWindow> g_window;

}  // namespace

void install_settings_window(SettingsContext context) {
  g_context = std::move(context);
}

void show_settings_window() {
  if (!g_context) return;
  if (!g_window) g_window = new SettingsWindow(*g_context);
  g_window->show();
  g_window->raise();
  g_window->activateWindow();
}

QWidget* settings_window() { return g_window.data(); }

}  // namespace quorin::ui
