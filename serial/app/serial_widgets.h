// The serial terminal's two panels, built from their Qt Designer files.
#pragma once

#include "common/ui/qt_runtime.h"

namespace serial {

void registerWidgets(ui::QtRuntime& runtime);

}  // namespace serial
