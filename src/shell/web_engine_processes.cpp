#include "shell/web_engine_processes.h"

#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <string>

#include "platform/conventions.h"

namespace hq {
namespace {

QtMessageHandler next_message_handler = nullptr;

// Qt WebEngine asks for a GL context at start whatever the drawing, and Qt's widgets look for a
// GL backend to compose the page with before they settle for software; with no GL loaded both
// say so, which would only alarm someone starting us from a terminal.
void drop_expected_gl_warnings(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
  if (type == QtWarningMsg &&
      (message.startsWith(
           QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
       message.startsWith(QLatin1String("No suitable graphics backend found"))))
    return;
  if (next_message_handler) next_message_handler(type, context, message);
}

}  // namespace

void configure_web_engine_processes() {
  // --single-process where the OS's conventions want the pages rendered in the program itself
  //   (platform/conventions.h says why, per OS).
  // --disable-gpu: nothing below draws with GL, so Chromium need not look for it.
  // --log-level=3: Chromium's own error lines stay off the terminal (in one process it says at
  //   every start that it cannot use its proxy resolver, which our pages never need);
  //   QTWEBENGINE_CHROMIUM_FLAGS=--log-level=0 brings them back.
  std::string flags = "--disable-gpu --log-level=3";
  if (host_conventions().pages_in_program_process) flags = "--single-process " + flags;
  if (const char* user = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); user && *user) {
    flags += ' ';
    flags += user;
  }
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  // Qt Quick (which Qt WebEngine draws through) paints in software, and the X11 platform plugin
  // loads no GL at all. A choice the user made in their environment is kept.
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  if (!std::getenv("QT_XCB_GL_INTEGRATION")) {
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    next_message_handler = qInstallMessageHandler(drop_expected_gl_warnings);
  }
}

}  // namespace hq
