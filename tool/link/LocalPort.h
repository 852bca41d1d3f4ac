// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/LinkTransport.h"

#include <QSerialPort>

// Puts a QSerialPort behind the LinkTransport interface. Whether the port is open is asked of
// QSerialPort each time, so no flag of its own can fall out of step.
class QSocketNotifier;

// A serial port of this machine (a device file, a pseudo-terminal), through QSerialPort.
class LocalPort : public LinkTransport
{
    Q_OBJECT
public:
    explicit LocalPort(QObject* parent = nullptr);
    ~LocalPort() override;

    bool open(const QString& name, const LineSettings& line) override;
    void close() override;
    bool retune(const LineSettings& line) override;
    bool isOpen() const override { return m_port->isOpen(); }
    // A closed port gives 0 here and the device is not touched; a caller that must tell this from
    // "nothing waiting" asks isOpen().
    qint64 read(char* data, qint64 max) override { return m_port->isOpen() ? m_port->read(data, max) : 0; }
    qint64 writeSome(const char* data, qint64 size) override;
    void watchWritable(bool on) override;
    bool drain(int ms) override;
    bool waitForReadyRead(int ms) override;
    QString usbSerialNumber() const override { return m_usbSerial; }

private:
    void onError(QSerialPort::SerialPortError error);

    QSerialPort* m_port;
    QSocketNotifier* m_writeNotifier = nullptr;
    QString m_usbSerial;
};
