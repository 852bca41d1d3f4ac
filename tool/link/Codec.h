#pragma once

#include <QByteArray>
#include <QString>

// All receiver traffic and every file of the tool is CP932 text; widgets hold QString.
// These two functions are the only crossing between the two.
namespace Codec {
QByteArray toLocal(QStringView text);
QString fromLocal(QByteArrayView bytes);
} // namespace Codec
