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
    tool.tool().context->programName = QStringLiteral(KSERLNK_PROGRAM);
    SignalBridge signals_;
    QObject::connect(&signals_, &SignalBridge::terminationRequested, tool.tool().frmMain, &TfrmMain::close);
    tool.tool().frmMain->show();
    return app.exec();
}
