#pragma once

#include <QBasicTimer>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QScrollArea;
class QWidget;

namespace marloway {

// Where a window of fixed content goes on a screen, and how big it is.
struct WindowPlace {
  QPoint frameTopLeft;
  QSize clientSize;
  bool scrolls = false;  // the content is bigger than the client area
};

// The window's frame at `wanted`, moved as little as needed to lie inside
// `available`; where the frame around the content is bigger than that
// area, the client area takes what is left, and a scroll bar's breadth is
// given to the other direction so that it can show all of the content in
// that direction.
WindowPlace PlaceOnScreen(QSize content, QPoint wanted, QRect available, QMargins frame,
                          int scrollBarExtent);

// Scrolls `area` as little as needed to show all of `control` (its top left
// part where it is bigger than the view).
void ScrollIntoView(QScrollArea* area, QWidget* control);

// The frame a window manager says it gave a top-level window on X
// (_NET_FRAME_EXTENTS), in the window's own pixels; nothing off X, before
// the window is framed, or where it sets none.
std::optional<QMargins> NetFrameExtents(const QWidget* window);

// Keeps a fixed-size window inside the available area of its screen: when
// it is shown, when its screen changes and when the window system tells its
// frame. A window that does not fit moves all of its controls, once, into a
// scroll area that fills it, keeping their places, stacking and tab order;
// the area then shows each control that takes the focus, however it gets
// there. Where Qt knows no frame for a framed window (Qt 6.4's X platform
// now and then keeps the empty frame it read before the window manager
// framed the window), the frame the window manager tells is used instead.
class ScreenFit : public QObject {
 public:
  using FrameTeller = std::function<std::optional<QMargins>(const QWidget* window)>;
  ScreenFit(QWidget* window, QSize content, QPoint wanted, FrameTeller toldFrame = NetFrameExtents);

  // The scroll area, once the window has needed one.
  QScrollArea* ScrollArea() const { return scrollArea_; }

  // Fits the window to its screen now.
  void Fit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void MoveControlsIntoScrollArea();
  void WatchScreen();
  // The frame as Qt knows it, else as the window manager tells it.
  QMargins FrameMargins() const;
  QMargins QtFrameMargins() const;
  // Whether the frame differs from the one last fitted.
  bool FrameChanged() const;

  QWidget* window_;
  FrameTeller toldFrame_;
  QObject* handle_ = nullptr;  // the window's QWindow, once it has one
  QSize content_;
  QPoint wanted_;
  QScrollArea* scrollArea_ = nullptr;
  QMargins fittedFrame_{-1, -1, -1, -1};
  bool fittedToldFrame_ = false;
  static constexpr int kFramePollMs = 50;
  static constexpr int kFramePolls = 60;
  QBasicTimer frameTimer_;
  int framePolls_ = 0;
  bool watchingScreen_ = false;
  bool exposed_ = false;
  bool fitting_ = false;
};

}  // namespace marloway
