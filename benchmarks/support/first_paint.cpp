/*
 * Measures one start of a window, from the fork to its first paint and a second of idling.
 * FirstPaintMain reads the clock between its steps, shows the window and enters the event loop.
 * FirstPaintWatch, an event filter on that window, then runs a callback that fills in the paint
 * times and sets the timer that reads the memory and quits. The callback and the timer write to
 * FirstPaintMain's locals by reference, which works because both run inside exec().
 */
#include "first_paint.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/application_names.h"
#include "app/main_window.h"
#include "app/start_up_warmth.h"
#include "child_figures.h"
#include "event_loop_clock.h"

namespace marloway::bench {

FirstPaintWatch::FirstPaintWatch(QWidget* window, std::function<void()> then)
    : window_(window), then_(std::move(then)) {
  window_->installEventFilter(this);
}

bool FirstPaintWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Paint && then_) {
    // The callback is moved out and then_ emptied before the call, so a paint that arrives while
    // it runs cannot start it again.
    window_->removeEventFilter(this);
    std::function<void()> then = std::move(then_);
    then_ = nullptr;
    then();
  }
  // False passes the paint on to the window, so the callback has run before the window draws
  // itself.
  return false;
}

int FirstPaintMain(bool form, long long forkNs, int width, int height, int argc, char** argv) {
  const std::int64_t mainNs = event_loop_clock::NowNs();
  // As the program's main does.
  std::optional<FontConfigurationWarmth> fonts;
  if (form) fonts.emplace();
  QApplication application(argc, argv);
  NameApplication(kMarlowayProgram);
  // Install needs the dispatcher that QApplication creates. It returns a reason on failure, so an
  // empty result means timed.
  const bool timed = !event_loop_clock::Install();
  const std::int64_t applicationNs = event_loop_clock::NowNs();
  std::unique_ptr<QWidget> window;
  if (form) {
    window = std::make_unique<TForm1>(SiteAddresses{});
  } else {
    window = std::make_unique<QWidget>();
    window->setFixedSize(width, height);
  }
  const std::int64_t madeNs = event_loop_clock::NowNs();
  std::int64_t paintSeenNs = 0;
  std::int64_t paintEndNs = 0;
  double idleMb = 0;
  FirstPaintWatch watch(window.get(), [&] {
    paintSeenNs = event_loop_clock::NowNs();
    if (timed) event_loop_clock::NoteEndOfThisIteration(&paintEndNs);
    QTimer::singleShot(1000, [&] {
      idleMb = ResidentMb();
      QCoreApplication::quit();
    });
  });
  window->show();
  const std::int64_t shownNs = event_loop_clock::NowNs();
  QApplication::exec();

  // Untimed, nothing writes paintEndNs, and both first-paint figures then give the moment the
  // event was seen.
  if (paintEndNs == 0) paintEndNs = paintSeenNs;
  Figures figures;
  // Where the time went, each from the fork.
  figures["main-ms"] = static_cast<double>(mainNs - forkNs) / 1e6;
  figures["application-made-ms"] = static_cast<double>(applicationNs - forkNs) / 1e6;
  figures["window-made-ms"] = static_cast<double>(madeNs - forkNs) / 1e6;
  figures["shown-ms"] = static_cast<double>(shownNs - forkNs) / 1e6;
  figures["first-paint-ms"] = static_cast<double>(paintEndNs - forkNs) / 1e6;
  figures["first-paint-event-ms"] = static_cast<double>(paintSeenNs - forkNs) / 1e6;
  figures["idle-rss-mb"] = idleMb;
  figures["width"] = window->width();
  figures["height"] = window->height();
  PrintFigures(figures);
  return paintSeenNs > 0 ? 0 : 1;
}

}  // namespace marloway::bench
