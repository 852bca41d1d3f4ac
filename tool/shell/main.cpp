#include "link/AppContext.h"
#include "link/SignalBridge.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"

#include <QApplication>
#include <QMessageBox>

#ifndef KSERLNK_TITLE
#define KSERLNK_TITLE "VORNEK K-SERLNK-LX Tool"
#endif

namespace {
// Shows an exception that escaped a handler and lets the program go on.
class ToolApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, QStringLiteral(KSERLNK_TITLE), QString::fromLocal8Bit(e.what()));
        } catch (...) {
            QMessageBox::critical(nullptr, QStringLiteral(KSERLNK_TITLE), QString());
        }
        return false;
    }
};
} // namespace

int main(int argc, char** argv)
{
    ToolApplication app(argc, argv);
    ApplyToolStyle();
    const QString title = QStringLiteral(KSERLNK_TITLE);
    // No application display name: the platform would append it to every window's own caption.
    QApplication::setApplicationName(QStringLiteral(KSERLNK_PROGRAM));
    // Ties the windows to the menu entry (and its icon) on desktops that match by id.
    QGuiApplication::setDesktopFileName(QStringLiteral(KSERLNK_PROGRAM));

    ToolApp tool(title);
    SignalBridge signals_;
    AppContext* context = tool.tool().context;
    TfrmMain* main = tool.tool().frmMain;
    QObject::connect(&signals_, &SignalBridge::terminationRequested, main, [context, main] {
        // A logout: the close saves as "終了 (&Quit)" does, and a failure goes to stderr.
        context->unattended = true;
        main->close();
    });
    tool.tool().frmMain->show();
    return app.exec();
}
