#include <QApplication>

#include "app/main_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Marloway");
  QApplication::setApplicationDisplayName("Marloway");
  marloway::TForm1 Form1{marloway::SiteAddresses{}};
  Form1.show();
  return QApplication::exec();
}
