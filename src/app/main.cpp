#include <QApplication>

#include "app/application_names.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/process_limits.h"
#include "app/start_up_warmth.h"
#include "tables/results_file.h"

int main(int argc, char* argv[]) {
  marloway::PrepareProcessForWorkers();
  marloway::IgnoreSignalsOfFailedWrites();
  const marloway::ProgramIdentity& program = marloway::kMarlowayProgram;
  const marloway::StartDecision start =
      marloway::DecideStart(program, argc, argv, marloway::ReadProcessEnvironment);
  if (!start.openWindow) return marloway::FinishWithoutWindow(start);
  const marloway::FontConfigurationWarmth fonts;
  QApplication application(argc, argv);
  marloway::CloseDisplayProbe();
  marloway::NameApplication(program);
  marloway::TForm1 Form1{marloway::SiteAddresses{}};
  Form1.show();
  return QApplication::exec();
}
