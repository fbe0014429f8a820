/*
 * Unsigned bytes are compared: "disk full" gains a stop, while "Done." and "Really!" stay
 * unchanged.
 */
#include "app/error_box_text.h"

namespace marloway {

QString ErrorBoxText(const std::string& failure) {
  std::string text = failure;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return QString::fromUtf8(text);
}

}  // namespace marloway
