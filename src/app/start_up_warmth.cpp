#include "app/start_up_warmth.h"

#include <QFontDatabase>
#include <QImage>

#include <fontconfig/fontconfig.h>

#include <atomic>

#include "tables/thread_name.h"

namespace marloway {

namespace {

// One transparent pixel.
constexpr unsigned char kOnePixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e, 0xab, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

FontConfigurationWarmth::FontConfigurationWarmth()
    : thread_([] {
        NameThisThread("fc-warm-up");
        // Qt's own FcInit later finds the configuration made; one that meets
        // this one half-way makes its own and keeps whichever came first.
        FcInit();
      }) {}

FontConfigurationWarmth::~FontConfigurationWarmth() { thread_.join(); }

StartUpWarmth::StartUpWarmth() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  thread_ = std::thread([] {
    NameThisThread("warm-up");
    QFontDatabase::families();
    // Qt asks every image-format plugin about a PNG before it reads one
    // itself, and so loads them all.
    QImage pixel;
    pixel.loadFromData(kOnePixelPng, sizeof kOnePixelPng, "PNG");
  });
}

StartUpWarmth::~StartUpWarmth() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace marloway
