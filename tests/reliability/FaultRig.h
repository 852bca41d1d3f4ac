// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// A whole tool against a simulated receiver on a pseudo-terminal, a hand that answers every modal
// dialog it opens (recording what the user was told), and CPU figures of this process.

#include "CpuTime.h"
#include "ModalAnswer.h"
#include "QuickTiming.h"
#include "SimLine.h"

#include "link/AppContext.h"
#include "link/AppPaths.h"
#include "link/IniFile.h"
#include "link/PortCatalog.h"
#include "link/SerialLink.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"
#include "ui/D_Msg.h"
#include "ui/Sounds.h"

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

// Answers modal dialogs one at a time, message boxes with OK (see ModalAnswerer).
struct ModalHand : ModalAnswerer
{
    ModalHand() : ModalAnswerer({}, 10) { acceptBoxes = true; }
};

struct FaultRig
{
    // The receiver's port is the configured one; catalog: the ports a search walks after it.
    explicit FaultRig(const QStringList& catalogPorts = {}, const QString& configuredPort = QString())
    {
        configure(catalogPorts, configuredPort);
    }
    // A receiver of this model whose port is a name that survives a pulled cable (a symbolic link
    // to its pseudo-terminal, as /dev/serial/by-id/... is to a USB adapter).
    struct WithCable
    {
        ReceiverModel::Model model = ReceiverModel::Model::LX;
    };
    explicit FaultRig(WithCable cable) : sim(cable.model, portDir.path() + QStringLiteral("/ttyUSB-sim"))
    {
        configure({}, QString());
    }

    void configure(const QStringList& catalogPorts, const QString& configuredPort)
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
        context().timing = timing;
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
    bool portOpen() { return tool().link->isOpen(); }
    QString panel0() { return main().statusPanel(0)->text(); }

    // The time-outs the tool runs with: the receiver's own, because the reaction times these
    // scenarios print are the product's (quickTiming() for a scenario that is not about them).
    Timing timing;
    QTemporaryDir portDir;
    SimLine sim;
    QTemporaryDir dir;
    PortCatalog catalog;
    ModalHand hand;
    std::unique_ptr<ToolApp> app;
};
