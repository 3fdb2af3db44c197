// The flash panel's widgets, built from its Qt Designer file.
#pragma once

#include "common/ui/qt_runtime.h"

namespace flash {

void registerWidgets(ui::QtRuntime& runtime);

}  // namespace flash
