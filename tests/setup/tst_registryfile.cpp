// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/RegistryFile.h"

#include "link/Codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Gives an empty array when the file can't be opened, so callers must check for that. The file is
// opened without text mode, which keeps CR LF as it is on disk.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(FIXTURES_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A row of an entry in use. The channel is given as the grid shows it, two characters wide with a
// leading blank: " 5".
RegistryRow active(const char* id, const char* channel, const QString& comment)
{
    return RegistryRow{ConditionActive.toString(), id, channel, comment};
}

// Lines of text ("\n" between them) as a file in one form: "cp932", "utf-8", "utf-16le",
// "utf-16be", with "+bom" for a byte order mark; eol ends every line, the last one too when
// finalEol.
QByteArray inForm(const QString& form, const QString& text, const QString& eol, bool finalEol)
{
    QString whole = text;
    // Done on the text, before encoding: in UTF-16 a line end takes two bytes per character, so it
    // can't be replaced in the bytes afterwards.
    whole.replace(u'\n', eol);
    // The texts passed in here have no line end of their own after the last line when both
    // variants are tested; this adds it.
    if (finalEol)
        whole += eol;
    const bool bom = form.endsWith(QLatin1String("+bom"));
    // The suffix is this test's own; without it the rest is a name that encodingForName knows.
    const QString name = QString(form).remove(QLatin1String("+bom"));
    // CP932 is not among the encodings of QStringConverter, so it goes through the program's own
    // codec.
    if (name == u"cp932")
        return Codec::toLocal(whole);
    // The result is used unchecked: a form not listed above would dereference an empty optional.
    const auto encoding = QStringConverter::encodingForName(name.toLatin1().constData());
    QStringEncoder encoder(*encoding,
                           bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(whole);
}
} // namespace

// The registry comment file: its name, what is written and what is read back.
class TestRegistryFile : public QObject
{
    Q_OBJECT

private slots:
    void fileName_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name"); // empty: no file

        QTest::newRow("QVRA") << 2 << "DevID: 1234-ABCD"
                              << "K-SERLNK-QVRA_1234-ABCD.Txt";
        // Text in front of the marker is skipped. The ID is at most nine characters long, so the
        // blanks after 1234-ABCD stay out of the name.
        QTest::newRow("QVRB") << 3 << "My DevID: 1234-ABCD  "
                              << "K-SERLNK-QVRB_1234-ABCD.Txt";
        QTest::newRow("QVRC") << 4 << "DevID: 00FF-00FF"
                              << "K-SERLNK-Qvrcnet_00FF-00FF.Txt";
        // The placeholder is not recognised as one: it gives a name like any ID.
        QTest::newRow("placeholder before the ID is known") << 2 << "DevID: XXXX-XXXX"
                                                            << "K-SERLNK-QVRA_XXXX-XXXX.Txt";
        QTest::newRow("LX has no registry") << 1 << "DevID: 1234-ABCD"
                                            << "";
        QTest::newRow("no model") << 0 << "DevID: 1234-ABCD"
                                  << "";
        // The blank after "DevID:" belongs to the marker; without it there is no ID and no file.
        QTest::newRow("label without DevID") << 2 << "DevID:1234-ABCD"
                                             << "";
        QTest::newRow("short ID") << 2 << "DevID: 12"
                                  << "K-SERLNK-QVRA_12.Txt";
        // Every dot and slash becomes an underscore: "../../etc" gives six of them and "etc",
        // after the one that separates model and ID. This keeps the reported ID from leading out
        // of the folder.
        QTest::newRow("path separators") << 2 << "DevID: ../../etc"
                                         << "K-SERLNK-QVRA_______etc.Txt";
        // The ID is cut to nine characters and then shows each colon, backslash, blank, slash and
        // dot as an underscore: the tenth character, "x", is gone.
        QTest::newRow("backslash, colon, blank") << 2 << "DevID: C:\\a b/..x"
                                                 << "K-SERLNK-QVRA_C__a_b___.Txt";
        // Letters and digits outside ASCII are replaced too, one underscore for each of the four
        // full-width digits.
        QTest::newRow("non-ASCII") << 2 << "DevID: １２３４-ABCD"
                                   << "K-SERLNK-QVRA_____-ABCD.Txt";
    }
    void fileName()
    {
        QFETCH(int, model);
        QFETCH(QString, label);
        QFETCH(QString, name);
        const QString folder = QStringLiteral("/opt/kserlnk");
        const auto path = RegistryFile::RegistryFileName(folder, Model(model), label);
        // An empty name column stands for "no file", that is, an empty optional.
        QCOMPARE(path.has_value(), !name.isEmpty());
        if (!path)
            return;
        QCOMPARE(*path, folder + u'/' + name);
        // Whatever the receiver reported, the file stays in the program's folder.
        QCOMPARE(QFileInfo(*path).absolutePath(), folder);
    }

    void formatRows1And5()
    {
        RegistryTable table;
        table.setRow(1, active("1234-ABCD", " 5", QStringLiteral("居間")));
        table.setRow(5, RegistryRow{ConditionPaused.toString(), "0000-00FF", "10", ""});
        // A comment without an entry is not written and does not lengthen the file: the output
        // ends at row 5, the last row with an entry. Rows 2 to 4 are written as bare numbers to
        // keep the sequence whole.
        table.setRow(7, RegistryRow{"", "", "", "comment without entry"});
        QCOMPARE(RegistryFile::format(table),
                 QByteArray("[001],CND:\x81\x5a,DID:1234-ABCD,RCH: 5,MEM:\x8b\x8f\x8a\xd4\r\n"
                            "[002]\r\n"
                            "[003]\r\n"
                            "[004]\r\n"
                            "[005],CND:\x8b\x78\x8e\x7e,DID:0000-00FF,RCH:10,MEM:\r\n"));
        // Without any entry there is no line at all, not even a bare [001].
        QCOMPARE(RegistryFile::format(RegistryTable()), QByteArray());
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<int>("lastUsed");

        // The comment starts at the first MEM and takes the rest of the line, so commas and
        // further markers typed by the user survive.
        QTest::newRow("comment with commas and markers")
            << QByteArray("[003],CND:\x81\x5a,DID:1234-ABCD,RCH: 5,MEM:a,CND:b,MEM:c\r\n") << 3
            << "a,CND:b,MEM:c" << 3;
        // Condition, ID and channel are in the line but not taken over; without a MEM part the row
        // stays empty and does not count as used.
        QTest::newRow("only the comment is taken")
            << QByteArray("[002],CND:\x81\x5a,DID:1234-ABCD,RCH: 5\r\n") << 2 << "" << 0;
        // One character after MEM is dropped unseen, normally the colon; here it is the "x", which
        // leaves "yz".
        QTest::newRow("character after MEM is skipped") << QByteArray("[002],MEMxyz\r\n") << 2 << "yz" << 2;
        QTest::newRow("record 129 ends the reading")
            << QByteArray("[128],MEM:last\r\n[129],MEM:x\r\n[001],MEM:first\r\n") << 128 << "last" << 128;
        // Unlike 129, record 000 does not stop the reading: row 2 behind it is still read.
        QTest::newRow("record 000 skipped") << QByteArray("[000],MEM:x\r\n[002],MEM:y\r\n") << 2 << "y" << 2;
        QTest::newRow("number that is not a number is row 1")
            << QByteArray("[ab1],MEM:x\r\n") << 1 << "x" << 1;
        // The closing bracket has to be the fifth character, as in "[001]". In "[01]" it is the
        // fourth, in the other two lines the sixth, so none of them is a record.
        QTest::newRow("bracket not fifth: skipped")
            << QByteArray("[01],MEM:x\r\n [001],MEM:y\r\n[0001],MEM:z\r\n") << 1 << "" << 0;
        // A file edited on another system: LF alone ends a line too.
        QTest::newRow("LF line ends") << QByteArray("[001],MEM:a\n[002],MEM:b\n") << 2 << "b" << 2;
        // CR alone separates lines as well, and the last line counts without any line end.
        QTest::newRow("CR line ends") << QByteArray("[001],MEM:a\r[002],MEM:b") << 2 << "b" << 2;
        QTest::newRow("Japanese comment")
            << QByteArray("[004],CND:\x8b\x78\x8e\x7e,DID:1-2,RCH:10,MEM:\x8b\x8f\x8a\xd4\r\n") << 4
            << QStringLiteral("居間") << 4;
    }
    void parse()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, row);
        QFETCH(QString, comment);
        QFETCH(int, lastUsed);
        const RegistryTable table = RegistryFile::parse(data);
        // The first three cells must be empty whatever the line held: they come from the receiver,
        // and the file supplies only comments.
        QCOMPARE(table.row(row), (RegistryRow{"", "", "", comment}));
        // A row with nothing but a comment counts as used.
        QCOMPARE(table.lastUsedRow(), lastUsed);
    }

    // A file the tool wrote gives back its comments, and the same rows write the same bytes.
    void fixtureComments()
    {
        const QByteArray bytes = fixture("K-SERLNK-QVRA_1234-ABCD.Txt");
        // An empty array means that the fixture could not be opened; the comparisons below would
        // then fail for the wrong reason.
        QVERIFY(!bytes.isEmpty());
        const RegistryTable comments = RegistryFile::parse(bytes);
        QCOMPARE(comments.row(1).comment, QStringLiteral("居間, テレビ横"));
        QCOMPARE(comments.row(5).comment, QStringLiteral("a,CND:b,MEM:c"));
        QCOMPARE(comments.lastUsedRow(), 5);

        // The comments from the file and two records from the receiver together make complete
        // rows: entries 000 and 004 fill rows 1 and 5 with condition, ID and channel. Only then
        // can the output equal the file, which holds all four cells.
        RegistryTable table = comments;
        table.apply(*ParseRegistryRecord("Dev:000=1234-ABCD,05,01"));
        table.apply(*ParseRegistryRecord("Dev:004=0000-00FF,0A,00"));
        QCOMPARE(RegistryFile::format(table), bytes);
    }

    void writeAndReadRoundTrip()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path =
            *RegistryFile::RegistryFileName(dir.path(), Model::QVRA, QStringLiteral("DevID: 1234-ABCD"));

        RegistryTable table;
        // The comment holds a comma, quotes and even ",MEM:", none of which is escaped in the
        // file.
        table.setRow(1, active("1234-ABCD", " 5", QStringLiteral("玄関, \"表\" ,MEM:x")));
        table.setRow(2, RegistryRow{"", "", "", "dropped"});
        // An entry in the last row forces every row before it into the file, hence the 128 line
        // ends counted below.
        table.setRow(128,
                     RegistryRow{ConditionPaused.toString(), "ABCD-0001", "15", QStringLiteral("休止中")});
        QString error;
        // The table is passed to be changed as well as written, so the grid shows after saving
        // what the file holds.
        QVERIFY2(RegistryFile::write(path, table, &error), qPrintable(error));
        // Saving drops comments typed into empty slots, in the grid as well.
        QVERIFY(table.row(2).isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count("\r\n"), 128);

        RegistryTable loaded;
        // A row from before the reading: it has to be gone afterwards, since read replaces the
        // table and does not merge into it.
        loaded.setRow(3, active("9999-9999", "11", "stale"));
        QCOMPARE(RegistryFile::read(path, loaded).status, RegistryFile::ReadStatus::Loaded);
        // Only the comments come back, not the conditions, IDs and channels that were written.
        RegistryTable expected;
        expected.setCell(1, RegistryTable::ColComment, table.row(1).comment);
        expected.setCell(128, RegistryTable::ColComment, table.row(128).comment);
        QCOMPARE(loaded, expected);
    }

    // The save of the setup window: the comments are the user's. A row the receiver listed is
    // written as the grid shows it (listed empty: its comment goes); a row not listed (yet) keeps
    // its line of the file byte for byte, or carries the comment the user changed there.
    void unlistedRowsKeepTheirLines_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("listedAs"); // "": not listed; "empty"; or the record
        QTest::addColumn<QString>("typed");    // the grid's comment ("=": as the file has it)
        QTest::addColumn<QByteArray>("line");  // the row's line in the saved file ("": none)

        // The line without its CR LF; the comparison in the test adds the CR that splitting at LF
        // leaves.
        const QByteArray row7 = "[007],CND:\x8b\x78\x8e\x7e,DID:8341-1007,RCH: 5,MEM:\x8b\x8f\x8a\xd4, left";
        QTest::newRow("not listed, untouched") << 7 << ""
                                               << "=" << row7;
        // The grid has no condition, ID or channel for a row not listed, so these are kept from
        // the file's line and only the text after "MEM:" is exchanged.
        QTest::newRow("not listed, comment changed")
            << 7 << ""
            << "new" << QByteArray("[007],CND:\x8b\x78\x8e\x7e,DID:8341-1007,RCH: 5,MEM:new");
        // Deleting the comment leaves the line with an empty MEM part; the entry itself must not
        // vanish just because the receiver has not listed it yet.
        QTest::newRow("not listed, comment deleted")
            << 7 << ""
            << "" << QByteArray("[007],CND:\x8b\x78\x8e\x7e,DID:8341-1007,RCH: 5,MEM:");
        // Neither file nor receiver gave an entry for row 9, so the line has only its number and
        // the comment.
        QTest::newRow("not listed, no line in the file, comment typed")
            << 9 << ""
            << "typed" << QByteArray("[009],MEM:typed");
        // The old line lacks the colon. It has to be added, or reading would drop the first
        // character of the new comment in its place.
        QTest::newRow("not listed, the line ends at \",MEM\"") << 8 << ""
                                                               << "x" << QByteArray("[008],MEM:x");
        // The line has to be copied as bytes: decoding and encoding it again need not give back
        // bytes that are no proper text.
        QTest::newRow("not listed, odd bytes kept") << 10 << ""
                                                    << "=" << QByteArray("[010],MEM:\x80\xff");
        // Entry 006 is row 7. The record changes the condition from paused to active; the comment,
        // which no record carries, stays.
        QTest::newRow("listed") << 7 << "Dev:006=8341-1007,05,01"
                                << "="
                                << QByteArray(
                                       "[007],CND:\x81\x5a,DID:8341-1007,RCH: 5,MEM:\x8b\x8f\x8a\xd4, left");
        // The empty array stands for a bare "[007]": the receiver has said that the entry is free,
        // so the old line and its comment go.
        QTest::newRow("listed empty") << 7 << "empty"
                                      << "=" << QByteArray();
    }
    void unlistedRowsKeepTheirLines()
    {
        QFETCH(int, row);
        QFETCH(QString, listedAs);
        QFETCH(QString, typed);
        QFETCH(QByteArray, line);
        const QByteArray file =
            "[001],CND:\x81\x5a,DID:8341-1001,RCH: 5,MEM:one\r\n"
            "[007],CND:\x8b\x78\x8e\x7e,DID:8341-1007,RCH: 5,MEM:\x8b\x8f\x8a\xd4, left\r\n"
            "[008],MEM\r\n"
            "[010],MEM:\x80\xff\r\n"
            "[128],CND:\x81\x5a,DID:8341-1080,RCH: 5,MEM:last\r\n";
        // Keeps the file's lines along with the comments; from the comments alone format could not
        // restore the lines of unlisted rows.
        const RegistryFile::Stored stored = RegistryFile::parseStored(file);
        RegistryTable grid = stored.comments;
        // Counted from 0 like the receiver's entries, while the grid counts from 1, hence row - 1
        // below.
        RegistryFile::ListedRows listed;
        if (listedAs == u"empty") {
            // For row 7 this is "Dev:006=FFFF-FFFF,FF,FF", the record of an empty entry. Applying
            // it changes only the grid; the bit set after it tells format that the row was listed.
            grid.apply(*ParseRegistryRecord(
                QStringLiteral("Dev:%1=FFFF-FFFF,FF,FF").arg(row - 1, 3, 10, QLatin1Char('0')).toLatin1()));
            listed.set(row - 1);
        } else if (!listedAs.isEmpty()) {
            grid.apply(*ParseRegistryRecord(listedAs.toLatin1()));
            listed.set(row - 1);
        }
        // "=" leaves the comment read from the file, while an empty string is a real input: the
        // user deleted the comment.
        if (typed != u"=")
            grid.setCell(row, RegistryTable::ColComment, typed);
        const QList<QByteArray> lines = RegistryFile::format(grid, listed, stored).split('\n');
        // The 129th item is the empty rest after the last LF. Row 128 has a line in the file, so
        // all rows are written.
        QCOMPARE(lines.size(), 129); // rows 1 to 128, each ended by CR LF
        QCOMPARE(
            lines.at(row - 1),
            (line.isEmpty() ? QStringLiteral("[%1]").arg(row, 3, 10, QLatin1Char('0')).toLatin1() : line) +
                '\r');
        // Every other row as the file had it.
        const QList<QByteArray> before = RegistryFile::format(stored.comments, {}, stored).split('\n');
        // Compared with a save in which nothing was listed or typed, so a change in one row can't
        // touch another unnoticed.
        for (int r = 1; r <= RegistryTable::RowCount; ++r) {
            if (r != row)
                QCOMPARE(lines.at(r - 1), before.at(r - 1));
        }
        // Checked against fixed bytes as well, since a mistake common to both outputs would pass
        // the loop above.
        QCOMPARE(before.at(0), QByteArray("[001],CND:\x81\x5a,DID:8341-1001,RCH: 5,MEM:one\r"));
        // The saved file must read back as the grid was: nothing for a row listed empty, the
        // file's comment where nothing was typed, otherwise the typed one.
        QCOMPARE(RegistryFile::parse(lines.join('\n')).row(row).comment,
                 listedAs == u"empty" ? QString()
                 : typed == u"="      ? stored.comments.row(row).comment
                                      : typed);
    }

    // A file is read in its form and written back in it: encoding, byte order mark, line ends, a
    // last line without one, and the lines that are no record in their places. The receiver lists
    // row 1 (its channel changed) and row 3 (empty now); the user changes row 4's comment and types
    // one on row 6, which had no line.
    void writtenBackInItsForm_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("eol");
        QTest::addColumn<bool>("finalEol");

        QTest::newRow("CP932, CR LF (the Windows tool's own)") << "cp932"
                                                               << "\r\n"
                                                               << true;
        QTest::newRow("CP932, LF") << "cp932"
                                   << "\n"
                                   << true;
        QTest::newRow("CP932, CR") << "cp932"
                                   << "\r" << true;
        // The rows added at the end need a line end in front of them, yet the new last line must
        // again have none.
        QTest::newRow("CP932, no line end after the last line") << "cp932"
                                                                << "\r\n"
                                                                << false;
        QTest::newRow("UTF-8 with a byte order mark, CR LF") << "utf-8+bom"
                                                             << "\r\n"
                                                             << true;
        QTest::newRow("UTF-8 with a byte order mark, LF") << "utf-8+bom"
                                                          << "\n"
                                                          << true;
        // With no mark the encoding has to be found from the bytes alone; taken for CP932, the
        // Japanese comments would come out garbled.
        QTest::newRow("UTF-8 without a mark, LF") << "utf-8"
                                                  << "\n"
                                                  << true;
        QTest::newRow("UTF-16 LE with a mark") << "utf-16le+bom"
                                               << "\r\n"
                                               << true;
        QTest::newRow("UTF-16 BE with a mark") << "utf-16be+bom"
                                               << "\r\n"
                                               << true;
        // No mark here either: encoding and byte order both have to be told from the content, and
        // each line end is two bytes long.
        QTest::newRow("UTF-16 LE without a mark, LF") << "utf-16le"
                                                      << "\n"
                                                      << true;
        QTest::newRow("UTF-16 BE without a mark, no last line end") << "utf-16be"
                                                                    << "\r\n"
                                                                    << false;
    }
    void writtenBackInItsForm()
    {
        QFETCH(QString, form);
        QFETCH(QString, eol);
        QFETCH(bool, finalEol);
        // Besides records the text has notes and an empty line, which must stay where they are. It
        // ends without "\n"; inForm adds the last line end where the form has one.
        const QString before = QStringLiteral("; 受信機 A の控え\n"
                                              "[001],CND:〇,DID:8341-1001,RCH: 5,MEM:居間\n"
                                              "[002]\n"
                                              "[003],CND:休止,DID:8341-1003,RCH: 5,MEM:予備\n"
                                              "\n"
                                              "; 以下 空き\n"
                                              "[004],MEM:玄関");
        // Row 1 has its new channel, row 3 shrinks to its number, row 4 has the new comment. Row 6
        // is new, and the bare [005] fills the gap in front of it.
        const QString after = QStringLiteral("; 受信機 A の控え\n"
                                             "[001],CND:〇,DID:8341-1001,RCH:10,MEM:居間\n"
                                             "[002]\n"
                                             "[003]\n"
                                             "\n"
                                             "; 以下 空き\n"
                                             "[004],MEM:玄関の棚\n"
                                             "[005]\n"
                                             "[006],MEM:新規");
        const RegistryFile::Stored stored = RegistryFile::parseStored(inForm(form, before, eol, finalEol));
        QCOMPARE(stored.comments.row(1).comment, QStringLiteral("居間"));
        QCOMPARE(stored.comments.row(3).comment, QStringLiteral("予備"));
        QCOMPARE(stored.comments.row(4).comment, QStringLiteral("玄関"));
        QCOMPARE(stored.comments.lastUsedRow(), 4);

        RegistryTable grid = stored.comments;
        RegistryFile::ListedRows listed;
        // Channel 0A is 10 in the file's line; the second record empties row 3.
        grid.apply(*ParseRegistryRecord("Dev:000=8341-1001,0A,01"));
        grid.apply(*ParseRegistryRecord("Dev:002=FFFF-FFFF,FF,FF"));
        // Bits 0 and 2 are rows 1 and 3. Rows 4 and 6 stay unlisted, so their changes come only
        // from the typed comments.
        listed.set(0);
        listed.set(2);
        grid.setCell(4, RegistryTable::ColComment, QStringLiteral("玄関の棚"));
        grid.setCell(6, RegistryTable::ColComment, QStringLiteral("新規"));
        const QByteArray written = RegistryFile::format(grid, listed, stored);
        QCOMPARE(written, inForm(form, after, eol, finalEol));
        // Read again: the same form, and the comments the grid showed.
        const RegistryFile::Stored reread = RegistryFile::parseStored(written);
        // If the form were told differently from the written bytes, the next save would change the
        // encoding or line ends of the file.
        QCOMPARE(reread.form, stored.form);
        // Row 3 was listed as empty, so its comment must not come back from the file.
        for (int row = 1; row <= RegistryTable::RowCount; ++row)
            QCOMPARE(reread.comments.row(row).comment, row == 3 ? QString() : grid.row(row).comment);
        // Nothing changed: the file's bytes as they were.
        QCOMPARE(RegistryFile::format(stored.comments, {}, stored), inForm(form, before, eol, finalEol));
    }

    // Where the lines that are no record stay, and where a row without a line goes.
    void linesThatAreNoRecord_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after"); // row 2 typed "b", row 5 "e"

        // Row 2 goes between its neighbours, not to the end. Row 4, which has no comment, appears
        // as a bare number because row 5 after it is used.
        QTest::newRow("a note first, rows after it")
            << "; note\n[001],MEM:a\n[003],MEM:c\n"
            << "; note\n[001],MEM:a\n[002],MEM:b\n[003],MEM:c\n[004]\n[005],MEM:e\n";
        // With no record to go by, the rows start after the last note, from row 1 on.
        QTest::newRow("only notes: rows after them")
            << "; note\n\n"
            << "; note\n\n[001]\n[002],MEM:b\n[003]\n[004]\n[005],MEM:e\n";
        // Lines already there are not sorted. Row 2 goes after row 1, and rows 4 and 5 go after
        // that, not directly behind row 3 at the top.
        QTest::newRow("rows out of order keep their places")
            << "[003],MEM:c\n[001],MEM:a\n"
            << "[003],MEM:c\n[001],MEM:a\n[002],MEM:b\n[004]\n[005],MEM:e\n";
        // New rows have to go in front of [129]: behind it they would never be read again. The old
        // [002] line after it may stay, since reading stops before it.
        QTest::newRow("the lines from record 129 on are not read, and stay")
            << "[001],MEM:a\n[129],MEM:x\n[002],MEM:unread\n"
            << "[001],MEM:a\n[002],MEM:b\n[003]\n[004]\n[005],MEM:e\n[129],MEM:x\n[002],MEM:unread\n";
        // [000] names no row and [01] has its bracket in the wrong place. Both are treated like
        // notes and kept, not corrected or dropped.
        QTest::newRow("record 000 and a bad number part stay as they are")
            << "[000],MEM:zero\n[01],MEM:x\n[001],MEM:a\n"
            << "[000],MEM:zero\n[01],MEM:x\n[001],MEM:a\n[002],MEM:b\n[003]\n[004]\n[005],MEM:e\n";
        // One row must end up with one line. The line with the comment wins over the later bare
        // one, and the typed "b" replaces its "old".
        QTest::newRow("a row twice: its line with the comment is kept, the other goes")
            << "[001],MEM:a\n[002],MEM:old\n[002]\n"
            << "[001],MEM:a\n[002],MEM:b\n[003]\n[004]\n[005],MEM:e\n";
    }
    void linesThatAreNoRecord()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const RegistryFile::Stored stored = RegistryFile::parseStored(Codec::toLocal(before));
        RegistryTable grid = stored.comments;
        grid.setCell(2, RegistryTable::ColComment, QStringLiteral("b"));
        grid.setCell(5, RegistryTable::ColComment, QStringLiteral("e"));
        // Nothing is listed, so every change comes from the two typed comments. The result is
        // turned back into text to make a failed comparison readable.
        QCOMPARE(Codec::fromLocal(RegistryFile::format(grid, {}, stored)), after);
    }

    void failures()
    {
        QTemporaryDir dir;
        RegistryTable table;
        table.setRow(1, active("1234-ABCD", " 5", "x"));
        QCOMPARE(RegistryFile::read(dir.filePath(QStringLiteral("none.Txt")), table).status,
                 RegistryFile::ReadStatus::Missing);
        // A missing file empties the table too; otherwise the comments of the receiver shown
        // before would stay in the grid.
        QCOMPARE(table, RegistryTable());

        // A folder with the file's name exists but can't be read as a file, so it has to be told
        // apart from a missing one.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.Txt")));
        QCOMPARE(RegistryFile::read(dir.filePath(QStringLiteral("folder.Txt")), table).status,
                 RegistryFile::ReadStatus::NotRegular);
        // The message shows only the last part of the path, without the folder.
        QCOMPARE(RegistryFile::openErrorText(dir.filePath(QStringLiteral("folder.Txt"))),
                 QStringLiteral("Can't Open ! ... folder.Txt"));

        // Filled again because the reading above emptied the table, so that there is an entry to
        // save.
        table.setRow(1, active("1234-ABCD", " 5", "x"));
        QString error;
        // The folder "missing" does not exist and write does not create it: the save fails and has
        // to give a reason in error.
        QVERIFY(!RegistryFile::write(dir.filePath(QStringLiteral("missing/r.Txt")), table, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(RegistryFile::saveErrorText(dir.filePath(QStringLiteral("missing/r.Txt"))),
                 QStringLiteral("Can't Save ! ... r.Txt"));
    }
};

// Tables, files and text need no window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestRegistryFile)
#include "tst_registryfile.moc"
