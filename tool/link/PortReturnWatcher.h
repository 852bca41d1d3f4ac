// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSocketNotifier;

// A device the system has just added, as udev describes it.
struct DeviceEvent
{
    QString action;       // "add", "remove", "change", ...
    QString devnode;      // "/dev/ttyUSB1"
    QStringList devlinks; // "/dev/serial/by-id/usb-FTDI_..."
    QString serialNumber; // the USB adapter's serial number, if any
};

// The port a link was on before its device went away: its path and, for a USB adapter, the
// adapter's serial number (which finds it again under another name).
struct PortIdentity
{
    QString path;
    QString serialNumber;
};

// The path under which the lost port is back, if this event brings it back: the same adapter
// (same serial number) under any name, or any device under the same path.
std::optional<QString> ReturnedPortPath(const PortIdentity& lost, const DeviceEvent& event);
// False for a pseudo-terminal's own name (/dev/pts/N): the number goes to the next program that
// asks for a terminal, so a new /dev/pts/N is never the line that went away and must not be
// opened or sent "Ver". A symbolic link to one (a simulator's --link) may come back.
bool PortMayReturn(const QString& path);

// Waits, without polling, for a lost port to come back: udev's device events (real adapters,
// matched by serial number) and the port's folder (pseudo-terminals and symlinks, which udev does
// not announce). Reports each chance; the owner tries to open it and stops the watch once open.
class PortReturnWatcher : public QObject
{
    Q_OBJECT
public:
    explicit PortReturnWatcher(QObject* parent = nullptr);
    ~PortReturnWatcher() override;

    void watch(const PortIdentity& lost);
    void stop();
    bool watching() const { return m_watching; }
    // udev's events reach this watcher (false in a container without udev, for example).
    bool hasDeviceEvents() const;

    // Feeds one device event as udev would (the udev reader calls it; so can tests).
    void deviceEvent(const DeviceEvent& event);

signals:
    // The lost port may be back at path: try to open it.
    void portMayBeBack(const QString& path);

private:
    void folderChanged();
    void readUdev();

    PortIdentity m_lost;
    bool m_watching = false;
    QFileSystemWatcher m_folder;
    struct Udev;
    std::unique_ptr<Udev> m_udev;
    QSocketNotifier* m_udevNotifier = nullptr;
};
