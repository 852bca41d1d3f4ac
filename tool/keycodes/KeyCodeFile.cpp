// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodeFile.h"

#include "link/Codec.h"

#include <QStringDecoder>
#include <QStringList>

#include <variant>

namespace KeyCodeFile {

namespace {

// What one key line gives, or why it is refused.
struct KeyLine
{
    // 0 is only a placeholder: both readers return a KeyLine only after keyNumber has accepted a
    // number.
    int key = 0;
    KeyRow row;
};
using LineResult = std::variant<KeyLine, QString>;

bool startsWithCi(QStringView text, QStringView prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

// "nn" of "KC:nn": two digits, 01 to 70.
std::optional<int> keyNumber(QStringView digits)
{
    // The size test comes first so that at() stays in range when a short line gave fewer than two
    // characters. isDigit also accepts digits of other scripts, such as full-width ones; the
    // comparison with '9' shuts those out, since the arithmetic below works on ASCII only.
    if (digits.size() != 2 || !digits.at(0).isDigit() || !digits.at(1).isDigit() ||
        digits.at(0).unicode() > '9' || digits.at(1).unicode() > '9')
        return std::nullopt;
    // "07" gives 0 * 10 + 7 = 7. "00" and "71" to "99" pass the digit test too, so the range is
    // left to KeyTable::isKey.
    const int key = (digits.at(0).unicode() - '0') * 10 + (digits.at(1).unicode() - '0');
    return KeyTable::isKey(key) ? std::optional<int>(key) : std::nullopt;
}

// Text from the file as a refusal shows it: cut after 24 characters, so that a long line doesn't
// fill the whole message.
QString quoted(QStringView text)
{
    constexpr qsizetype shown = 24;
    return QLatin1Char('"') +
           (text.size() > shown ? text.left(shown).toString() + QStringLiteral("...") : text.toString()) +
           QLatin1Char('"');
}

// The DLM:, REP: and CMT: fields after the code, each at most once.
class Fields
{
public:
    // The defaults go in before any field is read, so a line without DLM: or REP: still gets the
    // first delimiter and the first repeat mark. The row is held by reference and must outlive
    // this object.
    explicit Fields(KeyRow& row) : m_row(row)
    {
        m_row.delimiter = DelimiterNames[0].toString();
        m_row.repeat = RepeatMarks[0].toString();
    }

    // One field "DLM:d" or "REP:r" (any case); false with the reason when it is neither.
    std::optional<QString> take(QStringView field)
    {
        // Both markers are four characters long, so one cut serves either. For a field of another
        // kind the value is simply not used.
        const QStringView value = field.mid(4);
        if (startsWithCi(field, u"DLM:"))
            return digit(value, u"DLM:", int(DelimiterNames.size()) - 1, m_dlm,
                         [&](int d) { m_row.delimiter = DelimiterNames[d].toString(); });
        if (startsWithCi(field, u"REP:"))
            return digit(value, u"REP:", 1, m_rep, [&](int r) { m_row.repeat = RepeatMarks[r].toString(); });
        return QStringLiteral("unexpected field %1 (DLM:, REP: or CMT: expected)").arg(quoted(field));
    }
    // The text is stored untrimmed, blanks and commas included.
    std::optional<QString> comment(const QString& text)
    {
        if (m_cmt)
            return QStringLiteral("CMT: twice");
        m_cmt = true;
        m_row.comment = text;
        return std::nullopt;
    }

private:
    // Shared reader for the one-digit fields; set receives the number only once it has passed. The
    // upper limit is compared as a single character, so max must not exceed 9.
    template <typename Set>
    std::optional<QString> digit(QStringView value, QStringView marker, int max, bool& seen, Set set)
    {
        // Tested before the value, so a repeated field is refused even when both say the same.
        if (seen)
            return QStringLiteral("%1 twice").arg(marker);
        seen = true;
        // Blanks around the digit are accepted: "DLM: 2" reads as 2.
        const QStringView v = value.trimmed();
        if (v.size() != 1 || v.at(0).unicode() < '0' || v.at(0).unicode() > char16_t('0' + max))
            return QStringLiteral("%1%2 is not 0 to %3").arg(marker, value.toString()).arg(max);
        set(v.at(0).unicode() - '0');
        return std::nullopt;
    }

    KeyRow& m_row;
    bool m_dlm = false;
    bool m_rep = false;
    bool m_cmt = false;
};

// The tool's own form: KC:nn,"<code>",DLM:d,REP:r,CMT:<comment>.
LineResult toolForm(QStringView line)
{
    // keyLine comes here only when a comma and a quote stand at positions 5 and 6, so the line has
    // at least 7 characters and the code's start at 7 is never past its end.
    KeyLine out;
    const auto key = keyNumber(line.mid(3, 2));
    if (!key)
        return QStringLiteral("key number %1 is not 01 to 70").arg(quoted(line.mid(3, 2)));
    out.key = *key;
    constexpr qsizetype codeStart = 7;
    // A code never holds `",DLM:`: the receiver and the reply reader cut it there as well.
    qsizetype end = line.indexOf(u"\",DLM:", codeStart);
    // The other spellings are tried only after the exact one failed. A code that itself holds the
    // marker in lower case is therefore not cut there as long as the real, upper case marker
    // follows it.
    if (end < 0)
        end = line.indexOf(u"\",DLM:", codeStart, Qt::CaseInsensitive);
    if (end < 0) {
        // No delimiter field after the code: it ends at the first quote that the line's end or
        // another field follows.
        for (qsizetype q = line.indexOf(u'"', codeStart); q >= 0; q = line.indexOf(u'"', q + 1)) {
            // In KC:05,"a"b",REP:1 the quote at 8 is followed by b and is passed over; the one at
            // 10 is followed by ,REP: and ends the code, which is a"b.
            const QStringView after = line.mid(q + 1);
            if (after.trimmed().isEmpty() || startsWithCi(after, u",REP:") || startsWithCi(after, u",CMT:")) {
                end = q;
                break;
            }
        }
    }
    if (end < 0)
        return QStringLiteral("no closing quote after the code");
    // The code is taken as it stands: a doubled quote stays doubled, unlike in splitFields. With
    // the closing quote at 7 the length is 0, which is a key without a code.
    out.row.code = line.sliced(codeStart, end - codeStart).toString();
    Fields fields(out.row);
    QStringView rest = line.mid(end + 1);
    while (!rest.trimmed().isEmpty()) {
        // Each pass has to begin at a comma. Blanks alone after the last field end the loop, but a
        // lone trailing comma leaves an empty field, which take refuses.
        if (!rest.startsWith(u','))
            return QStringLiteral("unexpected text %1 after the code").arg(quoted(rest));
        rest = rest.mid(1);
        // Tested before the cut at the next comma, because a comment runs to the end of the line:
        // CMT:a,b is the one comment "a,b".
        if (startsWithCi(rest, u"CMT:")) {
            if (auto reason = fields.comment(rest.mid(4).toString()))
                return *reason;
            break;
        }
        const qsizetype comma = rest.indexOf(u',');
        if (auto reason = fields.take(comma < 0 ? rest : rest.left(comma)))
            return *reason;
        // The comma stays at the head of the rest, where the next pass expects it.
        rest = comma < 0 ? QStringView() : rest.mid(comma);
    }
    return out;
}

// Fields of a line split at sep, with spreadsheet quoting ("a;b", "say ""hi""").
std::variant<QStringList, QString> splitFields(QStringView line, QChar sep)
{
    QStringList fields;
    qsizetype pos = 0;
    while (true) {
        QString field;
        // Quoting counts only when the quote is the cell's first character; a quote further inside
        // an unquoted cell is ordinary text.
        if (pos < line.size() && line.at(pos) == u'"') {
            ++pos;
            while (true) {
                if (pos >= line.size())
                    return QStringLiteral("a quoted field without its closing quote");
                if (line.at(pos) == u'"') {
                    // A doubled quote stands for one and doesn't close the cell: "a""b" gives a"b.
                    // The size test keeps the look-ahead inside the line.
                    if (pos + 1 < line.size() && line.at(pos + 1) == u'"') {
                        field += u'"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += line.at(pos++);
            }
            if (pos < line.size() && line.at(pos) != sep)
                return QStringLiteral("text after a quoted field");
        } else {
            const qsizetype next = line.indexOf(sep, pos);
            const qsizetype end = next < 0 ? line.size() : next;
            field = line.sliced(pos, end - pos).toString();
            pos = end;
        }
        fields << field;
        // Tested before the separator is skipped, so a line ending in a separator yields a last
        // empty cell: "a;" gives "a" and "". The list thus always holds at least one cell.
        if (pos >= line.size())
            return fields;
        ++pos; // the separator
    }
}

// The fields a spreadsheet writes for the same table: KC:nn<sep>code<sep>DLM:d<sep>REP:r<sep>CMT:...
LineResult fieldForm(QStringView line)
{
    // The separator follows the first field, "KC:nn" or "\"KC:nn\"".
    const qsizetype sepAt = line.startsWith(u'"') ? line.indexOf(u'"', 1) + 1 : 5;
    // An opening quote that is never closed makes indexOf return -1 and the position 0, which is
    // refused here. For "KC:05" in quotes the closing quote is at 6 and the separator at 7.
    if (sepAt <= 0 || sepAt >= line.size())
        return QStringLiteral("not a key line");
    // The line names its own separator, and only that one splits it: in a line using semicolons, a
    // comma in the code is plain text.
    const QChar sep = line.at(sepAt);
    if (sep != u',' && sep != u';' && sep != u'\t')
        return QStringLiteral("not a key line");
    auto split = splitFields(line, sep);
    if (auto* reason = std::get_if<QString>(&split))
        return *reason;
    // The trimming below stops at two cells, so a row such as KC:05;;;; keeps its empty code cell
    // and reads as a key without a code. An empty cell between filled ones is not removed, and
    // take refuses it.
    QStringList fields = std::get<QStringList>(split);
    // Spreadsheets pad short rows with empty cells.
    while (fields.size() > 2 && fields.last().trimmed().isEmpty())
        fields.removeLast();
    if (fields.at(0).size() != 5 || !startsWithCi(fields.at(0), u"KC:"))
        return QStringLiteral("not a key line");
    KeyLine out;
    // For a quoted first cell this is the first check of the number; keyLine has tested only the
    // unquoted form.
    const auto key = keyNumber(QStringView(fields.at(0)).mid(3));
    if (!key)
        return QStringLiteral("key number %1 is not 01 to 70").arg(quoted(QStringView(fields.at(0)).mid(3)));
    out.key = *key;
    if (fields.size() < 2)
        return QStringLiteral("no code field");
    out.row.code = fields.at(1);
    // formatLine writes the code without escaping, so toolForm would cut such a code short when
    // the saved file is read again.
    if (out.row.code.contains(u"\",DLM:"))
        return QStringLiteral("the code holds \",DLM:\"");
    Fields parsed(out.row);
    for (qsizetype i = 2; i < fields.size(); ++i) {
        if (startsWithCi(fields.at(i), u"CMT:")) {
            // The comment's own commas split it into cells: they come back as commas.
            const QString comment = fields.mid(i).join(u',').mid(4);
            if (auto reason = parsed.comment(comment))
                return *reason;
            break;
        }
        if (auto reason = parsed.take(fields.at(i)))
            return *reason;
    }
    return out;
}

LineResult keyLine(QStringView line)
{
    // Checked before the form is chosen, so a bad number is reported as such whatever follows it.
    if (startsWithCi(line, u"KC:") && !keyNumber(line.mid(3, 2)))
        return QStringLiteral("key number %1 is not 01 to 70").arg(quoted(line.mid(3, 2)));
    // This wins over the spreadsheet form: a comma-separated line whose code cell is quoted is
    // read by the tool's own rules.
    if (startsWithCi(line, u"KC:") && line.mid(5, 2) == u",\"")
        return toolForm(line);
    if (startsWithCi(line, u"KC:") || startsWithCi(line, u"\"KC:"))
        return fieldForm(line);
    return QStringLiteral("not a key line");
}

// The file's text, one string per line (CR, LF and CR LF end a line): CP932 bytes as the codec
// reads them, or Unicode text after a byte order mark.
std::variant<QStringList, QString> lines(QByteArrayView data)
{
    // Stays empty without a byte order mark; the bytes are then split first and decoded line by
    // line.
    std::optional<QStringConverter::Encoding> unicode;
    qsizetype bom = 0;
    if (data.startsWith("\xEF\xBB\xBF")) {
        unicode = QStringConverter::Utf8;
        bom = 3;
    } else if (data.startsWith("\xFF\xFE")) {
        unicode = QStringConverter::Utf16LE;
        bom = 2;
    } else if (data.startsWith("\xFE\xFF")) {
        unicode = QStringConverter::Utf16BE;
        bom = 2;
    }
    QString text;
    if (unicode) {
        QStringDecoder decoder(*unicode, QStringConverter::Flag::Stateless);
        // The conversion happens on the assignment to text, so hasError has an answer only after
        // it.
        text = decoder.decode(data.sliced(bom));
        if (decoder.hasError())
            return QStringLiteral("not %1 text after its byte order mark")
                .arg(QLatin1String(*unicode == QStringConverter::Utf8 ? "UTF-8" : "UTF-16"));
    }
    QStringList out;
    qsizetype pos = 0;
    // Positions count UTF-16 units in decoded text and bytes otherwise. Splitting undecoded CP932
    // is sound because the second byte of a double-byte character is 0x40 or higher, never CR or
    // LF.
    const qsizetype size = unicode ? text.size() : data.size() - bom;
    const auto at = [&](qsizetype i) {
        return unicode ? text.at(i).unicode() : char16_t(quint8(data.at(i)));
    };
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && at(end) != u'\r' && at(end) != u'\n')
            ++end;
        if (unicode) {
            const QStringView line = QStringView(text).sliced(pos, end - pos);
            // One refused line rejects the whole text. The lines gathered so far plus one give its
            // 1-based number.
            if (const auto reason = Codec::refusalReason(line))
                return QStringLiteral("line %1: %2").arg(out.size() + 1).arg(*reason);
            out << line.toString();
        } else {
            out << Codec::fromLocal(data.sliced(pos, end - pos));
        }
        pos = end + 1;
        // CR LF must count as one line end, or every line number in a refusal would be too high.
        // In "a\r\nb" the CR is at 1, the position moves to 2, finds the LF and goes on to 3.
        if (end < size && at(end) == u'\r' && pos < size && at(pos) == u'\n')
            ++pos;
    }
    return out;
}

} // namespace

// All or nothing: the first refused line gives up the whole table, so a caller never gets a partly
// read one.
Parsed parse(QByteArrayView data)
{
    auto split = lines(data);
    if (auto* reason = std::get_if<QString>(&split))
        return {std::nullopt, *reason};
    const QStringList& text = std::get<QStringList>(split);
    KeyTable table;
    bool anyKeyLine = false;
    for (qsizetype n = 0; n < text.size(); ++n) {
        const QString& line = text.at(n);
        // Blank lines are skipped here rather than in lines(), so that n + 1 still matches the
        // line in the file.
        if (line.trimmed().isEmpty())
            continue;
        const LineResult result = keyLine(line);
        if (const auto* reason = std::get_if<QString>(&result))
            return {std::nullopt, QStringLiteral("line %1: %2").arg(n + 1).arg(*reason)};
        // Set for lines without a code as well, so a file holding nothing but empty keys loads as
        // an empty table.
        anyKeyLine = true;
        const KeyLine& key = std::get<KeyLine>(result);
        if (!key.row.code.isEmpty())
            table.setRow(key.key, key.row);
        // A line without a code keeps a key's comment; a key with a code stays as it is.
        else if (!key.row.comment.isEmpty() && !table.hasCode(key.key))
            table.setRow(key.key, KeyRow{QString(), QString(), QString(), key.row.comment});
    }
    if (!anyKeyLine)
        return {std::nullopt, data.isEmpty() ? QStringLiteral("an empty file: no key line")
                                             : QStringLiteral("no key line (KC:nn,...)")};
    return {table, QString()};
}

QByteArray formatLine(int key, const KeyRow& row)
{
    QByteArray line = "KC:";
    // keyNumber accepts exactly two digits, so key 7 has to be written as 07.
    line += QByteArray::number(key).rightJustified(2, '0');
    line += ",\"";
    if (!row.code.isEmpty()) {
        line += Codec::toLocal(row.code);
        line += "\",DLM:" + QByteArray::number(DelimiterCode(row.delimiter));
        line += ",REP:" + QByteArray::number(RepeatCode(row.repeat));
        // The comment goes last because the reader takes everything after CMT: as its text, commas
        // included.
        line += ",CMT:" + Codec::toLocal(row.comment);
    } else {
        // A key without a code: its comment alone (older readers take the line as an empty key).
        line += "\",DLM:0,REP:0,CMT:" + Codec::toLocal(row.comment);
    }
    return line;
}

// Keys are written without gaps up to the last one in use: with only keys 1 and 3 filled, key 2
// still gets its line with an empty code.
QByteArray format(const KeyTable& table)
{
    QByteArray out;
    // A table without a code or a comment is written as the empty line of key 1, not as an empty
    // file.
    const int last = std::max(1, table.lastKeyWithCodeOrComment());
    for (int key = 1; key <= last; ++key) {
        out += formatLine(key, table.row(key));
        out += "\r\n";
    }
    return out;
}

ReadResult read(const QString& path, KeyTable& table)
{
    // Cleared before the file is touched, so after a failed or refused read the caller holds an
    // empty table, not the previous one.
    table = KeyTable{};
    QByteArray data;
    const ReadResult result = FileIo::readAll(path, &data, FileIo::TableFileCap);
    if (result.status != ReadStatus::Loaded)
        return result;
    Parsed parsed = parse(data);
    // A file that was read but not understood becomes Unsupported, with the parser's reason as its
    // text.
    if (!parsed.table)
        return {ReadStatus::Unsupported, parsed.refusal};
    table = *parsed.table;
    return result;
}

bool write(const QString& path, KeyTable& table, QString* error)
{
    // This acts on the caller's table and comes before the write, so it holds even when writing
    // fails. parse likewise stores a key without a code with its comment alone.
    table.dropSettingsWithoutCode();
    return FileIo::writeAtomically(path, format(table), error, FileIo::TableFileCap);
}

} // namespace KeyCodeFile
