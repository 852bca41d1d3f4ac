// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// A small tmpfs that tests fill to the brim, so that a save meets a real full file system.
// Mounting needs root; without it the tests that need one are skipped with REQUIRE_FULL_DISK.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

struct FullDisk
{
    explicit FullDisk(qint64 bytes = 64 * 1024)
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), dir.path()});
        mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit &&
                  mount.exitCode() == 0;
        if (!mounted)
            reason = QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
    }
    ~FullDisk()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir.path()});
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Takes every free byte; the files already there stay as they are.
    void fill()
    {
        QFile filler(path(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
        const QByteArray chunk(4096, 'f');
        while (filler.write(chunk) == chunk.size()) {
        }
        while (filler.write("f", 1) == 1) {
        }
    }
    void release() { QFile::remove(path(QStringLiteral("filler"))); }
    // Gives back some room: a save then gets part of its bytes written before the disk is full.
    void leave(qint64 bytes)
    {
        QFile filler(path(QStringLiteral("filler")));
        filler.resize(std::max<qint64>(0, filler.size() - bytes));
    }
    // Every name in the folder but the filler, sorted.
    QStringList names() const
    {
        QStringList all = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        all.removeAll(QStringLiteral("filler"));
        return all;
    }

    QTemporaryDir dir;
    bool mounted = false;
    QString reason;
};

#define REQUIRE_FULL_DISK(disk)                                                                              \
    do {                                                                                                     \
        if (!(disk).mounted)                                                                                 \
            QSKIP(qPrintable(QStringLiteral("full-disk case not run: a small tmpfs cannot be mounted "       \
                                            "here (needs root): ") +                                         \
                             (disk).reason));                                                                \
    } while (false)
