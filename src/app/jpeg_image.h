#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

class QLabel;

namespace marloway {

// Decodes a baseline or progressive JPEG with libjpeg. A picture that cannot
// be decoded gives a null image.
QImage DecodeJpeg(const QByteArray& bytes);

// The JPEG picture in a resource file such as ":/banner.jpg", chosen for a
// screen of the given device pixel ratio. Above 1 it is the twice-as-large
// picture beside it (":/banner@2x.jpg"), marked as ratio 2 so that it takes
// the same room in the layout; without one, the plain picture. A picture
// that cannot be read gives a null pixmap.
QPixmap JpegPixmapForRatio(const QString& resource, qreal devicePixelRatio);

// Shows that picture in a label for the ratio of the screen its window is
// on, and picks again whenever the window moves to another screen.
void ShowJpegForScreen(QLabel* label, const QString& resource);

}  // namespace marloway
