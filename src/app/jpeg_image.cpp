/*
 * Decodes JPEG data into RGB images and keeps a label showing the variant that suits its screen. A
 * fatal libjpeg error leaves the decoder by longjmp and ends as a null image. The label's follower
 * picks a picture when it is made and again when a screen change takes the ratio across 1.
 */
#include "jpeg_image.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <QEvent>
#include <QFile>
#include <QLabel>

#include <optional>

namespace marloway {

namespace {

struct ErrorManager {
  // Must stay the first member: libjpeg hands back a pointer to it, which EscapeOnError casts to
  // the whole struct.
  jpeg_error_mgr base;
  std::jmp_buf escape;
};

[[noreturn]] void EscapeOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}

void IgnoreMessage(j_common_ptr) {}

// Kept apart from DecodeJpeg so that no object with a destructor lives in
// the frame that longjmp leaves.
bool DecodeInto(const QByteArray& bytes, QImage* image) {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  // Set after jpeg_std_error, which fills in every handler and would overwrite these.
  errors.base.error_exit = EscapeOnError;
  errors.base.output_message = IgnoreMessage;
  // Must come before the first call that can fail. If creation itself fails, the zeroed info has
  // no memory manager yet, and destroying it frees nothing.
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Belongs between the two calls: reading the header sets a default, and starting fixes the
  // choice. RGB matches the image's three bytes per pixel.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                  QImage::Format_RGB888);
  while (info.output_scanline < info.output_height) {
    // QImage pads rows to 4 bytes: a row of 5 pixels holds 15 bytes but the next starts at 16, so
    // each address is asked for.
    JSAMPROW row = image->scanLine(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

QImage DecodeJpeg(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  QImage image;
  // An error midway leaves the image partly filled, so a null one is returned instead.
  if (!DecodeInto(bytes, &image)) return {};
  return image;
}

namespace {

QImage DecodeJpegFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return DecodeJpeg(file.readAll());
}

// Lives as the label's child and watches it for screen changes.
class ScreenRatioFollower : public QObject {
 public:
  ScreenRatioFollower(QLabel* label, QString resource)
      : QObject(label), label_(label), resource_(std::move(resource)) {
    label_->installEventFilter(this);
    Pick();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::ScreenChangeInternal) Pick();
    return false;
  }

 private:
  void Pick() {
    const qreal ratio = label_->devicePixelRatioF();
    // A move between screens of one kind decodes nothing.
    if (large_ == (ratio > 1)) return;
    label_->setPixmap(JpegPixmapForRatio(resource_, ratio));
    large_ = ratio > 1;
  }

  QLabel* label_;
  QString resource_;
  // Empty until the first pick; an empty optional equals neither true nor false, so the
  // constructor's call does load a picture.
  std::optional<bool> large_;
};

}  // namespace

QPixmap JpegPixmapForRatio(const QString& resource, qreal devicePixelRatio) {
  // Even at 1.25 or 1.5 the large picture scaled down stays sharper than
  // the small one scaled up.
  if (devicePixelRatio > 1) {
    QString doubled = resource;
    const qsizetype dot = doubled.lastIndexOf('.');
    doubled.insert(dot < 0 ? doubled.size() : dot, QStringLiteral("@2x"));
    QImage large = DecodeJpegFile(doubled);
    if (!large.isNull()) {
      QPixmap pixmap = QPixmap::fromImage(std::move(large));
      pixmap.setDevicePixelRatio(2);
      return pixmap;
    }
  }
  return QPixmap::fromImage(DecodeJpegFile(resource));
}

void ShowJpegForScreen(QLabel* label, const QString& resource) {
  new ScreenRatioFollower(label, resource);
}

}  // namespace marloway
