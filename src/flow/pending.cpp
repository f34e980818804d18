// Stubs for stages that are not written yet; each goes when its stage lands.
// They are weak, so a stage that lands before its stub is deleted still
// links and wins.
#include "flow/kestrivo.h"

#define PENDING __attribute__((weak))

