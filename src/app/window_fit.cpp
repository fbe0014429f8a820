#include "app/window_fit.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

std::optional<QMargins> NetFrameExtents(const QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr || window->windowHandle() == nullptr)
    return std::nullopt;
  xcb_connection_t* connection = x11->connection();
  static constexpr char kName[] = "_NET_FRAME_EXTENTS";
  const xcb_intern_atom_cookie_t atomAsked =
      xcb_intern_atom(connection, 1, sizeof kName - 1, kName);
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, atomAsked, nullptr), &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  const xcb_get_property_cookie_t asked =
      xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->windowHandle()->winId()),
                       atom->atom, XCB_ATOM_CARDINAL, 0, 4);
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection, asked, nullptr), &std::free);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
    return std::nullopt;
  // left, right, top, bottom, in device pixels.
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const qreal ratio = window->devicePixelRatioF();
  auto at = [&](int i) { return qRound(v[i] / ratio); };
  return QMargins(at(0), at(2), at(1), at(3));
}

ScreenFit::ScreenFit(QWidget* window, QSize content, QPoint wanted, FrameTeller toldFrame)
    : QObject(window),
      window_(window),
      toldFrame_(std::move(toldFrame)),
      content_(content),
      wanted_(wanted) {
  window->installEventFilter(this);
}

QMargins ScreenFit::QtFrameMargins() const {
  const QRect frame = window_->frameGeometry(), client = window_->geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

bool ScreenFit::FrameChanged() const {
  // A fit to a frame told is done again once Qt learns the frame, even the
  // same one: Qt then places the frame, not the client.
  return FrameMargins() != fittedFrame_ || (fittedToldFrame_ && !QtFrameMargins().isNull());
}

QMargins ScreenFit::FrameMargins() const {
  const QMargins known = QtFrameMargins();
  if (!known.isNull() || !exposed_ || !toldFrame_) return known;
  return toldFrame_(window_).value_or(known);
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  // The frame is known only once the window manager has framed the window,
  // which need not move it: each time the window system shows the window,
  // a frame other than the one fitted is fitted again. The user's own moves
  // change nothing here.
  if (event->type() == QEvent::Expose && watched == handle_) {
    exposed_ = true;
    if (window_->isVisible() && !fitting_ && FrameChanged()) Fit();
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
        if (exposed_ && window_->isVisible() && !fitting_ && FrameChanged()) Fit();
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
  if (exposed_ && window_->isVisible() && !fitting_ && FrameChanged()) {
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
  // Where Qt knows no frame, its frame is the client area, and a move
  // places the client: the frame told reaches above and left of it.
  fittedToldFrame_ = exposed_ && QtFrameMargins().isNull() && !margins.isNull();
  const QPoint told = fittedToldFrame_ ? QPoint(margins.left(), margins.top()) : QPoint();
  const QPoint at = exposed_ ? window_->frameGeometry().topLeft() - told : wanted_;
  const int bar = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_);
  const WindowPlace place = PlaceOnScreen(content_, at, screen->availableGeometry(), margins, bar);
  if (place.scrolls && !scrollArea_) MoveControlsIntoScrollArea();
  window_->setFixedSize(place.clientSize);
  if (scrollArea_) scrollArea_->setGeometry(QRect(QPoint(0, 0), place.clientSize));
  if (place.frameTopLeft != at || !exposed_) window_->move(place.frameTopLeft + told);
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
