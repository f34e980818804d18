// Stubs for stages that are not written yet; each goes when its stage lands.
// They are weak, so a stage that lands before its stub is deleted still
// links and wins.
#include "flow/kestrivo.h"
#include "ui/scrio.h"
#include "ui/win.h"
#include "ui/wincode.h"

#define PENDING __attribute__((weak))

PENDING void IntroWindow(void) {}                          // pending
PENDING void WarningOsWindow(int16_t) {}                   // pending
PENDING void WarningIniWindow(int16_t) {}                  // pending
PENDING int16_t Scan_Atapi_Targets(void) { return 1; }     // pending
PENDING int16_t FlashDrive(Target_t *, const char *, uint16_t *, uint16_t *) {  // pending
  return 0;
}
PENDING void ExitWindow(int16_t) { pc_idle_forever(); }    // pending
