#include "app/window_fit.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace marloway {

WindowPlace PlaceOnScreen(QSize content, QPoint wanted, QRect available, QMargins frame,
                          int scrollBarExtent) {
  const QSize room(std::max(available.width() - frame.left() - frame.right(), 1),
                   std::max(available.height() - frame.top() - frame.bottom(), 1));
  WindowPlace place;
  QSize client = content;
  if (client.width() > room.width() || client.height() > room.height()) {
    place.scrolls = true;
    // A direction that scrolls takes a bar's breadth from the other; where
    // that one then has too little room, it is already as big as it can be.
    client =
        QSize(std::min(content.width() + (content.height() > room.height() ? scrollBarExtent : 0),
                       room.width()),
              std::min(content.height() + (content.width() > room.width() ? scrollBarExtent : 0),
                       room.height()));
  }
  place.clientSize = client;
  const QSize outer(client.width() + frame.left() + frame.right(),
                    client.height() + frame.top() + frame.bottom());
  auto clamp = [](int at, int low, int span, int size) {
    return std::max(low, std::min(at, low + span - size));
  };
  place.frameTopLeft =
      QPoint(clamp(wanted.x(), available.left(), available.width(), outer.width()),
             clamp(wanted.y(), available.top(), available.height(), outer.height()));
  return place;
}

void ScrollIntoView(QScrollArea* area, QWidget* control) {
  const QRect at(control->mapTo(area->widget(), QPoint(0, 0)), control->size());
  const QSize view = area->viewport()->size();
  auto scroll = [](QScrollBar* bar, int start, int length, int shown) {
    if (start < bar->value() || length > shown) {
      bar->setValue(start);
    } else if (start + length > bar->value() + shown) {
      bar->setValue(start + length - shown);
    }
  };
  scroll(area->horizontalScrollBar(), at.x(), at.width(), view.width());
  scroll(area->verticalScrollBar(), at.y(), at.height(), view.height());
}

ScreenFit::ScreenFit(QWidget* window, QSize content, QPoint wanted)
    : QObject(window), window_(window), content_(content), wanted_(wanted) {
  window->installEventFilter(this);
}

QMargins ScreenFit::FrameMargins() const {
  const QRect frame = window_->frameGeometry(), client = window_->geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  // The frame is known only once the window manager has framed the window,
  // which need not move it: each time the window system shows the window,
  // a frame other than the one fitted is fitted again. The user's own moves
  // change nothing here.
  if (event->type() == QEvent::Expose && watched == handle_) {
    exposed_ = true;
    if (window_->isVisible() && !fitting_ && FrameMargins() != fittedFrame_) Fit();
  }
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Show:
        WatchScreen();
        Fit();
        framePolls_ = kFramePolls;
        frameTimer_.start(kFramePollMs, this);
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowActivate:
        if (exposed_ && window_->isVisible() && !fitting_ && FrameMargins() != fittedFrame_) Fit();
        break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void ScreenFit::timerEvent(QTimerEvent* event) {
  if (event->timerId() != frameTimer_.timerId()) return QObject::timerEvent(event);
  // Some window managers frame a window without an event that reaches it:
  // for a short while after the window is shown, look for the frame.
  if (--framePolls_ <= 0 || !window_->isVisible()) frameTimer_.stop();
  if (exposed_ && window_->isVisible() && !fitting_ && FrameMargins() != fittedFrame_) {
    Fit();
    frameTimer_.stop();
  }
}

void ScreenFit::WatchScreen() {
  if (watchingScreen_ || !window_->windowHandle()) return;
  watchingScreen_ = true;
  handle_ = window_->windowHandle();
  handle_->installEventFilter(this);
  connect(window_->windowHandle(), &QWindow::screenChanged, this, [this] { Fit(); });
}

void ScreenFit::Fit() {
  QScreen* screen = window_->screen();
  if (!screen || fitting_) return;
  fitting_ = true;
  // Before the window system has shown the window it has no frame, and
  // asking for one then can leave a window system's answer stale; the
  // window is where it was asked to be.
  const QMargins margins = exposed_ ? FrameMargins() : QMargins();
  fittedFrame_ = margins;
  const QPoint at = exposed_ ? window_->frameGeometry().topLeft() : wanted_;
  const int bar = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_);
  const WindowPlace place = PlaceOnScreen(content_, at, screen->availableGeometry(), margins, bar);
  if (place.scrolls && !scrollArea_) MoveControlsIntoScrollArea();
  window_->setFixedSize(place.clientSize);
  if (scrollArea_) scrollArea_->setGeometry(QRect(QPoint(0, 0), place.clientSize));
  if (place.frameTopLeft != at || !exposed_) window_->move(place.frameTopLeft);
  fitting_ = false;
}

void ScreenFit::MoveControlsIntoScrollArea() {
  // A new parent puts each control last in the window's focus chain: the
  // chain is taken down first and put back after the move, and the controls
  // move in their stacking order, which they keep.
  QWidget* focused = window_->focusWidget();
  std::vector<QWidget*> chain;
  for (QWidget* next = window_->nextInFocusChain(); next != window_;
       next = next->nextInFocusChain()) {
    QWidget* control = next;
    while (control->parentWidget() && control->parentWidget() != window_)
      control = control->parentWidget();
    if (control->parentWidget() == window_ && !control->isWindow() &&
        std::find(chain.begin(), chain.end(), control) == chain.end()) {
      chain.push_back(control);
    }
  }
  auto* content = new QWidget;
  content->setObjectName(window_->objectName() + "Content");
  content->setFixedSize(content_);
  content->setAutoFillBackground(true);
  for (QWidget* control : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isWindow()) continue;
    // A control hidden on purpose stays hidden; a new parent hides the rest.
    const bool hidden =
        control->testAttribute(Qt::WA_WState_ExplicitShowHide) && control->isHidden();
    const QRect geometry = control->geometry();
    control->setParent(content);
    control->setGeometry(geometry);
    control->setVisible(!hidden);
  }
  scrollArea_ = new QScrollArea(window_);
  scrollArea_->setObjectName(window_->objectName() + "ScrollArea");
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setWidgetResizable(false);
  // Tab goes from control to control; the area scrolls to the one it reaches.
  scrollArea_->setFocusPolicy(Qt::NoFocus);
  scrollArea_->setWidget(content);
  scrollArea_->show();
  connect(qApp, &QApplication::focusChanged, this, [this, content](QWidget*, QWidget* now) {
    if (!now || !content->isAncestorOf(now)) return;
    while (now->parentWidget() != content) now = now->parentWidget();
    ScrollIntoView(scrollArea_, now);
  });
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
  if (focused) focused->setFocus();
}

}  // namespace marloway
