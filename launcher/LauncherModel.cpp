// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "LauncherModel.h"

#include "LauncherIni.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// Turns the launcher's settings into what the window shows and starts. The constructor fills the
// settings from an empty profile, LoadLauncherSettings replaces them from the file, and the
// getters derive their answers from that stored copy, checking files on disk at each call. Comment
// texts pass through readTextFile, which limits the size, and decodeText, which finds the
// encoding. launchRequest turns a program text and a parameter text into a request but starts
// nothing itself.
bool isFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

std::optional<QString> commentFrom(const QString& path)
{
    return isFile(path) ? LauncherModel::readTextFile(path) : std::nullopt;
}

// Relative paths are taken from the current folder. An absolute path also keeps a value that
// starts with "-" from being read as an option by the started program.
QString fromCurrentFolder(const QString& path)
{
    // An empty path stays empty; made absolute, it would name the current folder itself.
    if (path.isEmpty() || QFileInfo(path).isAbsolute())
        return path;
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(path));
}

} // namespace

const QString LauncherModel::ApplicationTitle = QStringLiteral("VORNEK Applicaton Install Menu");
const QString LauncherModel::DefaultGroupCaption = QStringLiteral(" Application ");

LauncherModel::LauncherModel(QString settingsPath, QString launcherFolder)
    : m_settingsPath(std::move(settingsPath)), m_launcherFolder(std::move(launcherFolder)),
      m_folderOpener(platformFolderOpener())
{
    // Gives the getters usable values before the file has been read.
    m_settings = LauncherSettingsFrom(LauncherIni(), m_launcherFolder);
}

void LauncherModel::LoadLauncherSettings()
{
    // The leading :: picks the free function; without it the name would find this member.
    m_settings = ::LoadLauncherSettings(m_settingsPath, m_launcherFolder);
}

QString LauncherModel::platformFolderOpener()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("explorer.exe");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("open");
#else
    return QStringLiteral("xdg-open");
#endif
}

QString LauncherModel::title() const
{
    return m_settings.apTitle.isEmpty() ? ApplicationTitle : m_settings.apTitle;
}

QString LauncherModel::groupCaption() const
{
    return m_settings.appName.isEmpty() ? DefaultGroupCaption : m_settings.appName;
}

QString LauncherModel::logoFile() const
{
    return isFile(m_settings.vnkLogo) ? m_settings.vnkLogo : QString();
}

QString LauncherModel::appImageFile() const
{
    return isFile(m_settings.appImg) ? m_settings.appImg : QString();
}

std::optional<QString> LauncherModel::appComment() const
{
    return commentFrom(m_settings.appCmt);
}

std::optional<QString> LauncherModel::missingSettingsNotice() const
{
    if (QFileInfo::exists(m_settingsPath))
        return std::nullopt;
    return QStringLiteral("Settings file not found:\n%1\nThis menu belongs on an installation medium, beside "
                          "its settings file, or is started with the medium's settings file: InstallLauncher "
                          "FILE.")
        .arg(m_settingsPath);
}

// The setting's text decides, not the file: a value that names a missing file still shows the
// group, with no comment text.
bool LauncherModel::usbGroupVisible() const
{
    return !m_settings.usbCmt.isEmpty();
}

std::optional<QString> LauncherModel::usbComment() const
{
    return usbGroupVisible() ? commentFrom(m_settings.usbCmt) : std::nullopt;
}

bool LauncherModel::docPanelVisible() const
{
    return !m_settings.docPath.isEmpty();
}

std::optional<QString> LauncherModel::docComment() const
{
    return docPanelVisible() ? commentFrom(m_settings.docCmt) : std::nullopt;
}

QStringList LauncherModel::logLines() const
{
    // Values are listed as they stand, so an empty setting shows its label alone.
    return {
        QStringLiteral("AppFile:") + m_settings.appFile, QStringLiteral("AppImg :") + m_settings.appImg,
        QStringLiteral("AppCmt :") + m_settings.appCmt,  QStringLiteral("USBDw10:") + m_settings.usbDw10,
        QStringLiteral("USBDw11:") + m_settings.usbDw11, QStringLiteral("USBCmt :") + m_settings.usbCmt,
        QStringLiteral("DocPath:") + m_settings.docPath,
    };
}

std::optional<QString> LauncherModel::usbInstaller(bool win10) const
{
    const QString& installer = win10 ? m_settings.usbDw10 : m_settings.usbDw11;
    return isFile(installer) ? std::optional(installer) : std::nullopt;
}

LaunchRequest LauncherModel::launchRequest(const QString& program, const QString& parameters) const
{
    LaunchRequest request;
    const bool folder = program.compare(QStringLiteral("explorer.exe"), Qt::CaseInsensitive) == 0;
    request.program = folder ? m_folderOpener : fromCurrentFolder(program);
    // With /media/cd as current folder, the folder "docs" becomes /media/cd/docs. Other parameter
    // text such as "a b" stays one argument, and an empty one adds none.
    if (!parameters.isEmpty())
        request.arguments << (folder ? fromCurrentFolder(parameters) : parameters);
    return request;
}

std::optional<QString> LauncherModel::readTextFile(const QString& path)
{
    // A comment is a few lines: a huge file (or a device) would stall the window and its memory.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    if (QFileInfo(path).size() > CommentFileCap)
        return tooLargeText(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads one byte past the cap, because a file can grow after its size was asked. Exactly
    // 1048576 bytes are still shown; one more gives the notice.
    const QByteArray data = file.read(CommentFileCap + 1);
    if (data.size() > CommentFileCap)
        return tooLargeText(path);
    return decodeText(data);
}

QString LauncherModel::tooLargeText(const QString& path)
{
    return QStringLiteral("(%1: larger than %2 KiB, not shown)")
        .arg(QFileInfo(path).fileName())
        .arg(CommentFileCap / 1024);
}

QString LauncherModel::decodeText(QByteArrayView data)
{
    QString text;
    if (const auto bom = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*bom, QStringConverter::Flag::Stateless);
        text = decoder.decode(data);
    } else {
        // Stateless makes a sequence cut off at the end count as an error too, so such text falls
        // through to CP932.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = utf8.decode(data);
        if (utf8.hasError()) {
            QStringDecoder cp932("CP932", QStringConverter::Flag::Stateless);
            text = cp932.decode(data);
        }
    }
    // A mark left in by the decoder would become an invisible first character of the text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Pairs go first: with the single "\r" replaced before them, "a\r\nb" would gain an empty
    // line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}
