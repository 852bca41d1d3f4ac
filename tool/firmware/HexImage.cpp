// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "firmware/HexImage.h"

#include "link/Commands.h"
#include "link/FileIo.h"

#include <algorithm>

namespace {

// Address halves are zero-padded to four upper-case hex digits and the page count to three decimal
// digits: a highest address of 0x1ABCD with 7 pages reads "LastAdrs[0x0001:ABCD] ErasePage:007".
QString lastAddressText(const HexAnalysis& a)
{
    return QStringLiteral("LastAdrs[0x%1:%2] ErasePage:%3")
        .arg(QString::number(a.upper, 16).toUpper().rightJustified(4, u'0'),
             QString::number(a.lower, 16).toUpper().rightJustified(4, u'0'))
        .arg(a.erasePageCount, 3, 10, QLatin1Char('0'));
}

// Works on its own copy of the analysis, so dataRecords keeps the count reached before the fault,
// while the address and page fields go back to fixed values. The caller's memory and written maps
// are filled only after the last check, so a refused image carries neither.
HexAnalysis refuse(HexAnalysis a, int line, const QString& fault)
{
    a.valid = false;
    a.faultLine = line;
    a.fault = fault;
    a.erasePageCount = 1;
    a.upper = a.lower = 0;
    a.lastAddress = 0;
    a.statusText = QStringLiteral("Invalid HEX line %1: %2").arg(line).arg(fault);
    return a;
}

// One record's fields once its text has been found well formed.
struct Record
{
    int count = 0;
    quint32 offset = 0;
    int type = 0;
    QByteArray data;
};

// Empty fault text: the record is well formed.
QString parseRecord(QByteArrayView line, Record* r)
{
    // front() needs a non-empty line; AnalyseHexData skips blank ones before calling.
    if (line.front() != ':')
        return QStringLiteral("no record mark");
    const QByteArrayView body = line.sliced(1);
    for (const char c : body) {
        if (Field::hexDigit(c) < 0)
            return QStringLiteral("not a hex digit");
    }
    // Ten digits are the five bytes every record has: count, two offset bytes, type and checksum.
    // Passing this check makes the fixed indexes 0 to 3 below valid.
    if (body.size() < 10)
        return QStringLiteral("record too short");
    if (body.size() % 2 != 0)
        return QStringLiteral("odd number of digits");
    QByteArray raw(body.size() / 2, Qt::Uninitialized);
    // Eight bits wide on purpose: the sum wraps modulo 256, and the record's own checksum byte is
    // included, so a sound record ends at 0.
    quint8 sum = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        raw[i] = char(Field::hexDigit(body[2 * i]) * 16 + Field::hexDigit(body[2 * i + 1]));
        sum += quint8(raw[i]);
    }
    r->count = quint8(raw[0]);
    // The count covers the data bytes only. ":0300300002337A1E" holds 8 bytes, which is 3 + 5, and
    // they add up to 0x100, so sum is 0.
    if (raw.size() != r->count + 5)
        return QStringLiteral("byte count");
    if (sum != 0)
        return QStringLiteral("checksum");
    r->offset = (quint32(quint8(raw[1])) << 8) | quint8(raw[2]);
    r->type = quint8(raw[3]);
    r->data = raw.mid(4, r->count);
    if (r->type > 5)
        return QStringLiteral("record type ") +
               QString::number(r->type, 16).toUpper().rightJustified(2, u'0');
    // The length each kind of record needs; an empty data record would also read as the end.
    static constexpr int lengths[6] = {-1, 0, 2, 4, 2, 4};
    // The range check on the type must come first, as the type indexes the table. The -1 for type
    // 0 is never compared, because data records only need a count above zero.
    if (r->type == 0 ? r->count == 0 : r->count != lengths[r->type])
        return QStringLiteral("byte count");
    return QString();
}

// A UTF-8 byte order mark that some editors put first: no part of the image.
QByteArrayView withoutBom(QByteArrayView data)
{
    return data.startsWith("\xEF\xBB\xBF") ? data.sliced(3) : data;
}

// The next line from pos on, without its line end and blanks at its end; pos moves past it.
QByteArrayView nextLine(QByteArrayView data, qsizetype* pos)
{
    // CR, LF and CR LF each end one line. For "AB\r\nCD" the first call leaves pos at 4; the
    // second returns "CD" and leaves pos at 7, one past the size of 6, so callers must test pos
    // against the size before calling again.
    qsizetype end = *pos;
    while (end < data.size() && data[end] != '\r' && data[end] != '\n')
        ++end;
    QByteArrayView line = data.sliced(*pos, end - *pos);
    *pos = end + 1;
    if (end < data.size() && data[end] == '\r' && *pos < data.size() && data[*pos] == '\n')
        ++*pos;
    while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t'))
        line.chop(1);
    return line;
}

QString hexAddress(quint32 address)
{
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(4, u'0');
}

} // namespace

// Replays the records into a model of the flash and stops at the first fault, so a valid result
// means every record up to the end record was checked.
HexAnalysis AnalyseHexData(QByteArrayView image)
{
    const QByteArrayView data = withoutBom(image);
    HexAnalysis a;
    quint32 base = 0;     // from the latest type 02 or 04 record
    bool segment = false; // that record was a type 02
    quint32 highest = 0;
    QByteArray memory(HexFlashSize, char(0xFF));
    QList<int> writer(HexFlashSize, 0); // the line that wrote each byte, 0: none
    int lineNo = 0;
    qsizetype pos = 0;
    bool ended = false;
    while (pos < data.size() && !ended) {
        const QByteArrayView line = nextLine(data, &pos);
        ++lineNo;
        if (line.isEmpty())
            continue;
        Record r;
        const QString fault = parseRecord(line, &r);
        if (!fault.isEmpty())
            return refuse(a, lineNo, fault);
        switch (r.type) {
        case 0: {
            // Within a segment the address wraps at 64 KiB, and loaders differ on that.
            if (segment && r.offset + r.count > 0x10000)
                return refuse(a, lineNo, QStringLiteral("crosses a 64 KiB boundary of its segment"));
            // 64-bit sums keep a high address from wrapping into the flash: base 0xFFFF0000,
            // offset 0xFFF8 and 16 bytes end at 0x100000007, which 32 bits would turn into 7.
            const quint64 first = quint64(base) + r.offset;
            const quint64 last = first + r.count - 1;
            if (last >= HexFlashSize)
                return refuse(a, lineNo, QStringLiteral("outside the 128 KiB flash"));
            for (int i = 0; i < r.count; ++i) {
                const quint32 at = quint32(first + i);
                const char value = r.data[i];
                // Writing a byte again with the same value is accepted. The writer list decides
                // whether it was written, since 0xFF in memory may be either blank or real data.
                if (writer[at] != 0 && memory[at] != value)
                    return refuse(a, lineNo,
                                  QStringLiteral("rewrites %1 with other bytes than line %2")
                                      .arg(hexAddress(at))
                                      .arg(writer[at]));
                // The first writer is kept, so a later conflict names the line that originally set
                // the byte.
                if (writer[at] == 0)
                    writer[at] = lineNo;
                memory[at] = value;
            }
            highest = std::max(highest, quint32(last));
            ++a.dataRecords;
            break;
        }
        case 1:
            ended = true;
            break;
        case 2:
            // A type 02 value counts 16-byte paragraphs: 0x1000 gives base 0x10000. Type 04
            // reaches the same base with 0x0001.
            base = ((quint32(quint8(r.data[0])) << 8) | quint8(r.data[1])) << 4;
            segment = true;
            break;
        case 4:
            base = ((quint32(quint8(r.data[0])) << 8) | quint8(r.data[1])) << 16;
            segment = false;
            break;
        default: // 03, 05: start addresses, nothing the flash holds
            break;
        }
    }
    // The fault is placed on the line after the last one read, where the end record was expected.
    if (!ended)
        return refuse(a, lineNo + 1, QStringLiteral("no end-of-file record"));
    if (a.dataRecords == 0)
        return refuse(a, lineNo, QStringLiteral("no data record"));
    a.valid = true;
    a.lastAddress = highest;
    a.upper = quint16(highest >> 16);
    a.lower = quint16(highest & 0xFFFF);
    // Pages are counted from address 0 up to the highest byte, gaps included.
    a.erasePageCount = int(highest / HexPageSize) + 1;
    a.statusText = lastAddressText(a);
    a.memory = memory;
    a.written.resize(HexFlashSize);
    for (quint32 i = 0; i < HexFlashSize; ++i)
        a.written[i] = writer[i] != 0;
    return a;
}

HexAnalysis AnalyseHexImage(const QString& path)
{
    return AnalyseHexImage(path, nullptr);
}

HexAnalysis AnalyseHexImage(const QString& path, QByteArray* bytes)
{
    QByteArray data;
    // Capped and regular files only: /dev/zero or a FIFO must not hang the tool.
    const FileIo::ReadResult read = path.isEmpty()
                                        ? FileIo::ReadResult{FileIo::ReadStatus::Missing, QString()}
                                        : FileIo::readAll(path, &data, FileIo::ImageFileCap);
    // An empty path ends here too, without a file being opened.
    if (read.status != FileIo::ReadStatus::Loaded) {
        HexAnalysis a;
        a.readable = false;
        a.statusText = QStringLiteral("Can't open ... ") + path;
        if (read.status == FileIo::ReadStatus::NotRegular || read.status == FileIo::ReadStatus::TooLarge)
            a.statusText += QStringLiteral(" (") + read.errorString + QLatin1Char(')');
        return a;
    }
    // Handed over before the analysis, so the caller gets the bytes even of an image that is then
    // refused.
    if (bytes)
        *bytes = data;
    return AnalyseHexData(data);
}

QList<HexSendLine> HexSendPlan(QByteArrayView image)
{
    const QByteArrayView data = withoutBom(image);
    const qsizetype skipped = image.size() - data.size();
    QList<HexSendLine> lines;
    QByteArray upperText;
    qsizetype pos = 0;
    while (pos < data.size()) {
        HexSendLine line;
        line.text = nextLine(data, &pos).toByteArray();
        // The offset counts bytes of the original image, so the skipped mark is added back; min()
        // trims the step past the end after a last line without a line end.
        line.endOffset = std::min(pos, data.size()) + skipped;

        // A zero byte count marks the end record. In an image that passed AnalyseHexData no other
        // record has one, as empty data records are refused there.
        if (line.text.contains(":00")) {
            line.kind = HexSendLine::EndOfFile;
        } else if (line.text.contains(":02000004")) {
            // Characters 9 to 12 hold the upper address half: ":020000040001F9" gives "0x0001".
            line.kind = HexSendLine::ExtendedLinearAddress;
            upperText = "0x" + line.text.mid(9, 4);
        } else if (line.text.size() > 8 && line.text.at(8) == '0') {
            // Character 8 is the low digit of the record type. After the record above, a line
            // starting ":10ABC000" shows "0x0001:ABC0"; before any type 04 record the part ahead
            // of the colon is empty.
            line.kind = HexSendLine::Data;
            line.addressText = upperText + ':' + line.text.mid(3, 4);
        }
        const bool last = line.kind == HexSendLine::EndOfFile;
        lines.append(std::move(line));
        if (last)
            break;
    }
    return lines;
}
