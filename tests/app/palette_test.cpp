#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/band_lines.h"
#include "app/clickable_label.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

// Relative luminance and contrast ratio as the web's accessibility
// guidelines define them, written out here so that the test does not lean on
// the window's own arithmetic.
double Luminance(const QColor& c) {
  // Turns a channel from 0 to 1 into linear light, with a straight line near black and a power
  // curve above it. For example, 0.5 becomes about 0.214.
  auto linear = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
  const double x = Luminance(a), y = Luminance(b);
  // The lighter colour goes on top, so the order of the arguments doesn't matter. Equal colours
  // give 1, and black with white gives 1.05 / 0.05 = 21.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

struct PaletteCase {
  const char* name;
  QPalette palette;
};

// The window colour also serves buttons and alternate rows, and visited links look like new ones.
// Setting a role without a colour group sets it for the active, inactive and disabled states
// alike.
QPalette Dark(QColor window, QColor base, QColor text, QColor link) {
  QPalette p;
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::AlternateBase})
    p.setColor(role, window);
  p.setColor(QPalette::Base, base);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(role, text);
  p.setColor(QPalette::Link, link);
  p.setColor(QPalette::LinkVisited, link);
  return p;
}

// The first entry is whatever palette the application has at the time of the call, so the list
// must be built before a test sets another one. Both loops build it once, up front. Some entries
// can't be used as they are: pure blue on the (32, 32, 32) window has a contrast of only about
// 1.9.
std::vector<PaletteCase> Palettes() {
  return {
      {"the platform's light palette", QApplication::palette()},
      {"a dark desktop palette", Dark(QColor(0x31, 0x36, 0x3b), QColor(0x23, 0x26, 0x29),
                                      QColor(0xef, 0xf0, 0xf1), QColor(0x1d, 0x99, 0xf3))},
      {"a dark palette with a mid-blue link",
       Dark(QColor(53, 53, 53), QColor(42, 42, 42), Qt::white, QColor(42, 130, 218))},
      {"a dark palette that keeps the light one's blue link",
       Dark(QColor(32, 32, 32), QColor(16, 16, 16), QColor(224, 224, 224), Qt::blue)},
      {"a black base with a dark red text",
       Dark(Qt::black, Qt::black, QColor(120, 0, 0), QColor(0, 0, 120))},
  };
}

class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override { original_ = QApplication::palette(); }
  // The window goes first, so that it doesn't have to follow the palette being restored. The
  // palette belongs to the application and would otherwise carry over into later tests.
  void TearDown() override {
    form_.reset();
    QApplication::setPalette(original_);
  }

  void MakeForm() {
    form_ = std::make_unique<TForm1>(TestAddresses(), RecordingSeams(&seen_));
    // The notice has to be set for its label to be visible, which ExpectReadable demands.
    form_->ShowDemoNotice("Offline demo");
    form_->show();
    QApplication::processEvents();
  }

  // Every text the window colours itself, against what the window draws
  // right beside it.
  void ExpectReadableTexts(const std::string& palette) {
    form_->Band().SetRunState("1 of 9 pages checked");
    ExpectReadable(form_->findChild<QLabel*>("RunStateLine"), palette);
    form_->Band().SetSaveFailure(std::string("Stream write error"));
    ExpectReadable(form_->findChild<QLabel*>("SaveNotice"), palette);
    form_->Band().SetSaveFailure(std::nullopt);
    form_->Band().SetLinkFailure("http://127.0.0.1:5/maker");
    ExpectReadable(form_->findChild<QLabel*>("LinkNotice"), palette);
    form_->Band().ForgetLinkFailure();
    for (const char* name : {"Label8", "Label16", "DemoNotice"}) {
      ExpectReadable(form_->findChild<QLabel*>(name), palette);
    }
  }

  void ExpectReadable(QLabel* label, const std::string& palette) {
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible()) << label->objectName().toStdString();
    const QImage shown = form_->grab().toImage();
    const QPoint beside(label->x() - 1, label->y() + label->height() / 2);
    const QColor background = shown.pixelColor(beside);
    // The label's own background, where it draws one, is what lies beside it.
    EXPECT_EQ(shown.pixelColor(label->geometry().topLeft()), background)
        << label->objectName().toStdString();
    const QColor text = label->palette().color(label->foregroundRole());
    // The colour keeps a margin, for the text as drawn below.
    EXPECT_GE(Contrast(text, background), 5.0)
        << label->objectName().toStdString() << " in " << palette << ": "
        << text.name().toStdString() << " on " << background.name().toStdString();
    // As drawn: thin anti-aliased strokes are lighter than their colour, so
    // the pixel of the text farthest from the background is what a reader
    // gets at best.
    const QRect area = label->geometry() & form_->rect();
    double farthest = 1.0;
    QColor drawn = background;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor pixel = shown.pixelColor(x, y);
        const double contrast = Contrast(pixel, background);
        if (contrast > farthest) {
          farthest = contrast;
          drawn = pixel;
        }
      }
    }
    EXPECT_GE(farthest, 4.5) << label->objectName().toStdString() << " in " << palette
                             << " drawn at best " << drawn.name().toStdString() << " on "
                             << background.name().toStdString() << " (colour "
                             << text.name().toStdString() << ")";
    if (std::getenv("MARLOWAY_PRINT_CONTRAST") != nullptr) {
      std::printf("%s in %s: colour %.2f, drawn %.2f\n", label->objectName().toUtf8().constData(),
                  palette.c_str(), Contrast(text, background), farthest);
    }
  }

  QPalette original_;
  SeenByUser seen_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(PaletteTest, OwnTextsAreReadableInEveryPalette) {
  for (const PaletteCase& p : Palettes()) {
    QApplication::setPalette(p.palette);
    MakeForm();
    ExpectReadableTexts(p.name);
    // The band and the window take their colours from the palette.
    const QImage shown = form_->grab().toImage();
    // One sample lies in the band and has the Base colour; the other lies near the lower left
    // corner of the window and has the Button colour.
    EXPECT_EQ(shown.pixelColor(600, 100), p.palette.color(QPalette::Base)) << p.name;
    EXPECT_EQ(shown.pixelColor(5, 700 - 20), p.palette.color(QPalette::Button)) << p.name;
    // The window is destroyed before the next palette is set, so each round tests a window built
    // under its palette and not one that was changed over.
    form_.reset();
  }
}

TEST_F(PaletteTest, OwnTextsFollowAPaletteChangedWhileTheWindowIsOpen) {
  MakeForm();
  for (const PaletteCase& p : Palettes()) {
    QApplication::setPalette(p.palette);
    // The open window learns of the new palette through events, which must run before it is
    // measured.
    QApplication::processEvents();
    ExpectReadableTexts(p.name);
    EXPECT_EQ(form_->grab().toImage().pixelColor(600, 100), p.palette.color(QPalette::Base))
        << p.name;
  }
}

TEST_F(PaletteTest, ALinkThatReadsWellKeepsThePalettesColour) {
  // Readable on both the window and the band of this palette.
  const QColor link(0x4d, 0xb8, 0xf0);
  QApplication::setPalette(
      Dark(QColor(0x31, 0x36, 0x3b), QColor(0x23, 0x26, 0x29), Qt::white, link));
  MakeForm();
  EXPECT_EQ(form_->Label8->palette().color(form_->Label8->foregroundRole()), link);
  EXPECT_EQ(form_->Label16->palette().color(form_->Label16->foregroundRole()), link);
}

}  // namespace
}  // namespace marloway::testing
