// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "LauncherModel.h"

#include <QWidget>

class ImageBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The launcher's menu window: borderless, on top, centred. What it shows and starts comes from
// the settings file; a log below the window lists the settings read and the programs started.
class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    // settingsPath: the settings file; launcherFolder: the folder the default installer lies in.
    TfrmMain(const QString& settingsPath, const QString& launcherFolder, QWidget* parent = nullptr);

    LauncherModel& model() { return m_model; }
    bool logShown() const { return m_logShown; }
    bool programRunning() const { return m_running; }

    // Starts a program (or "explorer.exe" with a folder) and waits until it has ended, the window
    // minimised meanwhile; false, after telling the user, when it could not be started.
    bool LaunchAndWait(const QString& program, const QString& parameters);

public slots:
    void FormShow();
    void lblTitleDblClick();
    void btnUSBClick();
    void btnAppClick();
    void btnDocClick();
    void btnCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void centreOnScreen();

    LauncherModel m_model;
    bool m_logShown = false;
    bool m_running = false;

    QFrame* m_pnlBase = nullptr;
    QLabel* m_lblTitle = nullptr;
    ImageBox* m_imgLogo = nullptr;
    QGroupBox* m_gboxUSB = nullptr;
    QPlainTextEdit* m_memoUSB = nullptr;
    QPushButton* m_btnUSB = nullptr;
    QRadioButton* m_rbWin11 = nullptr;
    QRadioButton* m_rbWin10 = nullptr;
    QGroupBox* m_gboxApp = nullptr;
    QLabel* m_pnlTJ = nullptr;
    ImageBox* m_imgApp = nullptr;
    QFrame* m_pnlApp = nullptr;
    QPlainTextEdit* m_memoAppCmt = nullptr;
    QPushButton* m_btnApp = nullptr;
    QFrame* m_pnlDoc = nullptr;
    QPlainTextEdit* m_memoDocCmt = nullptr;
    QPushButton* m_btnDoc = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPlainTextEdit* m_memoLog = nullptr;
};
