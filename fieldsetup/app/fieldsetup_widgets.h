// The fieldsetup panel's widgets, built from its Qt Designer file.
#pragma once

#include "common/ui/qt_runtime.h"

namespace fieldsetup {

void registerWidgets(ui::QtRuntime& runtime);

}  // namespace fieldsetup
