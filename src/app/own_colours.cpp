#include "app/own_colours.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#include <cmath>

namespace marloway {

namespace {

constexpr const char* kOwnTextProperty = "marlowayOwnText";

double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
  return 0.2126 * Linear(c.redF()) + 0.7152 * Linear(c.greenF()) + 0.0722 * Linear(c.blueF());
}

QColor Mix(const QColor& a, const QColor& b, double ofA) {
  auto channel = [ofA](int x, int y) {
    return static_cast<int>(std::lround(x * ofA + y * (1.0 - ofA)));
  };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                channel(a.blue(), b.blue()));
}

// What each text stands on.
QColor BackgroundOf(OwnText text, const QPalette& palette) {
  return text == OwnText::kLinkOnWindow ? palette.color(QPalette::Button) : BandColour(palette);
}

void Recolour(QLabel* label) {
  const QVariant text = label->property(kOwnTextProperty);
  if (!text.isValid()) return;
  // The role the label paints its text with: a label on the base colour
  // paints with the text role, not the window's.
  QPalette palette = label->palette();
  palette.setColor(label->foregroundRole(),
                   OwnTextColour(static_cast<OwnText>(text.toInt()), palette));
  label->setPalette(palette);
}

class PaletteFollower : public QObject {
 public:
  PaletteFollower(QWidget* window, std::function<void()> repaintBand)
      : QObject(window), window_(window), repaintBand_(std::move(repaintBand)) {
    window->installEventFilter(this);
  }

  void Apply() {
    QPalette palette = QApplication::palette(window_);
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window_->setPalette(palette);
    for (QLabel* label : window_->findChildren<QLabel*>()) Recolour(label);
    if (repaintBand_) repaintBand_();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::ApplicationPaletteChange) Apply();
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  std::function<void()> repaintBand_;
};

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& background, double contrast) {
  if (ContrastRatio(wanted, background) >= contrast) return wanted;
  // Towards white on a dark background, towards black on a light one; the
  // first step of 1/64 that reads is taken, so the hue shows as far as it can.
  const QColor end = Luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  for (int step = 1; step <= 64; ++step) {
    const QColor candidate = Mix(end, wanted, step / 64.0);
    if (ContrastRatio(candidate, background) >= contrast) return candidate;
  }
  return end;
}

QColor BandColour(const QPalette& palette) { return palette.color(QPalette::Base); }

QPixmap BandPicture(QSize size, const QPalette& palette) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(BandColour(palette));
  return QPixmap::fromImage(picture);
}

QColor OwnTextColour(OwnText text, const QPalette& palette) {
  const QColor text_ = palette.color(QPalette::Text);
  const QColor base = palette.color(QPalette::Base);
  QColor wanted;
  switch (text) {
    case OwnText::kLinkOnWindow:
    case OwnText::kLinkOnBand: wanted = palette.color(QPalette::Link); break;
    case OwnText::kQuietOnBand:
      // Dark grey on white: three quarters of the way from the band to the text.
      wanted = Mix(text_, base, 195.0 / 255.0);
      break;
    case OwnText::kFaintOnBand: wanted = Mix(text_, base, 145.0 / 255.0); break;
    case OwnText::kFailureOnBand:
      // No palette has a colour for failures: a dark red, made readable.
      wanted = QColor(170, 0, 0);
      break;
  }
  return ReadableOn(wanted, BackgroundOf(text, palette), kOwnColourContrast);
}

void ColourText(QLabel* label, OwnText text) {
  label->setProperty(kOwnTextProperty, static_cast<int>(text));
  Recolour(label);
}

void FollowApplicationPalette(QWidget* window, std::function<void()> repaintBand) {
  (new PaletteFollower(window, std::move(repaintBand)))->Apply();
}

}  // namespace marloway
