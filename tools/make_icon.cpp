// Draws the program's icon, data/icons/hicolor/<size>x<size>/apps/marloway.png,
// in the banner's colours: the winding road under a magnifying glass; and
// the window's own icons, the sizes up to 64 as raw RGBA bytes one after
// the other, smallest first, which the window shows without decoding.
// data/icons/hicolor/scalable/apps/marloway.svg is the same drawing, by hand.
// Build and run from the repository's top folder:
//   g++ -std=c++20 -fPIC tools/make_icon.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_icon
//   QT_QPA_PLATFORM=offscreen /tmp/make_icon data/icons/hicolor src/app/resources/window-icons.rgba
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Drawn on a 256 x 256 canvas and scaled, so every size shows the same picture.
QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  QLinearGradient sky(0, 0, 256, 256);
  sky.setColorAt(0.0, QColor(16, 78, 112));
  sky.setColorAt(1.0, QColor(34, 139, 120));
  QPainterPath tile;
  tile.addRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
  p.fillPath(tile, sky);

  QPainterPath road;
  road.moveTo(42, 248);
  road.cubicTo(150, 178, 20, 130, 112, 70);
  road.lineTo(126, 70);
  road.cubicTo(66, 130, 214, 178, 150, 248);
  road.closeSubpath();
  p.setClipPath(tile);
  p.fillPath(road, QColor(240, 196, 64));
  p.setClipping(false);

  // The glass is drawn thicker at small sizes so that it does not vanish.
  const double widen = size < 48 ? 1.6 : 1.0;
  p.setPen(QPen(QColor(255, 255, 255), 18 * widen));
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawEllipse(QPointF(118, 98), 56, 56);
  p.setPen(QPen(QColor(255, 255, 255), 28 * widen, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(160, 140), QPointF(206, 186));
  p.end();
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc < 2) return 2;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QString("%1/%2x%2/apps").arg(argv[1]).arg(size);
    if (!QDir().mkpath(folder)) return 1;
    if (!DrawIcon(size).save(folder + "/marloway.png", "PNG")) return 1;
  }
  if (argc < 3) return 0;
  // The sizes that src/app/form_layout.cpp reads, in its order.
  QFile raw(argv[2]);
  if (!raw.open(QIODevice::WriteOnly)) return 1;
  for (int size : {16, 24, 32, 48, 64}) {
    // Read back from the file just written, so that both are the same pixels.
    const QImage rgba = QImage(QString("%1/%2x%2/apps/marloway.png").arg(argv[1]).arg(size))
                            .convertToFormat(QImage::Format_RGBA8888);
    const qint64 lineBytes = qint64{size} * 4;
    for (int y = 0; y < size; ++y) {
      const auto* line = reinterpret_cast<const char*>(rgba.constScanLine(y));
      if (raw.write(line, lineBytes) != lineBytes) return 1;
    }
  }
  return 0;
}
