// Application-wide settings of the window program and its start-up checks.
#pragma once

class QApplication;
class QString;

inline constexpr const char* kApplicationTitle = "岫云工坊批量ping软件";

// Sets the application title (the caption of the error display) and icon.
void InitApplication(QApplication& app);
QString ApplicationTitle();

// Whether Qt can reach a display: DISPLAY or WAYLAND_DISPLAY is set, or a
// platform is chosen by QT_QPA_PLATFORM or a -platform argument.
bool DisplayAvailable(int argc, char** argv);
