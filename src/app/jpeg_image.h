#pragma once

#include <QByteArray>
#include <QImage>

namespace marloway {

// Decodes a baseline or progressive JPEG with libjpeg. A picture that cannot
// be decoded gives a null image.
QImage DecodeJpeg(const QByteArray& bytes);

}  // namespace marloway
