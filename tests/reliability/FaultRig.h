#pragma once

// A whole tool against a simulated receiver on a pseudo-terminal, a hand that answers every modal
// dialog it opens (recording what the user was told), and CPU figures of this process.

#include "SimLine.h"

#include "link/AppContext.h"
#include "link/AppPaths.h"
#include "link/IniFile.h"
#include "link/PortCatalog.h"
#include "link/Sounds.h"
#include "shell/D_Main.h"
#include "shell/D_Msg.h"
#include "shell/ToolApp.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#include <sys/resource.h>

// CPU seconds (user + system) this process has used so far.
inline double cpuSeconds()
{
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used while the event loop runs for ms: what the tool burns when nothing happens.
inline double cpuWhileIdle(int ms = 1000)
{
    const double before = cpuSeconds();
    QTest::qWait(ms);
    return cpuSeconds() - before;
}

// Line noise that never holds an ACK: it must not acknowledge anything by accident.
inline QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char& c : bytes) {
        c = char(rng.bounded(256));
        if (c == '\x06')
            c = 'x';
    }
    return bytes;
}

// Answers modal dialogs one at a time: the message dialog with Start (mode 0) or its one button,
// message boxes with OK, anything else through `other`. Each answered text is recorded as
// "caption|text". While `hold` is set nothing is answered.
class ModalHand : public QObject
{
public:
    ModalHand()
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalHand::poll);
        m_timer.start(10);
    }

    bool hold = false;
    bool cancelStart = false;
    std::function<bool(QWidget*)> other;      // true when it answered the dialog
    std::function<void(const QString&)> seen; // each recorded text, while its dialog is up
    QStringList messages;

    static QString textOf(QWidget* w)
    {
        if (auto* msg = qobject_cast<TfrmMsg*>(w))
            return msg->windowTitle() + QLatin1Char('|') +
                   msg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            return box->windowTitle() + QLatin1Char('|') + box->text();
        return w->objectName();
    }

private:
    void record(QWidget* w)
    {
        messages << textOf(w);
        if (seen)
            seen(messages.last());
    }

    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (hold || !w || !w->isVisible())
            return;
        if (auto* msg = qobject_cast<TfrmMsg*>(w)) {
            record(w);
            auto* start = msg->findChild<QPushButton*>(QStringLiteral("btnStart"));
            if (start->isVisible() && !cancelStart)
                start->click();
            else
                msg->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            record(w);
            box->accept();
        } else if (other && other(w)) {
            record(w);
        }
    }

    QTimer m_timer;
};

struct FaultRig
{
    // The receiver's port is the configured one; catalog: the ports a search walks after it.
    explicit FaultRig(const QStringList& catalogPorts = {}, const QString& configuredPort = QString())
    {
        IniFile ini(dir.path() + QStringLiteral("/kserlnk-tool.ini"));
        ini.writeString("COMPORT", "PortName", configuredPort.isEmpty() ? sim.path() : configuredPort);
        ini.save();
        catalog.setPortNames(catalogPorts);
    }

    // Builds and shows the tool; false when its first show (table, port search) did not end.
    bool start(const QString& title = QStringLiteral("VORNEK K-SERLNK-LX Tool"))
    {
        // Each program reads the settings file of its own name.
        const QString own = dir.path() + QLatin1Char('/') +
                            AppPaths::programName(TfrmMain::DeviceModelFromCaption(title)) +
                            QStringLiteral(".ini");
        if (!QFile::exists(own))
            QFile::copy(dir.path() + QStringLiteral("/kserlnk-tool.ini"), own);
        app = std::make_unique<ToolApp>(title, dir.path(), &catalog);
        tool().sounds->setMuted(true);
        main().show();
        return QTest::qWaitFor([this] { return main().firstShowDone(); }, 20000);
    }

    // Through the menu item, as the user does: the receiver's answer shows the transfer buttons.
    bool enterSetupMode()
    {
        main().mmSetupMode()->trigger();
        return QTest::qWaitFor([this] { return !main().btnKCWrite()->isHidden(); }, 3000);
    }

    Tool& tool() { return app->tool(); }
    AppContext& context() { return *tool().context; }
    TfrmMain& main() { return *tool().frmMain; }
    bool portOpen() { return context().CommSettings.PortOpen; }
    QString panel0() { return main().statusPanel(0)->text(); }

    SimLine sim;
    QTemporaryDir dir;
    PortCatalog catalog;
    ModalHand hand;
    std::unique_ptr<ToolApp> app;
};
