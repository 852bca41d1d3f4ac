// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/PortReturnWatcher.h"

#include <QFileInfo>
#include <QSocketNotifier>

#ifdef KSERLNK_HAVE_UDEV
#include <libudev.h>
#endif

// Waits for a lost serial port to reappear and emits portMayBeBack() with the path to try. watch()
// starts two sources, a file system watcher on the port's folder and, where built in, a udev
// monitor; readUdev() turns a udev message into a DeviceEvent, and ReturnedPortPath() decides
// whether it fits the lost port. The signal does not end the watch: it can come more than once
// until stop() is called.
std::optional<QString> ReturnedPortPath(const PortIdentity& lost, const DeviceEvent& event)
{
    if (event.action != u"add" || event.devnode.isEmpty())
        return std::nullopt;
    // The serial number goes first because an adapter may return under another name: lost as
    // /dev/ttyUSB0 and added as /dev/ttyUSB1, it yields /dev/ttyUSB1.
    if (!lost.serialNumber.isEmpty() && event.serialNumber == lost.serialNumber)
        return event.devnode.isEmpty() ? std::nullopt : std::optional<QString>(event.devnode);
    // Gives back the path as it was first named, so a port opened through a link keeps the link's
    // name.
    if (event.devnode == lost.path || event.devlinks.contains(lost.path))
        return lost.path;
    return std::nullopt;
}

// Numbers under /dev/pts are handed out again to unrelated terminals, so the same path later need
// not be the same port. Only the spelling is checked: a link elsewhere that points there passes.
bool PortMayReturn(const QString& path)
{
    return !path.isEmpty() && !path.startsWith(QLatin1String("/dev/pts/"));
}

struct PortReturnWatcher::Udev
{
#ifdef KSERLNK_HAVE_UDEV
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    ~Udev()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
#endif
};

PortReturnWatcher::PortReturnWatcher(QObject* parent) : QObject(parent)
{
    connect(&m_folder, &QFileSystemWatcher::directoryChanged, this, &PortReturnWatcher::folderChanged);
    connect(&m_folder, &QFileSystemWatcher::fileChanged, this, &PortReturnWatcher::folderChanged);
}

PortReturnWatcher::~PortReturnWatcher() = default;

// True only between watch() and stop(), and only if the monitor could be set up.
bool PortReturnWatcher::hasDeviceEvents() const
{
    return m_udevNotifier != nullptr;
}

void PortReturnWatcher::watch(const PortIdentity& lost)
{
    // Drops the folder and monitor of an earlier watch, so that calling watch() again does not
    // pile them up.
    stop();
    m_lost = lost;
    m_watching = true;
    // The folder of the path (and of a symlink's target) tells of pseudo-terminals and links.
    const QFileInfo info(lost.path);
    m_folder.addPath(info.absolutePath());
#ifdef KSERLNK_HAVE_UDEV
    {
        m_udev = std::make_unique<Udev>();
        m_udev->context = udev_new();
        // Each step needs the one before. If one fails there is no notifier, and the folder watch
        // alone remains.
        if (m_udev->context)
            m_udev->monitor = udev_monitor_new_from_netlink(m_udev->context, "udev");
        if (m_udev->monitor && udev_monitor_filter_add_match_subsystem_devtype(m_udev->monitor, "tty", nullptr) >= 0 &&
            udev_monitor_enable_receiving(m_udev->monitor) >= 0) {
            m_udevNotifier = new QSocketNotifier(udev_monitor_get_fd(m_udev->monitor), QSocketNotifier::Read, this);
            connect(m_udevNotifier, &QSocketNotifier::activated, this, &PortReturnWatcher::readUdev);
        }
    }
#endif
}

void PortReturnWatcher::stop()
{
    m_watching = false;
    // removePaths() warns when given an empty list.
    if (!m_folder.directories().isEmpty())
        m_folder.removePaths(m_folder.directories());
    if (!m_folder.files().isEmpty())
        m_folder.removePaths(m_folder.files());
    // A monitor only while waiting: no socket filling up with other devices' events meanwhile.
    // The notifier may be the one whose signal runs now: let go of it later, but at once of its socket.
    if (m_udevNotifier) {
        m_udevNotifier->setEnabled(false);
        m_udevNotifier->deleteLater();
        m_udevNotifier = nullptr;
    }
    // Comes after the notifier is disabled, since this closes the socket it was listening on.
    m_udev.reset();
}

void PortReturnWatcher::deviceEvent(const DeviceEvent& event)
{
    if (!m_watching)
        return;
    if (const auto path = ReturnedPortPath(m_lost, event))
        emit portMayBeBack(*path);
}

void PortReturnWatcher::folderChanged()
{
    // Any change in the folder lands here, a removal or another device included, so the path
    // itself must exist.
    if (m_watching && QFileInfo::exists(m_lost.path))
        emit portMayBeBack(m_lost.path);
}

void PortReturnWatcher::readUdev()
{
#ifdef KSERLNK_HAVE_UDEV
    // One event per wake-up; the notifier fires again while more are queued.
    udev_device* device = udev_monitor_receive_device(m_udev->monitor);
    if (!device)
        return;
    DeviceEvent event;
    // A property the device lacks comes as null and becomes an empty string, which
    // ReturnedPortPath() does not match as a serial number.
    auto text = [](const char* s) { return s ? QString::fromLocal8Bit(s) : QString(); };
    event.action = text(udev_device_get_action(device));
    event.devnode = text(udev_device_get_devnode(device));
    event.serialNumber = text(udev_device_get_property_value(device, "ID_SERIAL_SHORT"));
    for (udev_list_entry* e = udev_device_get_devlinks_list_entry(device); e; e = udev_list_entry_get_next(e))
        event.devlinks << text(udev_list_entry_get_name(e));
    // The event holds copies of all texts, so the device can go first. A receiver of the signal
    // may call stop(), and nothing of the monitor is used after that.
    udev_device_unref(device);
    deviceEvent(event);
#endif
}
