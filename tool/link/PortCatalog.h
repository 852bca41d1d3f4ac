// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the system knows of one serial port. Only the path is sure to be there.
struct PortInfo
{
    QString path;         // "/dev/ttyUSB0" (or "COM3" on Windows)
    QString description{};  // "FT232R USB UART"
    QString manufacturer{}; // "FTDI"
    QString serialNumber{}; // the USB adapter's own serial number
    std::optional<quint16> vendorId{};
    std::optional<quint16> productId{};

    // "0403:6001", or empty when the port is not on USB.
    QString usbIds() const;
    // One line for a chooser: the path, then what tells the adapter apart from its neighbours.
    QString label() const;
    friend bool operator==(const PortInfo&, const PortInfo&) = default;
};

// The serial number of the USB adapter behind a port ("/dev/ttyUSB0" or a link to it), read from
// the system's device tree; empty for a port that is not on USB. Cheap: no listing of ports.
QString UsbSerialNumberOf(const QString& path);

// The serial ports the port search may try and the settings dialog offers. On Windows the fixed
// names COM1 to COM99; elsewhere the serial devices the system lists, in natural order, with
// their USB description. Tests inject their own list.
class PortCatalog
{
public:
    QList<PortInfo> ports() const;
    QStringList portNames() const;
    // The listed port of that path, if the system lists it.
    std::optional<PortInfo> find(const QString& path) const;

    void setPorts(QList<PortInfo> ports) { m_injected = std::move(ports); }
    void setPortNames(const QStringList& names);

    static QString defaultPortName();

private:
    std::optional<QList<PortInfo>> m_injected;
};
