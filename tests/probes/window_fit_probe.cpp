// The window on whatever screen this process was started with (a screen
// size and scale are fixed before Qt starts, so each lives in a process of
// its own): started by the window-fit tests, which say what to expect.
//   MARLOWAY_PROBE_EXPECT  as-designed | fits | scrolls
//   MARLOWAY_PROBE_FRAMED  1 where a window manager frames the window
#include <gtest/gtest.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "app/clickable_label.h"
#include "app/form_fixture.h"

namespace marloway::testing {
namespace {

QMargins FrameOf(const QWidget& window) {
  const QRect frame = window.frameGeometry(), client = window.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

// _NET_FRAME_EXTENTS of an X window, in the window's own pixels, once its
// window manager has set it.
std::optional<QMargins> FrameExtents(WId window) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(window), "_NET_FRAME_EXTENTS"});
  if (!xprop.waitForFinished(5000)) return std::nullopt;
  const QString out = QString::fromLocal8Bit(xprop.readAll());
  const qsizetype equals = out.indexOf('=');
  if (equals < 0) return std::nullopt;
  const QStringList v = out.mid(equals + 1).split(',');
  if (v.size() != 4) return std::nullopt;
  // left, right, top, bottom, in device pixels
  const qreal ratio = qApp->devicePixelRatio();
  auto at = [&](int i) { return qRound(v[i].trimmed().toInt() / ratio); };
  return QMargins(at(0), at(2), at(1), at(3));
}

std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

class WindowFitProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    expect_ = qEnvironmentVariable("MARLOWAY_PROBE_EXPECT").toStdString();
    framed_ = qEnvironmentVariableIntValue("MARLOWAY_PROBE_FRAMED") == 1;
    form_ = std::make_unique<TForm1>(TestAddresses(), RecordingSeams(&seen_));
    for (QWidget* control : form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!control->objectName().isEmpty()) designed_[control] = control->geometry();
    }
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    available_ = form_->screen()->availableGeometry();
    if (framed_) {
      // The window manager says what frame it gave the window (none, for
      // some windows as big as the screen); the window must know it too.
      std::optional<QMargins> told;
      const bool agreed = QTest::qWaitFor(
          [&] {
            told = FrameExtents(form_->winId());
            return told && *told == FrameOf(*form_);
          },
          20000);
      const std::string what =
          "the window manager told a frame of " +
          (told ? Describe(QRect(told->left(), told->top(), told->right(), told->bottom()))
                : std::string("nothing")) +
          "; the window has " + Describe(form_->frameGeometry());
      ASSERT_TRUE(told) << what;
      // Qt 6.4's X platform now and then keeps the frame it read before the
      // window manager framed the window, and nothing the window does makes
      // it read again: the window then fits the frame that it was told.
      if (!agreed && FrameOf(*form_).isNull()) {
        std::printf("Qt did not learn the frame: %s\n", what.c_str());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
              told = FrameExtents(form_->winId());
              return told && available_.contains(form_->geometry().marginsAdded(*told));
            },
            10000))
            << "the frame told around " << Describe(form_->geometry()) << " on "
            << Describe(available_);
        toldFrameOnly_ = true;
      } else {
        ASSERT_TRUE(agreed) << what;
      }
    }
    // The window follows its frame as soon as the window system tells it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return available_.contains(form_->frameGeometry()); }, 10000))
        << "frame " << Describe(form_->frameGeometry()) << " on " << Describe(available_);
    if (toldFrameOnly_) GTEST_SKIP() << "Qt did not learn the frame: the other checks need it";
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    area_ = form_->findChild<QScrollArea*>();
  }

  // Drags the scroll bars, as a user would, until the control is in view.
  void ScrollTo(QWidget* control) {
    if (!area_) return;
    const QRect at(control->mapTo(area_->widget(), QPoint(0, 0)), control->size());
    const QSize view = area_->viewport()->size();
    QScrollBar* h = area_->horizontalScrollBar();
    QScrollBar* v = area_->verticalScrollBar();
    h->setValue(std::min(at.x(), std::max(h->value(), at.right() + 1 - view.width())));
    v->setValue(std::min(at.y(), std::max(v->value(), at.bottom() + 1 - view.height())));
  }

  // The part of the window that shows controls, in the window.
  QRect Shown() const {
    if (!area_) return form_->rect();
    return QRect(area_->viewport()->mapTo(form_.get(), QPoint(0, 0)), area_->viewport()->size());
  }

  // Whether as much of the control as the window can show is in view, and
  // the pointer at the middle of that part reaches it.
  ::testing::AssertionResult InView(QWidget* control, bool pointer) const {
    const QRect at(control->mapTo(form_.get(), QPoint(0, 0)), control->size());
    const QRect shown = Shown();
    const QRect seen = at & shown;
    if (seen.width() < std::min(at.width(), shown.width()) ||
        seen.height() < std::min(at.height(), shown.height())) {
      return ::testing::AssertionFailure()
             << control->objectName().toStdString() << " at " << Describe(at)
             << " is not in view of " << Describe(shown);
    }
    const QPoint middle = form_->mapToGlobal(seen.center());
    if (!available_.contains(middle)) {
      return ::testing::AssertionFailure()
             << control->objectName().toStdString() << " is off the screen";
    }
    if (pointer) {
      QWidget* hit = nullptr;
      const bool reached = QTest::qWaitFor(
          [&] {
            hit = QApplication::widgetAt(middle);
            return hit == control || control->isAncestorOf(hit);
          },
          5000);
      if (!reached) {
        return ::testing::AssertionFailure()
               << control->objectName().toStdString() << ": the pointer reaches "
               << (hit ? hit->objectName().toStdString() : "nothing");
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::string expect_;
  bool framed_ = false;
  bool toldFrameOnly_ = false;
  SeenByUser seen_;
  std::unique_ptr<TForm1> form_;
  std::map<QWidget*, QRect> designed_;
  QRect available_;
  QScrollArea* area_ = nullptr;
};

TEST_F(WindowFitProbe, WindowLiesInsideTheScreenAsExpected) {
  EXPECT_TRUE(available_.contains(form_->frameGeometry()))
      << "frame " << Describe(form_->frameGeometry()) << " on " << Describe(available_);
  if (expect_ == "as-designed") {
    EXPECT_EQ(area_, nullptr);
    EXPECT_EQ(form_->size(), QSize(732, 681));
    EXPECT_EQ(form_->frameGeometry().topLeft(), QPoint(164, 24));
  } else if (expect_ == "fits") {
    EXPECT_EQ(area_, nullptr);
    EXPECT_EQ(form_->size(), QSize(732, 681));
  } else {
    ASSERT_EQ(expect_, "scrolls");
    ASSERT_NE(area_, nullptr);
    EXPECT_LT(form_->height(), 681);
  }
  // It opens at its top left, with the keyword box to type in.
  if (area_) {
    EXPECT_EQ(area_->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(area_->verticalScrollBar()->value(), 0);
  }
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form_->Memo1))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                      : "nothing");
  // Wherever the controls sit, they keep their places among themselves.
  for (const auto& [control, geometry] : designed_) {
    EXPECT_EQ(control->geometry(), geometry) << control->objectName().toStdString();
    EXPECT_EQ(control->parentWidget(), area_ ? area_->widget() : form_.get());
  }
}

TEST_F(WindowFitProbe, EveryControlCanBeBroughtIntoViewAndPointedAt) {
  for (const auto& [control, geometry] : designed_) {
    if (control->isHidden()) continue;
    ScrollTo(control);
    // Decorations lie under other controls; everything that takes a press
    // does not. Where the pointer reaches is the offscreen runs' to check:
    // on X it depends on where the server has got to with the moves.
    const bool takesPresses = !framed_ && (control->focusPolicy() != Qt::NoFocus ||
                                           control == static_cast<QWidget*>(form_->Image1));
    EXPECT_TRUE(InView(control, takesPresses));
  }
}

TEST_F(WindowFitProbe, TabReachesEveryControlAndBringsItIntoView) {
  std::vector<QWidget*> focusable;
  for (const auto& [control, geometry] : designed_) {
    if (control->focusPolicy() & Qt::TabFocus) focusable.push_back(control);
  }
  auto focused = [&] {
    QWidget* focus = form_->focusWidget();
    while (focus && !designed_.count(focus)) focus = focus->parentWidget();
    return focus;
  };
  std::set<QWidget*> reached;
  // Tab stops at the selected radio button of the three; the arrows reach
  // the other two.
  form_->Memo1->setFocus();
  for (std::size_t i = 0; i < focusable.size(); ++i) {
    QWidget* focus = focused();
    ASSERT_NE(focus, nullptr);
    reached.insert(focus);
    EXPECT_TRUE(InView(focus, false));
    QTest::keyClick(form_->focusWidget(), Qt::Key_Tab);
  }
  form_->RadioButton1->setFocus();
  for (int i = 0; i < 2; ++i) {
    QTest::keyClick(form_->focusWidget(), Qt::Key_Right);
    QWidget* focus = focused();
    ASSERT_NE(focus, nullptr);
    reached.insert(focus);
    EXPECT_TRUE(InView(focus, false));
  }
  EXPECT_EQ(reached, std::set<QWidget*>(focusable.begin(), focusable.end()));
  EXPECT_EQ(focusable.size(), 23u);
}

TEST_F(WindowFitProbe, TheLastControlsWorkOnceScrolledTo) {
  // The maker link and the hub grid were the first to fall off a small screen.
  ScrollTo(form_->Label8);
  const QPoint link = form_->Label8->mapTo(form_.get(), form_->Label8->rect().center());
  QTest::mouseClick(form_->childAt(link), Qt::LeftButton, {},
                    form_->childAt(link)->mapFrom(form_.get(), link));
  EXPECT_EQ(seen_.opened, std::vector<std::string>{"http://127.0.0.1:5/maker"});
}

}  // namespace
}  // namespace marloway::testing

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Marloway");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
