#pragma once

#include <QColor>
#include <QPalette>
#include <QPixmap>

#include <functional>

class QLabel;
class QWidget;

namespace marloway {

// The contrast that every text of the window's own colours keeps with what
// lies behind it: the level that readers with low vision need for body text.
inline constexpr double kReadableContrast = 4.5;
// What our own colours are made to reach: thin anti-aliased text renders
// lighter than its colour, so the colour keeps a margin above the level
// that the drawn text must reach.
inline constexpr double kOwnColourContrast = 5.0;

// The contrast ratio of two colours, 1 to 21, as the web's accessibility
// guidelines define it from their relative luminance.
double ContrastRatio(const QColor& a, const QColor& b);

// `wanted` itself where it is readable on `background`; otherwise the same
// hue made lighter or darker, whichever reads better, just until it is.
QColor ReadableOn(const QColor& wanted, const QColor& background,
                  double contrast = kReadableContrast);

// The texts the window colours itself, each named by what it shows and what
// it stands on. The band is the strip behind the banner.
enum class OwnText {
  kLinkOnWindow,   // a web link on the window's background
  kLinkOnBand,     // a web link on the band
  kQuietOnBand,    // a line that says how things go
  kFaintOnBand,    // a remark that stays in the background
  kFailureOnBand,  // a failure that must be seen
};

// The band's colour: the palette's base, so white in a light palette.
QColor BandColour(const QPalette& palette);
// The band's picture: a plain fill of its colour.
QPixmap BandPicture(QSize size, const QPalette& palette);
// The colour of one own text in a palette.
QColor OwnTextColour(OwnText text, const QPalette& palette);

// Colours a label's text as `text` says, from its palette, now and again
// whenever the application's palette changes.
void ColourText(QLabel* label, OwnText text);

// Gives `window` the background of dialogs (the palette's button colour),
// and keeps it and every label coloured by ColourText under it up to date
// when the application's palette changes; `repaintBand` then redraws what
// shows the band colour.
void FollowApplicationPalette(QWidget* window, std::function<void()> repaintBand);

}  // namespace marloway
