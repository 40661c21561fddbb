// Application-wide settings of the window program.
#pragma once

class QApplication;
class QString;

namespace batchping {

inline constexpr const char* kApplicationTitle = "岫云工坊批量ping软件";

// Sets the application title (the caption of the error display) and icon.
void InitApplication(QApplication& app);
QString ApplicationTitle();

}  // namespace batchping
