#pragma once

#include <QWidget>

#include "tables/site_addresses.h"

namespace marloway {

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(SiteAddresses addresses, QWidget* parent = nullptr);

 private:
  SiteAddresses addresses_;
};

}  // namespace marloway
