#include "link/Codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace Codec {

QByteArray toLocal(QStringView text)
{
    // Stateless: every call converts a complete text, nothing carries over.
    QStringEncoder encoder("CP932", QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QString fromLocal(QByteArrayView bytes)
{
    QStringDecoder decoder("CP932", QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace Codec
