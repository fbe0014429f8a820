#include <QApplication>
#include <cstdio>
#include <optional>
#include <system_error>

#include "app/application_names.h"
#include "app/command_line.h"
#include "app/demo_window.h"
#include "app/process_limits.h"
#include "app/start_up_warmth.h"
#include "replica/replica.h"
#include "tables/results_file.h"

int main(int argc, char* argv[]) {
  marloway::PrepareProcessForWorkers();
  marloway::IgnoreSignalsOfFailedWrites();
  const marloway::ProgramIdentity& program = marloway::kDemoProgram;
  const marloway::StartDecision start =
      marloway::DecideStart(program, argc, argv, marloway::ReadProcessEnvironment);
  if (!start.openWindow) return marloway::FinishWithoutWindow(start);
  const marloway::FontConfigurationWarmth fonts;
  QApplication application(argc, argv);
  marloway::CloseDisplayProbe();
  // Its own window class and desktop entry, so that a dock tells the demo's
  // window from the program's; its boxes are still captioned "Marloway".
  marloway::NameApplication(program);
  std::optional<marloway::Replica> replica;
  try {
    replica.emplace();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "marloway-demo: cannot serve the replica on loopback: %s\n", e.what());
    return 1;
  }
  std::unique_ptr<marloway::TForm1> Form1 = marloway::MakeDemoWindow(*replica);
  Form1->show();
  const int status = QApplication::exec();
  // The window's threads talk to the replica until the window is gone.
  Form1.reset();
  replica->Stop();
  return status;
}
