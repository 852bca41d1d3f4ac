// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/Commands.h"

#include "link/Codec.h"

namespace {
// Builds the command texts for the receiver and takes its reply lines apart by byte position. The
// builders pad numbers through one helper and turn user text into CP932 bytes with
// Codec::toLocal(). The field functions answer a short or malformed line with an empty field,
// nothing or a default, and the key reply parser relies on that. No state is kept between calls.
QByteArray flag(const char* name, bool on)
{
    return QByteArray(name) + (on ? "1" : "0");
}

// The width is a minimum: 5 at width 2 gives "05", but 1000 at width 3 keeps its four digits. A
// negative value stays unpadded, since the zeros would land before its sign.
QByteArray number(int value, int width, int base = 10)
{
    QByteArray text = QByteArray::number(value, base).toUpper();
    if (value >= 0 && text.size() < width)
        text.prepend(QByteArray(width - text.size(), '0'));
    return text;
}
} // namespace

namespace Cmd {

QByteArray RFch(int channel)
{
    return "RFch:" + number(channel, 2);
}
QByteArray RFpid(const QString& pid)
{
    return "RFpid:" + Codec::toLocal(pid);
}
QByteArray RFack(bool on)
{
    return flag("RFack:", on);
}
QByteArray RFchk(bool on)
{
    return flag("RFchk:", on);
}
QByteArray RFdsp(bool on)
{
    return flag("RFdsp:", on);
}

// The parameter ends in an underscore because a plain "number" would hide the helper called in the
// body.
QByteArray PauseRecord(int number_, const QString& deviceId, int channel)
{
    return "Dev:" + number(number_, 3) + '=' + Codec::toLocal(deviceId) + ',' + number(channel, 2, 16) +
           ".00";
}

QByteArray ResumeRecord(int number_, const QString& deviceId, int channel)
{
    return "Dev:" + number(number_, 3) + '=' + Codec::toLocal(deviceId) + ',' + number(channel, 2, 16) +
           ",01";
}

QByteArray DeleteRecord(int number_)
{
    return "Dev:" + number(number_, 3) + "=FFFF-FFFF,FF,FF";
}
QByteArray Custom(const QString& code)
{
    return "CUSTOM:" + Codec::toLocal(code);
}
QByteArray Mkid(const QString& maker, const QString& id)
{
    return "MKID:" + Codec::toLocal(maker) + '-' + Codec::toLocal(id);
}

QByteArray KeyWrite(int key, QByteArrayView code, int dlm, int rep)
{
    return "KC:" + number(key, 2) + ",\"" + code.toByteArray() + "\",DLM:" + QByteArray::number(dlm) +
           ",REP:" + QByteArray::number(rep);
}

QByteArray KeyRead(int key)
{
    return "KC:" + number(key, 2) + ",?";
}

QByteArray Bps(int bitRate, const QString& parity, int stopBits, bool rts)
{
    return "Bps:" + QByteArray::number(bitRate) + ",P_" + Codec::toLocal(parity) + ",S" +
           QByteArray::number(stopBits) + (rts ? ",RTS_ON" : ",RTS_OFF");
}

QByteArray AckLno(int interval)
{
    return "AckLno:" + number(interval, 3);
}
QByteArray ErasePage(int count)
{
    return "ErasePage:" + number(count, 3);
}

} // namespace Cmd

namespace Field {

qsizetype find(QByteArrayView line, QByteArrayView marker)
{
    return line.indexOf(marker);
}

QByteArray mid(QByteArrayView line, qsizetype pos, qsizetype count)
{
    // Keeps sliced() within its precondition.
    if (pos < 0 || pos >= line.size() || count <= 0)
        return {};
    return line.sliced(pos, std::min(count, line.size() - pos)).toByteArray();
}

std::optional<QByteArray> after(QByteArrayView line, QByteArrayView marker, qsizetype count)
{
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    // A marker at the very end of the line gives an empty field, distinct from nothing for a
    // missing marker.
    return mid(line, at + marker.size(), count);
}

int toInt(QByteArrayView text, int defaultValue, int base)
{
    bool ok = false;
    // A number followed by other characters ("5x") or too large for int also gives the default.
    const int value = text.toByteArray().trimmed().toInt(&ok, base);
    return ok ? value : defaultValue;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<quint32> hex(QByteArrayView text)
{
    // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow.
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    quint32 value = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + quint32(digit);
    }
    return value;
}

} // namespace Field

KeyReply ParseKeyReply(QByteArrayView text)
{
    KeyReply reply;
    reply.key = Field::toInt(Field::mid(text, 3, 2), 0);
    const qsizetype dlm = text.indexOf(",DLM:");
    // The code starts after the opening quote (index 7) and ends before the closing quote.
    if (dlm < 0) {
        reply.code = Field::mid(text, 7, text.size() - 7);
        return reply;
    }
    reply.hasDlm = true;
    // An empty code puts the closing quote at 7 and the marker at 8. In KC:05,"AB",DLM:1,REP:0 the
    // marker is at 10, so 10 - 1 - 7 = 2 bytes are taken.
    if (dlm <= 8)
        reply.clears = true;
    else
        reply.code = Field::mid(text, 7, dlm - 1 - 7);
    const auto digit = [&](qsizetype pos, bool* found) {
        // Past the end of a cut-off line mid() gives an empty field, so the digit counts as 0 and
        // is flagged as not found.
        const QByteArray c = Field::mid(text, pos, 1);
        *found = c.size() == 1 && c[0] >= '0' && c[0] <= '9';
        return *found ? c[0] - '0' : 0;
    };
    reply.dlm = digit(dlm + 5, &reply.dlmDigit);
    reply.rep = digit(dlm + 11, &reply.repDigit);
    return reply;
}
