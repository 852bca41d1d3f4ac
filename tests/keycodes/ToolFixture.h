#pragma once

// A whole tool in a temporary folder, and an answerer for the modal dialogs it opens.

#include "keycodes/D_PopupMenu.h"
#include "keycodes/KeyCodesPart.h"
#include "keycodes/KeyGrid.h"
#include "link/AppContext.h"
#include "link/AppPaths.h"
#include "link/IniFile.h"
#include "link/PortCatalog.h"
#include "link/Sounds.h"
#include "shell/D_Main.h"
#include "shell/D_Msg.h"
#include "shell/ToolApp.h"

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

// Answers every modal dialog that comes up while it lives, one at a time, with the reaction given
// for it; the message dialog's texts are recorded.
class ModalAnswerer : public QObject
{
public:
    // Returns false to leave the dialog open (to be answered later).
    using Reaction = std::function<bool(QWidget*)>;

    explicit ModalAnswerer(Reaction reaction = {}) : m_reaction(std::move(reaction))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_timer.start(5);
    }

    // Message dialog: "Start" in mode 0 unless cancelStart, the one button in mode 1.
    bool cancelStart = false;
    QStringList messages; // "caption|text" of each message dialog, in order
    int answered = 0;

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        if (auto* msg = qobject_cast<TfrmMsg*>(w)) {
            messages << msg->windowTitle() + QLatin1Char('|') +
                            msg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
            ++answered;
            auto* start = msg->findChild<QPushButton*>(QStringLiteral("btnStart"));
            if (start->isVisible() && !cancelStart)
                start->click();
            else
                msg->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
            return;
        }
        if (m_reaction && m_reaction(w))
            ++answered;
    }

    Reaction m_reaction;
    QTimer m_timer;
};
