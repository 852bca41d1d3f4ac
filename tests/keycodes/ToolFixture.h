// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// A whole tool in a temporary folder, and an answerer for the modal dialogs it opens.

#include "keycodes/KeyCodesPart.h"
#include "keycodes/KeyGrid.h"
#include "link/AppContext.h"
#include "link/AppPaths.h"
#include "link/IniFile.h"
#include "link/PortCatalog.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"
#include "ui/D_Msg.h"
#include "ui/D_PopupMenu.h"
#include "ui/Sounds.h"

#include "ModalAnswer.h"
#include "QuickTiming.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

struct ToolFixture
{
    // portName: written into the settings file before the tool starts (a port that does not exist
    // keeps the port search short).
    explicit ToolFixture(const QString& portName = QString(),
                         const QString& title = QStringLiteral("VORNEK K-SERLNK-LX Tool"))
    {
        // The settings file of the program the title makes (kserlnk-tool, kserlnk-tool-qvra, ...).
        IniFile ini(dir.path() + QLatin1Char('/') +
                    AppPaths::programName(TfrmMain::DeviceModelFromCaption(title)) + QStringLiteral(".ini"));
        ini.writeString("COMPORT", "PortName",
                        portName.isEmpty() ? dir.path() + QStringLiteral("/no-port") : portName);
        ini.save();
        catalog.setPortNames({});
        app = std::make_unique<ToolApp>(title, dir.path(), &catalog);
        context().timing = quickTiming();
        tool().sounds->setMuted(true);
    }

    Tool& tool() { return app->tool(); }
    AppContext& context() { return *tool().context; }
    TfrmMain& main() { return *tool().frmMain; }
    KeyCodesPart& part() { return *tool().keyCodes; }
    TfrmPopupMenu& panel() { return *tool().frmPopupMenu; }
    QTableWidget* grid() { return main().sGrid(); }
    QString cell(int key, int column) { return KeyGrid::cell(grid(), key, column); }
    void setCell(int key, int column, const QString& text) { KeyGrid::setCell(grid(), key, column, text); }
    void setRow(int key, const QString& code, const QString& dlm = {}, const QString& rep = {},
                const QString& cmt = {})
    {
        setCell(key, KeyTable::ColCode, code);
        setCell(key, KeyTable::ColDelimiter, dlm);
        setCell(key, KeyTable::ColRepeat, rep);
        setCell(key, KeyTable::ColComment, cmt);
    }
    KeyRow row(int key)
    {
        return {cell(key, KeyTable::ColCode), cell(key, KeyTable::ColDelimiter),
                cell(key, KeyTable::ColRepeat), cell(key, KeyTable::ColComment)};
    }

    // Shows the main window and waits for its first show (table load, port search).
    bool showMain()
    {
        main().show();
        return QTest::qWaitFor([this] { return main().firstShowDone(); }, 5000);
    }

    QTemporaryDir dir;
    PortCatalog catalog;
    std::unique_ptr<ToolApp> app;
};
