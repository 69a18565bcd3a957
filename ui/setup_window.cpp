#include "ui/setup_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <sstream>

#include "settings/calibration.h"
#include "settings/config_file.h"
#include "settings/profiles.h"
#include "ui/settings_window.h"

namespace quorin::ui {

namespace {

std::optional<SetupContext> g_context;
QPointer<SetupWindow> g_window;
bool g_questions_open = false;  // an exit question is open

constexpr std::string_view kSetupSection = "Setup";

// Three targets to click and a square to drag into its box; clicks beside a
// target count as misses.
class PracticeArea : public QWidget {
 public:
  PracticeArea(PracticeScore& score, const Style& style, std::function<void()> changed)
      : score_(score), style_(style), changed_(std::move(changed)) {
    setMinimumSize(style.control_height * 10, style.control_height * 5);
    setFocusPolicy(Qt::NoFocus);
  }

  QRect target(int i) const {
    const int side = style_.control_height * 3 / 2;
    const int xs[] = {width() / 6, width() / 2, width() * 5 / 6};
    const int ys[] = {height() / 4, height() * 3 / 4, height() / 4};
    return {xs[i] - side / 2, ys[i] - side / 2, side, side};
  }
  QRect drop_box() const {
    const int side = style_.control_height * 2;
    return {width() * 5 / 6 - side / 2, height() * 3 / 4 - side / 2, side, side};
  }
  QRect square() const {
    const int side = style_.control_height;
    if (dragging_) return {drag_at_.x() - side / 2, drag_at_.y() - side / 2, side, side};
    return {width() / 6 - side / 2, height() * 3 / 4 - side / 2, side, side};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor("#f4f4f4"));
    p.setPen(QPen(Qt::black, style_.edge));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
    p.setFont(style_.font(style_.text_px, true));
    if (score_.hits < kPracticeTargets) {
      const QRect t = target(score_.hits);
      p.setBrush(QColor("#ffd21f"));
      p.drawEllipse(t);
      p.drawText(t, Qt::AlignCenter, QString::number(score_.hits + 1));
      return;
    }
    if (score_.dragged) return;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, style_.edge, Qt::DashLine));
    p.drawRect(drop_box());
    p.setPen(QPen(Qt::black, style_.edge));
    p.setBrush(QColor("#1a56c4"));
    p.drawRect(square());
  }
  void mousePressEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint();
    if (score_.hits < kPracticeTargets) {
      if (target(score_.hits).contains(at)) {
        ++score_.hits;
      } else {
        ++score_.misses;
      }
    } else if (!score_.dragged) {
      if (square().contains(at)) {
        dragging_ = true;
        drag_at_ = at;
      } else {
        ++score_.misses;
      }
    }
    update();
    changed_();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    drag_at_ = e->position().toPoint();
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    dragging_ = false;
    if (drop_box().contains(e->position().toPoint())) {
      score_.dragged = true;
    } else {
      ++score_.misses;
    }
    update();
    changed_();
  }

 private:
  PracticeScore& score_;
  Style style_;
  std::function<void()> changed_;
  bool dragging_ = false;
  QPoint drag_at_;
};

}  // namespace

// What to look at in the neutral and range steps: a target at the middle of
// the screen, with a ring round it that fills as the steady second goes by, or
// a large arrow towards the edge to look at. Only drawn; it takes no clicks.
class GuideMark : public QWidget {
 public:
  explicit GuideMark(const Style& style) : style_(style) {
    setMinimumSize(style.control_height * 4, style.control_height * 4);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void show_target(double progress) {
    edge_.reset();
    progress_ = std::clamp(progress, 0.0, 1.0);
    update();
  }
  void show_edge(Edge edge) {
    edge_ = edge;
    update();
  }
  bool shows_target() const { return !edge_; }
  std::optional<Edge> edge() const { return edge_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    if (!edge_) {
      // Where the screen's middle lies in this widget, when it lies in it.
      QPoint c = rect().center();
      if (const QScreen* screen = this->screen()) {
        const QPoint middle = mapFromGlobal(screen->geometry().center());
        const int r = side / 4;
        if (rect().adjusted(r, r, -r, -r).contains(middle)) c = middle;
      }
      const int r = side / 7;
      p.setPen(QPen(Qt::black, style_.edge));
      p.setBrush(QColor("#ffd21f"));
      p.drawEllipse(c, r, r);
      p.setBrush(Qt::black);
      p.drawEllipse(c, r / 5, r / 5);
      const int ring = r + style_.edge * 4;
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor("#d0d0d0"), style_.edge * 3, Qt::SolidLine, Qt::FlatCap));
      p.drawEllipse(c, ring, ring);
      p.setPen(QPen(QColor("#1a56c4"), style_.edge * 3, Qt::SolidLine, Qt::FlatCap));
      p.drawArc(QRect(c.x() - ring, c.y() - ring, 2 * ring, 2 * ring), 90 * 16,
                -static_cast<int>(progress_ * 360.0 * 16.0));
      return;
    }
    // An arrow drawn pointing right, turned towards the edge, near that edge.
    const bool across = *edge_ == Edge::Left || *edge_ == Edge::Right;
    const double length = (across ? width() : height()) * 0.4, thick = side * 0.12;
    QPolygonF arrow;
    arrow << QPointF(-length / 2, -thick / 2) << QPointF(length / 2 - thick * 1.5, -thick / 2)
          << QPointF(length / 2 - thick * 1.5, -thick * 1.5) << QPointF(length / 2, 0)
          << QPointF(length / 2 - thick * 1.5, thick * 1.5) << QPointF(length / 2 - thick * 1.5, thick / 2)
          << QPointF(-length / 2, thick / 2);
    const double angle = *edge_ == Edge::Right ? 0 : *edge_ == Edge::Down ? 90 : *edge_ == Edge::Left ? 180 : 270;
    const double shift = ((across ? width() : height()) - length) / 2 - style_.gap;
    p.translate(rect().center());
    p.rotate(angle);
    p.translate(shift, 0);
    p.setPen(QPen(Qt::black, style_.edge));
    p.setBrush(QColor("#1a56c4"));
    p.drawPolygon(arrow);
  }

 private:
  Style style_;
  std::optional<Edge> edge_;
  double progress_ = 0.0;
};

namespace {

QString advice_lines(const SetupSample& s) {
  QStringList lines;
  for (const CameraAdvice a : camera_advice(s)) lines << QString::fromUtf8(advice_text(a).data(), advice_text(a).size());
  if (lines.isEmpty()) lines << "The picture is good: your face is well in view.";
  return lines.join("\n");
}

// The face's box in a picture of width x height, when its corners are
// numbers near the picture (a box partly outside it is drawn clipped) and it
// is not empty; none otherwise.
std::optional<QRect> box_in_picture(const FaceBox& b, int width, int height) {
  const auto near = [](double v) { return std::isfinite(v) && v >= -1.0 && v <= 2.0; };
  if (!near(b.x0) || !near(b.y0) || !near(b.x1) || !near(b.y1) || !(b.x1 > b.x0) || !(b.y1 > b.y0)) return std::nullopt;
  return QRect(static_cast<int>(b.x0 * width), static_cast<int>(b.y0 * height), static_cast<int>(b.width() * width),
               static_cast<int>(b.height() * height));
}

QString text_of(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void set_setup_context(SetupContext context) { g_context = std::move(context); }

void find_setup_cameras(SetupContext& context, const std::string& sysfs_video_dir) {
  context.cameras.clear();
  context.camera_ids.clear();
  for (const CameraName& c : find_cameras(sysfs_video_dir)) {
    context.cameras.push_back(camera_label(c));
    context.camera_ids.push_back(c.index);
  }
}

void set_setup_profile(std::string profile) {
  if (g_context) g_context->profile = std::move(profile);
}

bool setup_wanted(const std::filesystem::path& settings_file) {
  std::error_code ec;
  if (!std::filesystem::exists(settings_file, ec)) return true;
  try {
    const SettingsFile file(settings_file);
    if (file.get("done", kSetupSection)) return false;
    std::ostringstream ignored;
    return read_calibration(file, ignored).empty();
  } catch (const std::exception&) {
    return false;  // a file that cannot be read is said at start; no set-up over it
  }
}

SetupWindow* open_setup_window() { return g_window.data(); }

void show_setup_window() {
  if (!g_context) return;
  if (g_window.isNull()) g_window = new SetupWindow(*g_context);
  g_window->show();
  g_window->stay_on_top(!g_questions_open);
}

void setup_make_way_for_questions(bool questions_open) {
  g_questions_open = questions_open;
  if (!g_window.isNull() && g_window->isVisible()) g_window->stay_on_top(!questions_open);
}

void SetupWindow::stay_on_top(bool on) {
  // The window system's flag is changed on the window as it is, without the
  // hiding and showing again that QWidget::setWindowFlag would do.
  const Qt::WindowFlags flags = on ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint;
  overrideWindowFlags(flags);
  if (QWindow* handle = windowHandle()) handle->setFlags(flags);
  if (on) {
    raise();
  } else {
    lower();
  }
}

SetupWindow::SetupWindow(SetupContext& context) : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), ctx_(context) {
  setWindowTitle("Quorin set-up");
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_QuitOnClose, false);
  setAttribute(Qt::WA_ShowWithoutActivating);
  const Style style = Style::current();
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(style.gap);
  layout->setContentsMargins(style.gap * 2, style.gap * 2, style.gap * 2, style.gap * 2);
  heading_ = new QLabel;
  heading_->setFont(style.font(style.heading_px, true));
  instruction_ = new QLabel;
  instruction_->setWordWrap(true);
  instruction_->setFont(style.font(style.heading_px));
  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setFont(style.font(style.text_px));
  page_ = new QWidget;
  page_->setLayout(new QVBoxLayout);
  layout->addWidget(heading_);
  layout->addWidget(instruction_);
  layout->addWidget(page_, 1);
  layout->addWidget(status_);
  auto* row = new QHBoxLayout;
  skip_ = new RestButton("Skip");
  next_ = new RestButton("Next");
  row->addWidget(skip_);
  row->addStretch(1);
  row->addWidget(next_);
  layout->addLayout(row);
  connect(skip_, &QAbstractButton::clicked, this, &SetupWindow::skip);
  connect(next_, &QAbstractButton::clicked, this, &SetupWindow::next);
  apply_style(*this, style);
  take_no_focus(*this);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    resize(area.width() * 2 / 3, area.height() * 4 / 5);
    move(area.center() - rect().center());
  }
  if (ctx_.feed) ctx_.feed->set_wanted(true);
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, &SetupWindow::poll);
  timer_.start();
  go_to(SetupStep::Camera);
}

SetupWindow::~SetupWindow() {
  publish_area(false);
  if (ctx_.feed) ctx_.feed->set_wanted(false);
  set_trial_rest_time(std::nullopt);
}

void SetupWindow::closeEvent(QCloseEvent* event) {
  // Closed before the end: it comes back at the next start unless a
  // calibration was stored.
  if (ctx_.feed) ctx_.feed->set_wanted(false);
  event->accept();
}

bool SetupWindow::event(QEvent* event) {
  const bool done = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize: publish_area(isVisible()); break;
    case QEvent::Hide:
    case QEvent::Close: publish_area(false); break;
    default: break;
  }
  return done;
}

void SetupWindow::publish_area(bool shown) {
  std::vector<ScreenRect> area;
  if (shown) {
    const QRect r = frameGeometry();
    area.push_back({r.x(), r.y(), r.width(), r.height()});
  }
  if (area == area_) return;
  area_ = area;
  if (ctx_.on_area) ctx_.on_area(std::move(area));
}

Args SetupWindow::options() const {
  if (ctx_.mailbox)
    if (const std::shared_ptr<const Args> latest = ctx_.mailbox->latest()) return *latest;
  return ctx_.options;
}

QString SetupWindow::instruction() const { return instruction_->text(); }

void SetupWindow::set_instruction(const QString& text) { instruction_->setText(text); }

RestButton* SetupWindow::button(const QString& text) const {
  for (RestButton* b : page_buttons_)
    if (b->text() == text) return b;
  return nullptr;
}

RestButton* SetupWindow::add_button(const QString& text, QLayout* into) {
  auto* b = new RestButton(text);
  into->addWidget(b);
  page_buttons_.push_back(b);
  return b;
}

void SetupWindow::clear_page() {
  page_buttons_.clear();
  picture_ = nullptr;
  practice_ = nullptr;
  guide_ = nullptr;
  delete page_->layout();
  for (QWidget* child : page_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  page_->setLayout(new QVBoxLayout);
  status_->clear();
  next_->setText("Next");
  next_->show();
  set_trial_rest_time(std::nullopt);
}

void SetupWindow::go_to(SetupStep step) {
  step_ = step;
  if (step == SetupStep::Done) {
    mark_done();
    emit finished();
    close();
    return;
  }
  clear_page();
  int number = 1;
  for (const SetupStep s : kSetupSteps) {
    if (s == step) break;
    ++number;
  }
  heading_->setText(QString("Step %1 of %2: %3").arg(number).arg(std::size(kSetupSteps)).arg(text_of(step_title(step))));
  switch (step) {
    case SetupStep::Camera: show_camera_page(); break;
    case SetupStep::Neutral: show_neutral_page(); break;
    case SetupStep::Range: show_range_page(); break;
    case SetupStep::Clicks: show_clicks_page(); break;
    case SetupStep::Practice: show_practice_page(); break;
    case SetupStep::StartAtLogin: show_login_page(); break;
    case SetupStep::Done: break;
  }
  const Style style = Style::current();
  apply_style(*page_, style);
  take_no_focus(*this);
  emit stepChanged(step);
}

void SetupWindow::skip() { go_to(next_step(step_)); }

void SetupWindow::next() {
  switch (step_) {
    case SetupStep::Range:
      if (speeds_) {
        store("mouseSpeedX", std::to_string(speeds_->x));
        store("mouseSpeedY", std::to_string(speeds_->y));
        ctx_.options.mouseSpeedX = speeds_->x;
        ctx_.options.mouseSpeedY = speeds_->y;
        post({.speeds = speeds_});
      }
      break;
    case SetupStep::Clicks:
      if (task_index_ >= std::size(kClickTasks)) store_calibration();
      break;
    case SetupStep::StartAtLogin:
      if (ctx_.start_at_login && !ctx_.start_at_login(login_on_))
        std::cerr << "quorin: start at login could not be " << (login_on_ ? "turned on" : "turned off") << std::endl;
      break;
    default: break;
  }
  go_to(next_step(step_));
}

// ---- Camera -------------------------------------------------------------------

void SetupWindow::show_camera_page() {
  set_instruction("Sit as you will use Quorin, facing the camera. Your face should be in the middle of the picture.");
  auto* layout = static_cast<QVBoxLayout*>(page_->layout());
  picture_ = new QLabel;
  picture_->setFixedSize(kSetupPictureWidth, kSetupPictureWidth * 3 / 4);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setStyleSheet("background: #202020;");
  layout->addWidget(picture_, 1, Qt::AlignHCenter);
  if (ctx_.cameras.size() > 1) {
    QStringList names;
    for (const std::string& c : ctx_.cameras) names << QString::fromStdString(c);
    auto* row = new ChoiceRow("Camera", names);
    for (std::size_t i = 0; i < ctx_.camera_ids.size(); ++i)
      if (ctx_.camera_ids[i] == options().webcamid) row->set_chosen(static_cast<int>(i));
    auto* said = new QLabel;
    said->setWordWrap(true);
    connect(row, &ChoiceRow::chosenChanged, this, [this, said](int i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const int id = ctx_.camera_ids.at(k);
      if (id == options().webcamid) return;
      // In use at once: the processing thread reopens the camera at its next
      // frame, and the picture above is the new camera's from its first frame.
      store("webcamid", std::to_string(id));
      ctx_.options.webcamid = id;
      if (ctx_.feed) ctx_.feed->forget_picture();
      SetupChoices camera;
      camera.webcamid = id;
      post(camera);
      said->setText(QString("Now in use: %1. The picture above is its own.").arg(QString::fromStdString(ctx_.cameras.at(k))));
      update_picture();
    });
    for (int i = 0; i < row->count(); ++i) page_buttons_.push_back(row->button(i));
    layout->addWidget(row);
    layout->addWidget(said);
  }
  update_picture();
}

void SetupWindow::update_picture() {
  if (!picture_ || !ctx_.feed) return;
  const cv::Mat mat = ctx_.feed->picture();
  const SetupSample s = ctx_.feed->latest();
  if (mat.empty() || mat.type() != CV_8UC3) {
    picture_->setText("Waiting for the camera's picture");
    // As large as the window's other text (a style sheet's text takes no font from its window).
    picture_->setStyleSheet(
        QString("background: #202020; color: #ffffff; font-size: %1px; font-weight: bold;").arg(Style::current().text_px));
    status_->setText("Waiting for the camera's picture: Quorin looks for the camera every second.");
    return;
  }
  QImage image = QImage(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step), QImage::Format_BGR888)
                     .convertToFormat(QImage::Format_RGB32);
  if (const std::optional<QRect> box = s.face ? box_in_picture(s.box, image.width(), image.height()) : std::nullopt) {
    QPainter p(&image);
    const bool good = camera_advice(s).empty();
    p.setPen(QPen(Qt::black, 6));
    p.drawRect(*box);
    p.setPen(QPen(good ? QColor("#30d030") : QColor("#ffd21f"), 3));
    p.drawRect(*box);
  }
  picture_->setPixmap(QPixmap::fromImage(image));
  status_->setText(advice_lines(s));
}

// ---- Neutral pose ---------------------------------------------------------------

void SetupWindow::show_neutral_page() {
  neutral_.reset();
  set_instruction("Look at the yellow target in the middle of the screen and keep your head still for a moment.");
  add_guide()->show_target(0.0);
  next_->hide();
  status_->setText("Steady: 0 %");
}

GuideMark* SetupWindow::add_guide() {
  auto* guide = new GuideMark(Style::current());
  page_->layout()->addWidget(guide);
  guide_ = guide;
  return guide;
}

// ---- Range ----------------------------------------------------------------------

void SetupWindow::show_range_page() {
  speeds_.reset();
  if (!guide_) add_guide();
  if (!neutral_.done()) {
    // Skipped the neutral pose: the first steady second of this step gives it.
    set_instruction("Look at the yellow target in the middle of the screen and keep your head still for a moment.");
    guide_->show_target(neutral_.progress());
    next_->hide();
    return;
  }
  range_.emplace(*neutral_.neutral());
  edge_index_ = 0;
  range_->look_at(kEdges[0], last_time_);
  guide_->show_edge(kEdges[0]);
  set_instruction(QString("Turn your head to look at the %1 edge of the screen, then back to the middle.")
                      .arg(text_of(edge_name(kEdges[0]))));
  next_->hide();
}

void SetupWindow::show_range_result() {
  const Args in_force = options();
  const Speeds current{in_force.mouseSpeedX, in_force.mouseSpeedY};
  const int width = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().width() : 1920;
  const int height = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().height() : 1080;
  const double fps = in_force.fps > 0 ? in_force.fps : 30.0;
  speeds_ = speeds_from_range(*range_, width, height, fps, in_force.slowMouseMoveX, in_force.slowMouseMoveY, current);
  set_instruction(QString("Pointer speed: across %1 (now %2), up and down %3 (now %4). A comfortable turn of your "
                          "head moves the pointer across the screen in about a second.")
                      .arg(speeds_->x)
                      .arg(current.x)
                      .arg(speeds_->y)
                      .arg(current.y));
  if (guide_) guide_->hide();
  status_->setText("\"Use these\" stores them and puts them in use at once.");
  next_->setText("Use these");
  next_->show();
}

// ---- Clicks ---------------------------------------------------------------------

void SetupWindow::show_clicks_page() {
  clicks_.clear();
  made_.clear();
  auto* row = new QHBoxLayout;
  static_cast<QVBoxLayout*>(page_->layout())->addStretch(1);
  static_cast<QVBoxLayout*>(page_->layout())->addLayout(row);
  RestButton* cannot = add_button("I cannot do this", row);
  row->addStretch(1);
  connect(cannot, &QAbstractButton::clicked, this, [this] {
    clicks_.push_back(task_);
    made_.push_back(false);
    start_click_task(task_index_ + 1);
  });
  next_->hide();
  start_click_task(0);
}

void SetupWindow::start_click_task(std::size_t index) {
  task_index_ = index;
  if (index >= std::size(kClickTasks)) {
    show_clicks_result();
    return;
  }
  task_.start(kClickTasks[index], last_time_);
  set_instruction(text_of(click_task_text(kClickTasks[index])) + ".");
  status_->setText("Seen: 0");
}

void SetupWindow::show_clicks_result() {
  for (RestButton* b : page_buttons_) b->hide();
  page_buttons_.clear();
  QStringList off;
  const char* names[] = {"left eye (left button)", "right eye (right button)", "pucker (scroll mode)"};
  for (std::size_t i = 0; i < 3 && i < made_.size(); ++i)
    if (!made_[i]) off << names[i];
  QString text = "Your clicks are measured.";
  if (!off.isEmpty()) text += " Switched off: " + off.join(", ") + ".";
  set_instruction(text);
  const bool eye_off = made_.size() >= 2 && (!made_[0] || !made_[1]);
  if (eye_off) {
    // Dwell clicking in place of a wink: a rest of the pointer clicks.
    auto* stepper = new Stepper("Dwell time", 400, 3000, 100);
    stepper->set_unit("ms");
    const int dwell = options().dwellClick;
    stepper->set_value(dwell > 0 ? dwell : 1000);
    auto* toggle = new Toggle("Click by resting the pointer (dwell clicking)");
    toggle->set_on(true);
    auto* layout = static_cast<QVBoxLayout*>(page_->layout());
    layout->insertWidget(0, toggle);
    layout->insertWidget(1, stepper);
    auto* targets = new QHBoxLayout;
    layout->insertLayout(2, targets);
    RestButton* a = add_button("Try: rest here", targets);
    RestButton* b = add_button("And here", targets);
    page_buttons_.push_back(stepper->minus());
    page_buttons_.push_back(stepper->plus());
    page_buttons_.push_back(toggle->button(0));
    page_buttons_.push_back(toggle->button(1));
    const auto tried = [this](RestButton* t) { t->setText("Clicked"); };
    connect(a, &QAbstractButton::clicked, this, [a, tried] { tried(a); });
    connect(b, &QAbstractButton::clicked, this, [b, tried] { tried(b); });
    const auto apply = [this, stepper, toggle] {
      set_trial_rest_time(std::chrono::milliseconds(stepper->value()));
      dwell_choice_ = toggle->on() ? stepper->value() : 0;
    };
    connect(stepper, &Stepper::valueChanged, this, apply);
    connect(toggle, &Toggle::chosenChanged, this, apply);
    apply();
    status_->setText("Rest the pointer on the two buttons above to try the dwell time.");
  }
  next_->setText("Store");
  next_->show();
}

void SetupWindow::store_calibration() {
  const auto measured = [this](ClickTask t) -> const ClickMeasure* {
    for (std::size_t i = 0; i < clicks_.size(); ++i)
      if (clicks_[i].task() == t && made_[i]) return &clicks_[i];
    return nullptr;
  };
  const Calibration calibration =
      calibration_from(measured(ClickTask::LeftWink), measured(ClickTask::RightWink), measured(ClickTask::Pucker));
  const char* enables[] = {"enableLeftEye", "enableRightEye", "enableKiss"};
  for (std::size_t i = 0; i < 3 && i < made_.size(); ++i) store(enables[i], made_[i] ? "true" : "false");
  const bool eye_off = made_.size() >= 2 && (!made_[0] || !made_[1]);
  if (eye_off) store("dwellClick", std::to_string(dwell_choice_));
  SetupChoices choices;
  if (made_.size() >= 3) choices.gestures = std::array<bool, 3>{made_[0], made_[1], made_[2]};
  if (eye_off) choices.dwell_click = dwell_choice_;
  if (!calibration.empty()) choices.calibration = calibration;
  post(choices);
  if (calibration.empty()) return;
  try {
    SettingsFile file(ctx_.settings_file);
    write_calibration(file, calibration);
  } catch (const std::exception& e) {
    std::cerr << "quorin: the calibration could not be stored: " << e.what() << std::endl;
  }
}

// ---- Practice -------------------------------------------------------------------

void SetupWindow::show_practice_page() {
  practice_score_ = PracticeScore{};
  set_instruction("Click the yellow targets one after another, then drag the blue square into the box.");
  practice_ = new PracticeArea(practice_score_, Style::current(), [this] {
    status_->setText(QString("Targets: %1 of %2, misses: %3")
                         .arg(practice_score_.hits)
                         .arg(kPracticeTargets)
                         .arg(practice_score_.misses));
    if (practice_score_.done()) show_practice_result();
  });
  page_->layout()->addWidget(practice_);
  next_->hide();
}

void SetupWindow::show_practice_result() {
  if (practice_score_.offer_repeat()) {
    set_instruction(QString("Done, with %1 miss%2. Measure your clicks again?")
                        .arg(practice_score_.misses)
                        .arg(practice_score_.misses == 1 ? "" : "es"));
    auto* row = new QHBoxLayout;
    static_cast<QVBoxLayout*>(page_->layout())->addLayout(row);
    RestButton* again = add_button("Repeat the clicks", row);
    connect(again, &QAbstractButton::clicked, this, [this] { go_to(SetupStep::Clicks); });
  } else {
    set_instruction("Well done: every target hit.");
  }
  next_->show();
}

// ---- Start at login -------------------------------------------------------------

void SetupWindow::show_login_page() {
  set_instruction("Start Quorin by itself whenever you log in?");
  auto* toggle = new Toggle("Start at login");
  toggle->set_on(login_on_);
  connect(toggle, &Toggle::chosenChanged, this, [this, toggle](int) { login_on_ = toggle->on(); });
  page_->layout()->addWidget(toggle);
  static_cast<QVBoxLayout*>(page_->layout())->addStretch(1);
  page_buttons_.push_back(toggle->button(0));
  page_buttons_.push_back(toggle->button(1));
  status_->setText("You can open this set-up again with \"Set up\u2026\" in the tray icon's menu or in the settings' Start section.");
  next_->setText("Finish");
}

// ---- Storing --------------------------------------------------------------------

void SetupWindow::store(const std::string& key, const std::string& value) {
  try {
    SettingsFile file(ctx_.settings_file);
    file.set(key, value, profile_section(ctx_.profile));
  } catch (const std::exception& e) {
    std::cerr << "quorin: " << key << " could not be stored: " << e.what() << std::endl;
  }
}

void SetupWindow::post(const SetupChoices& choices) {
  const std::optional<Args> posted = post_setup_choices(ctx_.mailbox, choices);
  if (posted && ctx_.on_change) ctx_.on_change(*posted);
}

void SetupWindow::mark_done() {
  try {
    SettingsFile file(ctx_.settings_file);
    file.set("done", "true", kSetupSection);
  } catch (const std::exception& e) {
    std::cerr << "quorin: the set-up could not be marked done: " << e.what() << std::endl;
  }
}

// ---- The frames -----------------------------------------------------------------

void SetupWindow::poll() {
  if (!ctx_.feed) return;
  const std::vector<SetupSample> samples = ctx_.feed->take();
  if (!samples.empty()) last_time_ = samples.back().time;
  switch (step_) {
    case SetupStep::Camera: update_picture(); break;
    case SetupStep::Neutral:
      for (const SetupSample& s : samples) neutral_.feed(s);
      status_->setText(QString("Steady: %1 %").arg(static_cast<int>(neutral_.progress() * 100.0)));
      if (guide_) guide_->show_target(neutral_.progress());
      if (neutral_.done()) {
        if (ctx_.set_neutral) ctx_.set_neutral(*neutral_.neutral());
        go_to(SetupStep::Range);
      }
      break;
    case SetupStep::Range:
      if (!range_) {
        for (const SetupSample& s : samples) neutral_.feed(s);
        if (guide_) guide_->show_target(neutral_.progress());
        if (neutral_.done()) show_range_page();
        break;
      }
      if (speeds_) break;
      for (const SetupSample& s : samples) {
        range_->feed(s);
        if (!range_->edge_done()) continue;
        if (++edge_index_ >= std::size(kEdges)) {
          show_range_result();
          break;
        }
        range_->look_at(kEdges[edge_index_], s.time);
        if (guide_) guide_->show_edge(kEdges[edge_index_]);
        set_instruction(QString("Turn your head to look at the %1 edge of the screen, then back to the middle.")
                            .arg(text_of(edge_name(kEdges[edge_index_]))));
      }
      break;
    case SetupStep::Clicks:
      if (task_index_ >= std::size(kClickTasks)) break;
      for (const SetupSample& s : samples) {
        task_.feed(s);
        if (task_.done() || task_.failed()) break;
      }
      status_->setText(QString("Seen: %1").arg(task_.count()));
      if (task_.done() || task_.failed()) {
        clicks_.push_back(task_);
        made_.push_back(task_.done());
        start_click_task(task_index_ + 1);
      }
      break;
    default: break;
  }
}

}  // namespace quorin::ui
