#pragma once

#include <QStringList>

#include <optional>

// The serial ports the port search may try. On Windows the fixed names COM1 to COM99; elsewhere
// the serial devices the system lists, in natural order. Tests inject their own list.
class PortCatalog
{
public:
    QStringList portNames() const;
    void setPortNames(QStringList names) { m_injected = std::move(names); }

    static QString defaultPortName();

private:
    std::optional<QStringList> m_injected;
};
