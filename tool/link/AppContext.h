// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/DeviceModel.h"
#include "link/ExchangeGuard.h"
#include "link/RS232C.h"
#include "link/Timing.h"

#include <QObject>
#include <QString>

// The state the windows and procedures share: link settings, the two remembered files and the
// flags every part of the tool reads. The application owns one and hands it to each window, so
// every test starts from a clean one. The link's own state (open, failed, reporting) is the
// link's (SerialLink::state()); what a download knows is the download's.
class AppContext : public QObject
{
    Q_OBJECT
public:
    explicit AppContext(QObject* parent = nullptr);

    RS232C CommSettings;
    QString DataFile;
    QString Hex_File;

    Extended ExtendedMode = Extended::Off;
    Model DeviceModel = Model::None;
    int ErasePageCount = 0;
    int AckInterval = 15;
    // A table write reads the keys back and compares them (settings file [OPTION] VerifyWrite).
    bool VerifyWrite = true;

    // Protocol time-outs; tests shorten them.
    Timing timing;

    // The one exchange with the receiver that may run at a time, and the only way to talk to it.
    ExchangeGuard exchange;

    // Folder of the settings file, autosave table, registry files, Dat/ and Hex/.
    QString baseDir;
    // Base name of those files ("kserlnk-tool" gives kserlnk-tool.ini and kserlnk-tool.Csv).
    QString programName = QStringLiteral("kserlnk-tool");

    // A settings file chosen explicitly (the command line's --settings); else the one in baseDir.
    QString settingsFile;
    // Why the settings file could not be read whole (too large, unreadable, not a file); while it
    // is set the file is never written, so nothing in it is lost.
    QString settingsRefusal;
    // The process is ending on a signal (a logout): failures go to stderr, since no one is left
    // to answer a message box.
    bool unattended = false;

    QString settingsPath() const;
    QString autosavePath() const;

signals:
    // Text for a panel of the main window's status bar.
    void statusText(int panel, const QString& text);
    // A line for the main window's monitor.
    void monitorLine(const QString& text);
    // A modal warning (caption "Warning") that the user must acknowledge.
    void warning(const QString& text);
};
