// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "LauncherSettings.h"

#include <QStringList>

#include <optional>

// A program to start: the program itself and its arguments, handed to the system as they are,
// never through a shell.
struct LaunchRequest
{
    QString program;
    QStringList arguments;

    friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// What the launcher window shows and starts, decided from its settings without any widget.
class LauncherModel
{
public:
    static const QString ApplicationTitle;
    static const QString DefaultGroupCaption;

    LauncherModel(QString settingsPath, QString launcherFolder);

    // Reads the settings file again (each time the window is shown).
    void LoadLauncherSettings();
    const LauncherSettings& settings() const { return m_settings; }

    // Program that stands for "explorer.exe": the platform's folder opener unless set.
    void setFolderOpener(const QString& program) { m_folderOpener = program; }
    QString folderOpener() const { return m_folderOpener; }
    static QString platformFolderOpener();

    QString title() const;
    QString groupCaption() const;
    // Picture files to show: the value when it names an existing file, else empty.
    QString logoFile() const;
    QString appImageFile() const;
    // Comment texts; nothing when the box is left as it is.
    std::optional<QString> appComment() const;
    // Without its settings file the launcher is no medium's menu (started where no medium is):
    // the text that says which file it looked for; nothing when the file is there.
    std::optional<QString> missingSettingsNotice() const;
    bool usbGroupVisible() const;
    std::optional<QString> usbComment() const;
    bool docPanelVisible() const;
    std::optional<QString> docComment() const;

    // The seven settings lines of the log.
    QStringList logLines() const;

    // The driver installer for the user's choice when that file exists, else nothing.
    std::optional<QString> usbInstaller(bool win10) const;

    // The program a program-or-document text and a parameter text start. A relative path is
    // taken from the current folder, never searched for on PATH. "explorer.exe" is the folder
    // opener and its parameter text the folder, as one argument; any other parameter text is
    // one argument as it is.
    LaunchRequest launchRequest(const QString& program, const QString& parameters) const;

    // A comment file's text: with a byte order mark in its encoding, else UTF-8 when it is valid
    // UTF-8, else CP932. Line breaks become "\n". Nothing when the file cannot be read or is not
    // a regular file; a file above CommentFileCap gives one line that says so, unread.
    static constexpr qint64 CommentFileCap = 1024 * 1024;
    static std::optional<QString> readTextFile(const QString& path);
    static QString tooLargeText(const QString& path);
    static QString decodeText(QByteArrayView data);

private:
    QString m_settingsPath;
    QString m_launcherFolder;
    QString m_folderOpener;
    LauncherSettings m_settings;
};
