// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/DeviceModel.h"
#include "shell/Tool.h"
#include "ui/Monitor.h"

#include <QMainWindow>
#include <QTimer>

class Exchange;
class QAction;
class QComboBox;
class QFileDialog;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QToolButton;
class QWidget;

// The main window: menu, connection button, key grid, monitor and status bar. Subsystem behaviour
// lives in the subsystem parts (Tool::keyCodes, ::setup, ::firmware); this class composes them.
class TfrmMain : public QMainWindow
{
    Q_OBJECT
public:
    static inline const QString versionLabel = QStringLiteral("Ver.210810");

    TfrmMain(Tool& tool, const QString& applicationTitle);

    // Device model from a caption: the first of "LX", "QVRA", "QVRB", "QVRC" found decides.
    static Model DeviceModelFromCaption(const QString& caption);
    // Ready-made entries of the send line for a device model.
    static QStringList DeviceCommands(Model deviceModel);

    // The receiver's version line: setup mode follows it.
    void HandleVersionReply(const QByteArray& text);
    void ShowSetupControls();
    void HideSetupControls();
    void ShowLinkStatus();
    void HandleSystemReset();
    void AddSendHistory();
    void appendMonitor(const QString& line);
    // Writes the monitor as shown (time stamps and bytes when on) to a text file; false, with
    // the file error shown, when it cannot be saved.
    bool saveMonitorLog(const QString& path);
    void btnSaveLogClick();

    // Handlers of the menu, buttons and status bar.
    void btnConnectClick();
    void mmComPortClick();
    void mmQuitClick();
    void sBarDblClick();
    void btnClearClick();
    void btnSendClick();
    void tmResetTimer();
    // The reopening after the receiver's restart, in the exchange that runs it: the setup window
    // closed and extended mode switched as the status bar's double click does, then the port
    // closed, paused, opened again with the settings now in force and greeted. waitFirst: the
    // pause between the restart report and the reopening is still to come. seek: the receiver's
    // answer is awaited, and when it does not come it is sought at its other rates (the settings
    // follow where it answers); else "Ver" goes out unawaited, for a caller that awaits it itself.
    void ReopenAfterReset(Exchange& exchange, bool waitFirst, bool seek = true);
    // Reaction to a port that failed while open (the device was removed).
    void DeviceRemoved();
    // Disables what would start a second exchange while one runs.
    void ShowExchangeState(bool busy);
    // The receiver waits in its boot loader (the link heard its banner): said in the status bar,
    // with a button that opens the update window.
    void ShowLoaderState();
    static QString loaderText();
    QLabel* lblLoader() const { return m_lblLoader; }
    QPushButton* btnLoaderUpdate() const { return m_btnLoaderUpdate; }

    // The first show has run FormShow (the start-up search is scheduled once).
    bool shown() const { return m_shown; }
    bool firstShowDone() const { return m_firstShowDone; }

    QToolButton* btnConnect() const { return m_btnConnect; }
    QToolButton* btnKCWrite() const { return m_btnKCWrite; }
    QToolButton* btnKCRead() const { return m_btnKCRead; }
    QToolButton* btnBps() const { return m_btnBps; }
    // Starts and stops the key test (it only listens to the receiver).
    QToolButton* btnKeyTest() const { return m_btnKeyTest; }
    // The key test's status panel; hidden while it says nothing.
    QLabel* keyTestPanel() const { return m_keyTestPanel; }
    void showKeyTestStatus(const QString& text);
    // The receiver is in setup mode as the window shows it: its controls or the setup window.
    bool setupModeShown() const;
    QTableWidget* sGrid() const { return m_sGrid; }
    QPlainTextEdit* memoRecv() const { return m_memoRecv; }
    QToolButton* ckTimeStamp() const { return m_ckTimeStamp; }
    QToolButton* ckHex() const { return m_ckHex; }
    QComboBox* cmbSend() const { return m_cmbSend; }
    QPushButton* btnSend() const { return m_btnSend; }
    QStatusBar* sBar() const { return m_sBar; }
    QLabel* statusPanel(int index) const { return m_panels[index]; }
    QAction* mmSetupMode() const { return m_mmSetupMode; }
    QMenu* mmOption() const { return m_mmOption; }
    QTimer* tmReset() { return &m_tmReset; }
    // A change of the receiver's serial parameters awaits its restart: its "SystemReset" then
    // keeps the monitor, which shows what was changed.
    bool parameterChanging = false;

signals:
    // The first show has finished (table loaded, port searched, link state shown).
    void firstShowFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const QString& applicationTitle);
    void FormShow();
    void FormResize();
    // After the start-up search: the reasons the user should know of, in the status bar.
    void ShowStartupNotices();
    QString startupNotices() const;
    void buildMenu();
    void redrawMonitor();
    // True (and the user told why) while an exchange with the receiver runs.
    bool refusedWhileBusy();
    // The status bar's double click in an exchange: extended mode toggled, its command sent.
    void toggleExtendedMode(Exchange& exchange);

    Tool& m_tool;
    bool m_shown = false;
    bool m_firstShowDone = false;
    QWidget* m_pnlTop;
    QToolButton* m_btnConnect;
    QToolButton* m_btnKCWrite;
    QToolButton* m_btnKCRead;
    QToolButton* m_btnBps;
    QToolButton* m_btnKeyTest;
    QSplitter* m_splitter;
    QTableWidget* m_sGrid;
    QWidget* m_pnlBase;
    QPushButton* m_btnSend;
    QComboBox* m_cmbSend;
    QToolButton* m_btnClear;
    QPlainTextEdit* m_memoRecv;
    QToolButton* m_ckTimeStamp;
    QToolButton* m_ckHex;
    QToolButton* m_btnSaveLog;
    // What the monitor shows, as received, so the time stamps and bytes can be turned on later.
    QList<MonitorEntry> m_monitorEntries;
    QStatusBar* m_sBar;
    QLabel* m_panels[2];
    QLabel* m_lblLoader;
    QPushButton* m_btnLoaderUpdate;
    QLabel* m_keyTestPanel;
    QAction* m_mmSetupMode = nullptr;
    QMenu* m_mmOption = nullptr;
    QTimer m_tmReset;
    // A restart report came while another exchange ran: the reopening follows when it ends.
    bool m_reopenPending = false;
    bool m_closePending = false;
    QString m_portNotice; // why the configured port did not open at start, until it opens
    QString m_fontNotice;
    QString m_coveredText; // what the notices took the place of
};
