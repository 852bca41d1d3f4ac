#include "link/PortCatalog.h"

#include <QCollator>
#include <QSerialPortInfo>

QStringList PortCatalog::portNames() const
{
    if (m_injected)
        return *m_injected;
    QStringList names;
#ifdef Q_OS_WIN
    for (int i = 1; i <= 99; ++i)
        names << QStringLiteral("COM%1").arg(i);
#else
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), collator);
#endif
    return names;
}

QString PortCatalog::defaultPortName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM3");
#else
    return QStringLiteral("/dev/ttyUSB0");
#endif
}
