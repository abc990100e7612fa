// The benchmark's start-up: the program's units in their order (RegisterAppUnits), then the application
// object, the main window and the message loop. Closing the window ends the process from its close
// handler.
#include "app/Unit1.h"
#include "platform/rtl/Init.h"

int main(int argc, char** argv) {
  TUnitList units;
  RegisterAppUnits(units);
  units.Initialize();

  TApplication application(argc, argv);
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  return Application->Run();
}
