// Draws the window's banner twice, src/app/resources/banner.jpg (313 x 90)
// and src/app/resources/banner@2x.jpg (626 x 180) for screens of ratio 2.
// Build and run from the repository's top folder:
//   g++ -std=c++20 -fPIC tools/make_banner.cpp $(pkg-config --cflags --libs Qt6Gui) -o
//   /tmp/make_banner QT_QPA_PLATFORM=offscreen /tmp/make_banner src/app/resources/banner.jpg
//   src/app/resources/banner@2x.jpg
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Everything is drawn in the banner's own 313 x 90 units; the image's pixel
// ratio turns them into device pixels, so both sizes show one picture.
QImage DrawBanner(int ratio) {
  QImage image(313 * ratio, 90 * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 313, 90);
  sky.setColorAt(0.0, QColor(16, 78, 112));
  sky.setColorAt(1.0, QColor(34, 139, 120));
  p.fillRect(QRect(0, 0, 313, 90), sky);

  // A road winding towards the horizon: the "way" of the name.
  QPainterPath road;
  road.moveTo(20, 90);
  road.cubicTo(60, 60, 10, 45, 48, 28);
  road.lineTo(54, 28);
  road.cubicTo(30, 48, 90, 62, 62, 90);
  road.closeSubpath();
  p.fillPath(road, QColor(240, 196, 64));

  // A magnifying glass over it.
  p.setPen(QPen(QColor(255, 255, 255), 5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(64, 38), 17, 17);
  p.setPen(QPen(QColor(255, 255, 255), 7, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(77, 51), QPointF(92, 66));

  QFont title("DejaVu Sans");
  title.setPixelSize(38);
  title.setBold(true);
  p.setFont(title);
  p.setPen(QColor(255, 255, 255));
  p.drawText(QRect(104, 8, 205, 48), Qt::AlignLeft | Qt::AlignVCenter, "Marloway");

  QFont tagline("DejaVu Sans");
  tagline.setPixelSize(12);
  p.setFont(tagline);
  p.setPen(QColor(230, 244, 240));
  p.drawText(QRect(106, 54, 205, 30), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
             "keyword research for lens and hub writers");
  p.end();
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc < 3) return 2;
  const bool saved =
      DrawBanner(1).save(argv[1], "JPEG", 90) && DrawBanner(2).save(argv[2], "JPEG", 90);
  return saved ? 0 : 1;
}
