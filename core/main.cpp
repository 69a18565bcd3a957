#include <QApplication>

#include "core/tracker_state.h"

int main(int argc, char** argv) {
  quorin::Args args;
  quorin::TrackerState state;
  quorin::init_tracker_state(state, args);
  QApplication app(argc, argv);
  return QApplication::exec();
}
