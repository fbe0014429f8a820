/*
 * Builds the program's ordinary window on the replica's addresses and the given seams, then marks
 * it as the demo.
 */
#include "app/demo_window.h"

#include "replica/replica.h"

namespace marloway {

std::unique_ptr<TForm1> MakeDemoWindow(const Replica& replica, FormSeams seams) {
  auto window = std::make_unique<TForm1>(replica.Addresses(), std::move(seams));
  window->setWindowTitle(kDemoTitle);
  window->ShowDemoNotice(kDemoNotice);
  return window;
}

}  // namespace marloway
