#include "main_window.h"

namespace marloway {

TForm1::TForm1(SiteAddresses addresses, QWidget* parent)
    : QWidget(parent), addresses_(std::move(addresses)) {
  setWindowTitle("Marloway");
}

}  // namespace marloway
