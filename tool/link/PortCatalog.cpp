// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/PortCatalog.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

// Lists the serial ports and describes each for the user. PortCatalog::ports() is the one source:
// portNames() and find() call it anew each time, so without an injected list they follow adapters
// as they come and go. PortInfo builds its display text from whichever fields are filled.
// UsbSerialNumberOf() goes its own way through /sys for a single path, without the list.
QString PortInfo::usbIds() const
{
    if (!vendorId || !productId)
        return QString();
    // Four hex digits each, padded with zeros: 0x403 and 0x6001 give "0403:6001".
    return QStringLiteral("%1:%2")
        .arg(*vendorId, 4, 16, QLatin1Char('0'))
        .arg(*productId, 4, 16, QLatin1Char('0'));
}

QString PortInfo::label() const
{
    QStringList details;
    // The manufacturer is left out when the description already names it: "FTDI" is added to
    // "FT232R USB UART", but not to "FTDI cable".
    if (!manufacturer.isEmpty() && !description.contains(manufacturer, Qt::CaseInsensitive))
        details << manufacturer;
    if (!serialNumber.isEmpty())
        details << QStringLiteral("S/N ") + serialNumber;
    if (!usbIds().isEmpty())
        details << usbIds();
    QString text = path;
    if (!description.isEmpty())
        text += QStringLiteral(" \u2014 ") + description;
    if (!details.isEmpty())
        text += QStringLiteral(" (") + details.join(QStringLiteral(", ")) + QLatin1Char(')');
    return text;
}

QString UsbSerialNumberOf(const QString& path)
{
#ifdef Q_OS_LINUX
    // Resolves links, so a /dev/serial/by-id name leads to its ttyUSB node. A path that does not
    // exist gives an empty string and ends at the next check.
    const QString node = QFileInfo(path).canonicalFilePath();
    if (!node.startsWith(u"/dev/"))
        return QString();
    // /sys/class/tty/ttyUSB0/device leads up to the USB device, which holds "serial".
    const QString device =
        QFileInfo(QStringLiteral("/sys/class/tty/") + QFileInfo(node).fileName() + QStringLiteral("/device"))
            .canonicalFilePath();
    // No device (a pseudo-terminal): an empty QDir would be the current folder, and the walk up
    // from there could read any "serial" file.
    if (device.isEmpty())
        return QString();
    QDir dir(device);
    // Looks at the device folder and at most five parents. The first one with idVendor decides,
    // even without a serial number: going on could reach a hub and return the hub's number.
    for (int depth = 0; depth < 6 && dir.path() != u"/"; ++depth) {
        if (dir.exists(QStringLiteral("idVendor"))) {
            QFile serial(dir.filePath(QStringLiteral("serial")));
            return serial.open(QIODevice::ReadOnly) ? QString::fromLatin1(serial.readAll().trimmed())
                                                    : QString();
        }
        if (!dir.cdUp())
            break;
    }
#else
    Q_UNUSED(path);
#endif
    return QString();
}

QList<PortInfo> PortCatalog::ports() const
{
    // An injected list replaces the system's even when it is empty, and keeps its own order.
    if (m_injected)
        return *m_injected;
    QList<PortInfo> list;
#ifdef Q_OS_WIN
    for (int i = 1; i <= 99; ++i)
        list.append(PortInfo{QStringLiteral("COM%1").arg(i)});
#else
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortInfo p{info.systemLocation(), info.description(), info.manufacturer(), info.serialNumber()};
        // An id the system does not report stays unset rather than 0, which usbIds() relies on.
        if (info.hasVendorIdentifier())
            p.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            p.productId = info.productIdentifier();
        list.append(p);
    }
    QCollator collator;
    // Compares runs of digits as numbers: ttyUSB2 comes before ttyUSB10.
    collator.setNumericMode(true);
    std::sort(list.begin(), list.end(),
              [&](const PortInfo& a, const PortInfo& b) { return collator.compare(a.path, b.path) < 0; });
#endif
    return list;
}

QStringList PortCatalog::portNames() const
{
    QStringList names;
    for (const PortInfo& p : ports())
        names << p.path;
    return names;
}

std::optional<PortInfo> PortCatalog::find(const QString& path) const
{
    for (const PortInfo& p : ports()) {
        // Compares the text of the path only: a link to a listed port is not found.
        if (p.path == path)
            return p;
    }
    return std::nullopt;
}

void PortCatalog::setPortNames(const QStringList& names)
{
    QList<PortInfo> list;
    for (const QString& name : names)
        list.append(PortInfo{name});
    m_injected = list;
}

QString PortCatalog::defaultPortName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM3");
#else
    return QStringLiteral("/dev/ttyUSB0");
#endif
}
