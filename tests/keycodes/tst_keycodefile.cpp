// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodeFile.h"
#include "link/Codec.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <string_view>

Q_DECLARE_METATYPE(KeyRow)

// Shown by QCOMPARE when rows differ.
char* toString(const KeyRow& row)
{
    return QTest::toString(QStringList{row.code, row.delimiter, row.repeat, row.comment}.join(u'|'));
}

namespace {
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(FIXTURES_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A text as UTF-16 in the machine's order (little-endian), without a byte order mark.
QByteArray utf16le(std::u16string_view text)
{
    return QByteArray(reinterpret_cast<const char*>(text.data()), qsizetype(text.size() * 2));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
} // namespace

// The key-code table file: what is written, what is read back, and the failures the window reports.
class TestKeyCodeFile : public QObject
{
    Q_OBJECT

private slots:
    void formatWritesUpToLastCodeOrComment()
    {
        KeyTable table;
        table.setRow(5, KeyRow{"X5", "ETX", "Rep", "five"});
        // A key without a code keeps its comment in its line; its delimiter and repeat mean nothing.
        table.setRow(2, KeyRow{"", "LF", "Rep", "no code"});
        QCOMPARE(KeyCodeFile::format(table), QByteArray("KC:01,\"\",DLM:0,REP:0,CMT:\r\n"
                                                        "KC:02,\"\",DLM:0,REP:0,CMT:no code\r\n"
                                                        "KC:03,\"\",DLM:0,REP:0,CMT:\r\n"
                                                        "KC:04,\"\",DLM:0,REP:0,CMT:\r\n"
                                                        "KC:05,\"X5\",DLM:3,REP:1,CMT:five\r\n"));
        // Keys up to the last key with a comment, when it comes after the last code.
        table.setRow(7, KeyRow{"", "", "", QStringLiteral("予備")});
        QVERIFY(KeyCodeFile::format(table).endsWith(
            "KC:05,\"X5\",DLM:3,REP:1,CMT:five\r\nKC:06,\"\",DLM:0,REP:0,CMT:\r\n"
            "KC:07,\"\",DLM:0,REP:0,CMT:\x97\x5C\x94\xF5\r\n"));
        // A table without a code is key 1's empty line: a file that says it is empty, never one
        // that could be a truncated table.
        QCOMPARE(KeyCodeFile::format(KeyTable()), QByteArray("KC:01,\"\",DLM:0,REP:0,CMT:\r\n"));
        QVERIFY(KeyCodeFile::parse(KeyCodeFile::format(KeyTable())).table == KeyTable());
        // NONE is code 4, as the receiver reports it; unknown texts are 0; only "Rep" repeats.
        QCOMPARE(KeyCodeFile::formatLine(70, KeyRow{"Z", "NONE", "rep", ""}),
                 QByteArray("KC:70,\"Z\",DLM:4,REP:0,CMT:"));
        QCOMPARE(KeyCodeFile::formatLine(69, KeyRow{"Z", "none", "", ""}),
                 QByteArray("KC:69,\"Z\",DLM:0,REP:0,CMT:"));
    }

    // Every form a file of the same table comes in, as the tool, the other tool, a spreadsheet or an
    // editor saves it.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("key");
        QTest::addColumn<KeyRow>("expected");
        QTest::addColumn<int>("lastUsed"); // nothing is set beyond this key

        QTest::newRow("all fields") << QByteArray("KC:03,\"AB\",DLM:2,REP:1,CMT:Power\r\n") << 3
                                    << KeyRow{"AB", "LF", "Rep", "Power"} << 3;
        QTest::newRow("comment with commas, quotes and markers")
            << QByteArray("KC:01,\"A\",DLM:1,REP:0,CMT:a,\"b\",DLM:3,REP:1,CMT:x\r\n") << 1
            << KeyRow{"A", "CR", " - ", "a,\"b\",DLM:3,REP:1,CMT:x"} << 1;
        // The code runs to the first `",DLM:`, as the receiver takes it: quotes, commas and other
        // markers inside it are kept.
        QTest::newRow("marker inside the code") << QByteArray("KC:01,\"xREP:1\",DLM:1,REP:0,CMT:\r\n") << 1
                                                << KeyRow{"xREP:1", "CR", " - ", ""} << 1;
        QTest::newRow("quote and comma inside the code") << QByteArray("KC:01,\"a\",b\",DLM:1,REP:0,CMT:\r\n")
                                                         << 1 << KeyRow{"a\",b", "CR", " - ", ""} << 1;
        QTest::newRow("code starting with a comma")
            << QByteArray("KC:01,\",b\",DLM:1,REP:0,CMT:c\r\n") << 1 << KeyRow{",b", "CR", " - ", "c"} << 1;
        QTest::newRow("delimiter 4 is NONE")
            << QByteArray("KC:01,\"A\",DLM:4,REP:1,CMT:\r\n") << 1 << KeyRow{"A", "NONE", "Rep", ""} << 1;
        QTest::newRow("old file: 0 stays CRLF")
            << QByteArray("KC:01,\"A\",DLM:0,REP:0,CMT:\r\n") << 1 << KeyRow{"A", "CRLF", " - ", ""} << 1;
        QTest::newRow("fields in any order, some missing; CMT: takes the rest")
            << QByteArray("KC:02,\"A\",REP:1,CMT:c,DLM:3\r\nKC:03,\"B\",CMT:d,REP:1\r\n") << 3
            << KeyRow{"B", "CRLF", " - ", "d,REP:1"} << 3;
        QTest::newRow("later line wins, empty code does not clear")
            << QByteArray("KC:04,\"A\",DLM:1\r\nKC:04,\"B\",DLM:2\r\nKC:04,\"\",DLM:3,CMT:x\r\n") << 4
            << KeyRow{"B", "LF", " - ", ""} << 4;
        // The line of a key without a code: its comment alone (the Windows tool reads an empty key).
        QTest::newRow("a key without a code keeps its comment")
            << QByteArray("KC:01,\"A\",DLM:0,REP:0,CMT:\r\nKC:02,\"\",DLM:0,REP:0,CMT:no code, yet\r\n") << 2
            << KeyRow{"", "", "", "no code, yet"} << 2;
        QTest::newRow("a key without a code: delimiter and repeat mean nothing")
            << QByteArray("KC:03,\"\",DLM:2,REP:1,CMT:c\r\n") << 3 << KeyRow{"", "", "", "c"} << 3;
        QTest::newRow("a later code takes the key with its own comment")
            << QByteArray("KC:03,\"\",DLM:0,REP:0,CMT:old\r\nKC:03,\"Z\",DLM:1,REP:0,CMT:\r\n") << 3
            << KeyRow{"Z", "CR", " - ", ""} << 3;
        QTest::newRow("spreadsheet: a key without a code keeps its comment")
            << QByteArray("KC:04;;DLM:0;REP:0;CMT:a;b\r\n") << 4 << KeyRow{"", "", "", "a,b"} << 4;
        QTest::newRow("blank lines between")
            << QByteArray("\r\n  \r\nKC:01,\"C\",DLM:3\r\n\t\r\n") << 1 << KeyRow{"C", "ETX", " - ", ""} << 1;
        QTest::newRow("LF line ends")
            << QByteArray("KC:01,\"A\",DLM:1,REP:0,CMT:x\nKC:02,\"B\",DLM:2,REP:1,CMT:y\n") << 2
            << KeyRow{"B", "LF", "Rep", "y"} << 2;
        QTest::newRow("CR line ends, no final line end")
            << QByteArray("KC:01,\"A\",DLM:1\rKC:02,\"B\",DLM:2,REP:1,CMT:y") << 2
            << KeyRow{"B", "LF", "Rep", "y"} << 2;
        QTest::newRow("CP932 code and comment")
            << QByteArray("KC:01,\"\x83\x65\x83\x8c\x83\x72\",DLM:0,REP:0,CMT:\x93\x64\x8c\xb9\r\n") << 1
            << KeyRow{QStringLiteral("テレビ"), "CRLF", " - ", QStringLiteral("電源")} << 1;
        // A CP932 table of half-width kana whose bytes also happen to be UTF-8 ("ﾎｱ" is the
        // bytes of "α"): CP932 it is, unless a byte order mark says otherwise.
        QTest::newRow("CP932 that looks like UTF-8")
            << QByteArray("KC:01,\"\xCE\xB1\",DLM:0,REP:0,CMT:\xD0\x90\r\n") << 1
            << KeyRow{QStringLiteral("ﾎｱ"), "CRLF", " - ", QStringLiteral("ﾐ") + QChar(0xF790)} << 1;
        QTest::newRow("lowercase markers") << QByteArray("kc:05,\"x\",dlm:2,rep:1,cmt:note\r\n") << 5
                                           << KeyRow{"x", "LF", "Rep", "note"} << 5;
        QTest::newRow("spreadsheet: quotes removed")
            << QByteArray("KC:01,1001,DLM:0,REP:0,CMT:\r\nKC:02,1002,DLM:3,REP:1,CMT:up\r\n") << 2
            << KeyRow{"1002", "ETX", "Rep", "up"} << 2;
        QTest::newRow("spreadsheet: every cell quoted")
            << QByteArray("\"KC:02\",\"a\"\"b\",\"DLM:1\",\"REP:0\",\"CMT:x\"\r\n") << 2
            << KeyRow{"a\"b", "CR", " - ", "x"} << 2;
        QTest::newRow("spreadsheet: semicolons, comment split at its commas")
            << QByteArray("KC:03;1003;DLM:2;REP:1;CMT:a;b\r\n") << 3 << KeyRow{"1003", "LF", "Rep", "a,b"}
            << 3;
        QTest::newRow("spreadsheet: a semicolon kept in a quoted cell")
            << QByteArray("KC:03;\"1;3\";DLM:2;REP:1;\"CMT:a;b\"\r\n") << 3
            << KeyRow{"1;3", "LF", "Rep", "a;b"} << 3;
        QTest::newRow("spreadsheet: tabs, padded with empty cells")
            << QByteArray("KC:04\t1004\tDLM:1\tREP:0\tCMT:x\t\t\r\n") << 4 << KeyRow{"1004", "CR", " - ", "x"}
            << 4;
        QTest::newRow("UTF-8 with a byte order mark")
            << QByteArray("\xEF\xBB\xBFKC:01,\"\xE9\x9B\xBB\xE6\xBA\x90\",DLM:1,REP:1,CMT:\xE3\x83\xA1\r\n")
            << 1 << KeyRow{QStringLiteral("電源"), "CR", "Rep", QStringLiteral("メ")} << 1;
        QTest::newRow("UTF-16 LE with a byte order mark (a spreadsheet's Unicode text)")
            << (QByteArray("\xFF\xFE") + utf16le(u"KC:01\t電源\tDLM:1\tREP:0\tCMT:x\r\n")) << 1
            << KeyRow{QStringLiteral("電源"), "CR", " - ", "x"} << 1;
        QByteArray be = "\xFE\xFF";
        for (const char16_t c : std::u16string_view(u"KC:02,\"テ\",DLM:4,REP:1,CMT:\r\n"))
            be += char(c >> 8), be += char(c & 0xFF);
        QTest::newRow("UTF-16 BE with a byte order mark") << be << 2 << KeyRow{"テ", "NONE", "Rep", ""} << 2;
    }
    void parse()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, key);
        const KeyCodeFile::Parsed parsed = KeyCodeFile::parse(data);
        QVERIFY2(parsed.table, qPrintable(parsed.refusal));
        QFETCH(KeyRow, expected);
        QCOMPARE(parsed.table->row(key), expected);
        QFETCH(int, lastUsed);
        QCOMPARE(parsed.table->lastUsedKey(), lastUsed);
    }

    // A file that is not a key table is refused with the line and the reason, never read as an
    // empty table (which the window would show, keep as its autosave and a write would send).
    void refused_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("empty file") << QByteArray() << "an empty file: no key line";
        QTest::newRow("blank lines only") << QByteArray("\r\n \r\n") << "no key line (KC:nn,...)";
        QTest::newRow("a heading line")
            << QByteArray("Key table\r\nKC:01,\"A\",DLM:0,REP:0,CMT:\r\n") << "line 1: not a key line";
        QTest::newRow("firmware image") << QByteArray(":10000000214601360121470136007EFE09D2190140\r\n"
                                                      ":00000001FF\r\n")
                                        << "line 1: not a key line";
        QTest::newRow("a key line with a leading blank")
            << QByteArray("KC:01,\"A\",DLM:0\r\n KC:02,\"B\",DLM:0\r\n") << "line 2: not a key line";
        QTest::newRow("UTF-16 without a byte order mark")
            << utf16le(u"KC:01,\"A\",DLM:0\r\n") << "line 1: not a key line";
        QTest::newRow("key number 71") << QByteArray("KC:01,\"A\",DLM:0\r\nKC:71,\"X\",DLM:0\r\n")
                                       << "line 2: key number \"71\" is not 01 to 70";
        QTest::newRow("one-digit key number")
            << QByteArray("KC:5,\"A\",DLM:1,REP:0,CMT:\r\n") << "line 1: key number \"5,\" is not 01 to 70";
        QTest::newRow("key 00") << QByteArray("KC:00,\"A\",DLM:1\r\n")
                                << "line 1: key number \"00\" is not 01 to 70";
        QTest::newRow("delimiter 5") << QByteArray("KC:01,\"A\",DLM:5,REP:0,CMT:\r\n")
                                     << "line 1: DLM:5 is not 0 to 4";
        QTest::newRow("repeat 2") << QByteArray("KC:01,\"A\",DLM:0,REP:2,CMT:\r\n")
                                  << "line 1: REP:2 is not 0 to 1";
        QTest::newRow("no closing quote")
            << QByteArray("KC:02,\"A\r\n") << "line 1: no closing quote after the code";
        QTest::newRow("unknown field") << QByteArray("KC:01,\"A\",DLM:0,XYZ:1\r\n")
                                       << "line 1: unexpected field \"XYZ:1\" (DLM:, REP: or CMT: expected)";
        QTest::newRow("field twice") << QByteArray("KC:01,\"A\",DLM:0,DLM:1\r\n") << "line 1: DLM: twice";
        QTest::newRow("spreadsheet code holding the reply's marker")
            << QByteArray("KC:01;a\",DLM:1;DLM:0;REP:0;CMT:\r\n") << "line 1: the code holds \",DLM:\"";
        QTest::newRow("spreadsheet: unbalanced quote")
            << QByteArray("KC:01,\"A,DLM:0\r\n") << "line 1: no closing quote after the code";
        QTest::newRow("UTF-8 outside CP932")
            << QByteArray("\xEF\xBB\xBFKC:01,\"a\",DLM:0\r\nKC:02,\"caf\xC3\xA9\"\r\n")
            << QStringLiteral("line 2: 「é」は CP932 にない文字です: 送信・保存できません");
        QTest::newRow("not UTF-8 after its mark") << QByteArray("\xEF\xBB\xBFKC:01,\"\xFF\",DLM:0\r\n")
                                                  << "not UTF-8 text after its byte order mark";
    }
    void refused()
    {
        QFETCH(QByteArray, data);
        const KeyCodeFile::Parsed parsed = KeyCodeFile::parse(data);
        QVERIFY(!parsed.table);
        QTEST(parsed.refusal, "refusal");
    }

    // A table written by the tool reads back as it was, and writing it again gives the same bytes.
    void fixtureReadsAndRewritesUnchanged()
    {
        const QByteArray bytes = fixture("table.Csv");
        QVERIFY(!bytes.isEmpty());
        const KeyTable table = KeyCodeFile::parse(bytes).table.value_or(KeyTable{});
        QCOMPARE(table.row(1), (KeyRow{"PWR", "CRLF", " - ", QStringLiteral("電源")}));
        QCOMPARE(table.row(2), (KeyRow{"VOL+", "ETX", "Rep", QStringLiteral("音量 上げ, \"大\"")}));
        QVERIFY(table.row(3).isEmpty());
        QCOMPARE(table.row(4), (KeyRow{QStringLiteral("テレビ"), "LF", " - ", "CMT: DLM:3 REP:1"}));
        QCOMPARE(table.row(5), (KeyRow{"a,b", "CR", "Rep", ""}));
        QCOMPARE(table.lastUsedKey(), 5);
        QCOMPARE(KeyCodeFile::format(table), bytes);
    }

    void writeAndReadRoundTrip()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("keys.Csv"));

        KeyTable table;
        table.setRow(
            1, KeyRow{QStringLiteral("リモコン1"), "CR", "Rep", QStringLiteral("コメント, \"引用\" CMT:x")});
        table.setRow(3, KeyRow{"", "ETX", "Rep", "kept without its code"});
        table.setRow(70, KeyRow{"\"q\"", "NONE", " - ", ""});
        QVERIFY(QFile(path).open(QIODevice::WriteOnly)); // an older file is replaced
        QString error;
        QVERIFY2(KeyCodeFile::write(path, table, &error), qPrintable(error));
        // Saving drops the delimiter and repeat of a key without a code, in the table the grid shows
        // as well; its comment stays.
        QCOMPARE(table.row(3), (KeyRow{"", "", "", "kept without its code"}));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.count("\r\n"), 70);
        QVERIFY(bytes.startsWith("KC:01,\"\x83\x8a\x83\x82\x83\x52\x83\x93"
                                 "1\",DLM:1,REP:1,CMT:"));

        KeyTable loaded;
        loaded.setRow(10, KeyRow{"stale", "", "", ""});
        const auto result = KeyCodeFile::read(path, loaded);
        QCOMPARE(result.status, KeyCodeFile::ReadStatus::Loaded);
        // NONE too comes back as it was.
        QCOMPARE(loaded, table);
    }

    // Bytes that are no CP932 characters (0x80, 0xA0, 0xFD to 0xFF, a lead byte whose trail byte
    // is not one, a lone lead byte at the end of a field) and SUB/DEL come back from a save
    // exactly as they were read: a table read is written byte for byte.
    void foreignBytesRoundTrip()
    {
        const QByteArray file = "KC:01,\"\x80\xA0\xFD\xFE\xFF\",DLM:1,REP:0,CMT:\x81\x7F tail\r\n"
                                "KC:02,\"A\x1A\x1C\x7F\x82\xA0\x83\",DLM:0,REP:1,CMT:\x88\xA0\xEF\xBF\r\n";
        KeyTable table = KeyCodeFile::parse(file).table.value_or(KeyTable{});
        QCOMPARE(table.row(2).code.left(1), QStringLiteral("A"));
        QCOMPARE(KeyCodeFile::format(table), file);
    }

    // UTF-8 without a byte order mark cannot be told from CP932 bytes: it is read as the bytes it
    // is, shown as CP932 and saved and sent byte for byte, never changed into other bytes.
    void utf8WithoutMarkIsBytes()
    {
        const QByteArray file = "KC:01,\"\xE9\x9B\xBB\xE6\xBA\x90\",DLM:1,REP:1,CMT:\xE3\x83\xA1\r\n";
        const KeyCodeFile::Parsed parsed = KeyCodeFile::parse(file);
        QVERIFY(parsed.table);
        QCOMPARE(Codec::toLocal(parsed.table->row(1).code), QByteArray("\xE9\x9B\xBB\xE6\xBA\x90"));
        QCOMPARE(KeyCodeFile::format(*parsed.table), file);
    }

    // Files that are not what the reader expects are refused before they are read, whatever
    // they are; the table comes back empty.
    void hostileFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("missing") << "missing" << int(KeyCodeFile::ReadStatus::Missing);
        QTest::newRow("folder") << "folder" << int(KeyCodeFile::ReadStatus::NotRegular);
        QTest::newRow("fifo (would block)") << "fifo" << int(KeyCodeFile::ReadStatus::NotRegular);
        QTest::newRow("/dev/zero (endless)") << "zero" << int(KeyCodeFile::ReadStatus::NotRegular);
        QTest::newRow("above the cap") << "large" << int(KeyCodeFile::ReadStatus::TooLarge);
        QTest::newRow("at the cap") << "cap" << int(KeyCodeFile::ReadStatus::Loaded);
        QTest::newRow("not a table") << "hex" << int(KeyCodeFile::ReadStatus::Unsupported);
    }

    void hostileFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("t.Csv"));
        if (kind == u"folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("t.Csv")));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"zero") {
            path = QStringLiteral("/dev/zero");
        } else if (kind == u"large" || kind == u"cap") {
            // One key with a huge comment: the size decides, not the content.
            QByteArray line = "KC:01,\"A\",DLM:0,REP:0,CMT:";
            line += QByteArray(FileIo::TableFileCap - line.size() + (kind == u"large" ? 1 : 0), 'x');
            writeFile(path, line);
        } else if (kind == u"hex") {
            writeFile(path, ":00000001FF\r\n");
        }
        KeyTable table;
        table.setRow(1, KeyRow{"stale", "", "", ""});
        const auto result = KeyCodeFile::read(path, table);
        QCOMPARE(int(result.status), status);
        if (status == int(KeyCodeFile::ReadStatus::Loaded)) {
            QCOMPARE(table.row(1).code, QStringLiteral("A"));
            return;
        }
        QCOMPARE(table, KeyTable());
        if (result.failed())
            QVERIFY(KeyCodeFile::openErrorText(path, result).startsWith(QStringLiteral("Can't Open ! ... ")));
        if (kind == u"hex")
            QCOMPARE(KeyCodeFile::openErrorText(path, result),
                     QStringLiteral("Can't Open ! ... t.Csv\nline 1: not a key line"));
    }

    // Any file content is refused, or it saves to a file that reads as the same table and saves
    // to the same bytes again: nothing a file holds is changed by a load and a save. Files are
    // made of key lines of every form with random bytes in codes and comments, mutated lines and
    // noise, in CP932 or behind a byte order mark; fixed seeds, so a failure repeats.
    void anyFileIsRefusedOrSavesBackTheSame()
    {
        static const QList<QByteArray> pieces = {
            "KC:",   "kc:",     "\"",   ",\"",  "\",", ",", ";",    "\t", "DLM:", "dlm:",     "REP:", "CMT:",
            ",DLM:", "\",DLM:", "0",    "1",    "4",   "7", "01",   "70", "71",   "\x83\x65", "\x81", "\xA0",
            "\x80",  "\x1B",    "\x06", "\x00", " ",   "a", "\r\n", "\n", "\r",   "\"\""};
        int loaded = 0;
        int refused = 0;
        for (quint32 seed = 1; seed <= 3000; ++seed) {
            QRandomGenerator random(seed);
            QByteArray file;
            const int lines = random.bounded(1, 8);
            for (int l = 0; l < lines; ++l) {
                QByteArray line;
                switch (random.bounded(4)) {
                case 0: { // the tool's form with random bytes
                    line = "KC:" + QByteArray::number(random.bounded(1, 71)).rightJustified(2, '0') + ",\"";
                    for (int i = random.bounded(8); i > 0; --i)
                        line += char(random.bounded(256));
                    line += "\",DLM:" + QByteArray::number(random.bounded(5)) +
                            ",REP:" + QByteArray::number(random.bounded(2)) + ",CMT:";
                    for (int i = random.bounded(8); i > 0; --i)
                        line += char(random.bounded(256));
                    break;
                }
                case 1: { // a spreadsheet's cells
                    const char sep = ",;\t"[random.bounded(3)];
                    line = "KC:" + QByteArray::number(random.bounded(1, 71)).rightJustified(2, '0') + sep;
                    for (int i = random.bounded(6); i > 0; --i)
                        line += pieces.at(random.bounded(pieces.size()));
                    line += sep + QByteArray("DLM:") + QByteArray::number(random.bounded(5)) + sep + "CMT:x" +
                            sep;
                    break;
                }
                default: // pieces in any order
                    for (int i = random.bounded(10); i > 0; --i)
                        line += pieces.at(random.bounded(pieces.size()));
                }
                file += line + (random.bounded(3) ? "\r\n" : "\n");
            }
            if (random.bounded(6) == 0) {
                const QString text = QString::fromUtf8(file);
                file = random.bounded(2)
                           ? "\xEF\xBB\xBF" + text.toUtf8()
                           : "\xFF\xFE" +
                                 utf16le(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                             size_t(text.size())));
            }
            const KeyCodeFile::Parsed parsed = KeyCodeFile::parse(file);
            if (!parsed.table) {
                QVERIFY2(parsed.refusal.startsWith(u"line ") || parsed.refusal.contains(u"no key line") ||
                             parsed.refusal.contains(u"byte order mark"),
                         qPrintable(parsed.refusal));
                ++refused;
                continue;
            }
            ++loaded;
            const QByteArray saved = KeyCodeFile::format(*parsed.table);
            const KeyCodeFile::Parsed again = KeyCodeFile::parse(saved);
            QVERIFY2(again.table, qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(again.refusal)));
            QVERIFY2(*again.table == *parsed.table, qPrintable(QStringLiteral("seed %1").arg(seed)));
            QCOMPARE(KeyCodeFile::format(*again.table), saved);
        }
        // Both ways were taken many times.
        QVERIFY2(loaded > 300 && refused > 300, qPrintable(QStringLiteral("%1 %2").arg(loaded).arg(refused)));
    }

    void writeFailure()
    {
        QTemporaryDir dir;
        KeyTable table;
        table.setRow(1, KeyRow{"A", "", "", ""});
        QString error;
        QVERIFY(!KeyCodeFile::write(dir.filePath(QStringLiteral("missing/keys.Csv")), table, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(KeyCodeFile::saveErrorText(dir.filePath(QStringLiteral("missing/keys.Csv"))),
                 QStringLiteral("Can't Save ! ... keys.Csv"));
    }
};

QTEST_GUILESS_MAIN(TestKeyCodeFile)
#include "tst_keycodefile.moc"
