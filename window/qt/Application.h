// Application-wide settings of the window program.
#pragma once

#include "window/behaviour/FormTable.h"

class QApplication;
class QString;

namespace batchping {

// Sets the application title (the caption of the error display) and icon.
void InitApplication(QApplication& app);
QString ApplicationTitle();

}  // namespace batchping
