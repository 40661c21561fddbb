#include "window/qt/StartupMessages.h"

#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "window/system/StartupPlatform.h"

namespace batchping {

namespace {

struct HeldMessage {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};

struct Startup {
  std::mutex mutex;
  std::string displays;
  std::vector<HeldMessage> held;
  QtMessageHandler previous = nullptr;
};

Startup& Shared() {
  static Startup startup;
  return startup;
}

const char* OrNull(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

// Why Qt could not start: the first warning of its platform code (such as
// "could not connect to display :1"), on one line. Qt's fatal text itself
// gives advice that does not fit ("Reinstalling the application ...").
std::string Reason(const std::vector<HeldMessage>& held) {
  for (const HeldMessage& message : held) {
    if (message.type == QtDebugMsg || message.type == QtInfoMsg) continue;
    if (!message.category.starts_with("qt.qpa")) continue;
    std::string text =
        message.text.section(QLatin1Char('\n'), 0, 0).trimmed().toStdString();
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    if (!text.empty()) return text;
  }
  return "Qt could not start its platform plugin";
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  Startup& startup = Shared();
  const std::lock_guard lock(startup.mutex);
  if (type == QtFatalMsg) {
    ReportStartupFailure(
        CannotOpenLine(startup.displays + " (" + Reason(startup.held) + ")"));
    // At once, as Qt would after a fatal message: nothing of the half-started
    // application is torn down.
    std::_Exit(2);
  }
  startup.held.push_back({type, context.file ? context.file : "",
                          context.function ? context.function : "",
                          context.category ? context.category : "", context.line, text});
}

}  // namespace

std::string CannotOpenLine(const std::string& what) {
  return "batchping: cannot open " + what +
         "; use the headless front end batchping-cli instead.";
}

StartupMessages::StartupMessages(const std::string& displays) {
  Startup& startup = Shared();
  const std::lock_guard lock(startup.mutex);
  startup.displays = displays;
  startup.previous = qInstallMessageHandler(Handle);
}

StartupMessages::~StartupMessages() { Release(); }

void StartupMessages::Release() {
  if (released_) return;
  released_ = true;
  Startup& startup = Shared();
  std::vector<HeldMessage> held;
  {
    const std::lock_guard lock(startup.mutex);
    qInstallMessageHandler(startup.previous);
    held.swap(startup.held);
  }
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(OrNull(message.file), message.line,
                                     OrNull(message.function), OrNull(message.category));
    qt_message_output(message.type, context, message.text);
  }
}

}  // namespace batchping
