// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyTable.h"

#include <QTest>

// Runs one KeyTable check per test slot; a slot with a partner of the same name ending in _data
// runs once for each row that partner adds. The slots build their own tables, so no state passes
// between them and their order does not matter. Most fill some keys, make one table-wide edit,
// then compare both the keys that should change and their neighbours that should not. Declaring
// KeyRow as a metatype lets whole rows travel through the test data columns as before and after
// values.
Q_DECLARE_METATYPE(KeyRow)

// The key table model: codes sent and saved for cell texts, and the table-wide edits of the grid.
class TestKeyTable : public QObject
{
    Q_OBJECT

private:
    // Keys 1 to count get codes "Kn" and nothing else.
    static KeyTable withCodes(int count)
    {
        KeyTable table;
        // Starts at 1 because row 0 holds the column headings.
        for (int key = 1; key <= count; ++key)
            table.setCell(key, KeyTable::ColCode, QStringLiteral("K%1").arg(key));
        return table;
    }

private slots:
    // Each text goes through both lookups, so a delimiter name must also give repeat code 0, and
    // "Rep" must give delimiter code 0. Matching is exact in case and blanks. Unknown text falls
    // back to 0, the same code as CRLF.
    void delimiterAndRepeatCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("delimiter");
        QTest::addColumn<int>("repeat");
        QTest::newRow("CRLF") << "CRLF" << 0 << 0;
        QTest::newRow("CR") << "CR" << 1 << 0;
        QTest::newRow("LF") << "LF" << 2 << 0;
        QTest::newRow("ETX") << "ETX" << 3 << 0;
        QTest::newRow("NONE is sent as 4, as the receiver reports it") << "NONE" << 4 << 0;
        QTest::newRow("empty") << "" << 0 << 0;
        QTest::newRow("lower case is no name") << "etx" << 0 << 0;
        QTest::newRow("blank around is no name") << " CR" << 0 << 0;
        QTest::newRow("Rep") << "Rep" << 0 << 1;
        QTest::newRow("rep") << "rep" << 0 << 0;
        QTest::newRow("no repeat mark") << " - " << 0 << 0;
    }
    void delimiterAndRepeatCodes()
    {
        QFETCH(QString, text);
        QFETCH(int, delimiter);
        QCOMPARE(DelimiterCode(text), delimiter);
        QFETCH(int, repeat);
        QCOMPARE(RepeatCode(text), repeat);
    }

    void gridCells()
    {
        KeyTable table;
        QCOMPARE(table.cell(0, KeyTable::ColCode), QStringLiteral("Tx Code"));
        // Key numbers are padded on the left to six characters: five blanks before 7, four before
        // 70.
        QCOMPARE(table.cell(7, KeyTable::ColKeyNo), QStringLiteral("     7"));
        QCOMPARE(table.cell(70, KeyTable::ColKeyNo), QStringLiteral("    70"));
        table.setCell(70, KeyTable::ColComment, QStringLiteral("電源"));
        table.setCell(71, KeyTable::ColCode, QStringLiteral("ignored"));
        table.setCell(3, KeyTable::ColKeyNo, QStringLiteral("ignored"));
        QCOMPARE(table.cell(70, KeyTable::ColComment), QStringLiteral("電源"));
        // Key 70 has only a comment, which makes it used but not a key with a code; 0 means that
        // no key has one. A stored write to key 71 would show up in both results.
        QCOMPARE(table.lastUsedKey(), 70);
        QCOMPARE(table.lastKeyWithCode(), 0);
        QVERIFY(table.row(71).isEmpty());
    }

    void completeDefaults_data()
    {
        QTest::addColumn<KeyRow>("before");
        QTest::addColumn<KeyRow>("after");
        // Only empty settings are filled, and only when the row has a code.
        QTest::newRow("code, empty settings") << KeyRow{"A", "", "", ""} << KeyRow{"A", "CRLF", " - ", ""};
        QTest::newRow("settings kept") << KeyRow{"A", "ETX", "Rep", "c"} << KeyRow{"A", "ETX", "Rep", "c"};
        QTest::newRow("typed text kept") << KeyRow{"A", "x", "", ""} << KeyRow{"A", "x", " - ", ""};
        QTest::newRow("no code: unchanged") << KeyRow{"", "", "", "c"} << KeyRow{"", "", "", "c"};
    }
    void completeDefaults()
    {
        QFETCH(KeyRow, before);
        KeyTable table;
        table.setRow(70, before);
        table.completeDefaults(70);
        QFETCH(KeyRow, after);
        QCOMPARE(table.row(70), after);
    }

    void delimiterFromRow()
    {
        // Rows 5 to 9 have codes, row 10 none, rows 11 and 12 codes again.
        KeyTable table = withCodes(12);
        table.setCell(10, KeyTable::ColCode, QString());
        // Delimiter code 3 is ETX, and true carries the edit down from key 5 until the first key
        // without a code. The result is the number of rows set: keys 5 to 9, so 5.
        QCOMPARE(table.setDelimiterFrom(5, 3, true), 5);
        for (int key = 5; key <= 9; ++key)
            QCOMPARE(table.row(key).delimiter, QStringLiteral("ETX"));
        QVERIFY(table.row(4).delimiter.isEmpty());
        QVERIFY(table.row(10).delimiter.isEmpty());
        // Key 11 has a code but stays untouched, because the gap at key 10 ends the run instead of
        // being skipped.
        QVERIFY(table.row(11).delimiter.isEmpty());

        QCOMPARE(table.setRepeatFrom(6, true, false), 1);
        QCOMPARE(table.row(6).repeat, QStringLiteral("Rep"));
        QVERIFY(table.row(7).repeat.isEmpty());

        // "This Key" on a key without a code changes nothing.
        QCOMPARE(table.setDelimiterFrom(10, 1, false), 0);
        QVERIFY(table.row(10).isEmpty());
        // "All Key" on the last key stops at the table's end.
        table = withCodes(70);
        QCOMPARE(table.setRepeatFrom(70, false, true), 1);
        // Turning repeat off writes the " - " mark; it does not leave the cell empty.
        QCOMPARE(table.row(70).repeat, QStringLiteral(" - "));
    }

    void newTable_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("countText");
        QTest::addColumn<int>("numbered");
        QTest::newRow("serial 18") << true << "18" << 18;
        QTest::newRow("serial, not a number: 70") << true << "abc" << 70;
        QTest::newRow("serial above 70") << true << "99" << 70;
        QTest::newRow("serial 0") << true << "0" << 0;
        QTest::newRow("serial negative") << true << "-5" << 0;
        QTest::newRow("not serial") << false << "18" << 0;
    }
    void newTable()
    {
        QFETCH(bool, serial);
        QFETCH(int, numbered);
        KeyTable table;
        // Every key starts with old settings and its own comment, so a leftover setting or a
        // comment moved to another key is noticed.
        for (int key = 1; key <= 70; ++key)
            table.setRow(key, KeyRow{"old", "LF", "Rep", QStringLiteral("note %1").arg(key)});
        QFETCH(QString, countText);
        table.fillNew(serial, KeyTable::keyCountFromText(countText));
        for (int key = 1; key <= 70; ++key) {
            const KeyRow& row = table.row(key);
            QCOMPARE(row.comment, QStringLiteral("note %1").arg(key));
            if (key <= numbered) {
                // Codes are the key number with at least two digits, so key 7 gets "07".
                QCOMPARE(row.code, QString::asprintf("%02d", key));
                QCOMPARE(row.delimiter, QStringLiteral("CRLF"));
                QCOMPARE(row.repeat, QStringLiteral(" - "));
            } else {
                // Keys past the count lose their old settings, not just their code. Without serial
                // the count is 0, so this holds for all 70 keys even though the text says 18.
                QVERIFY(row.code.isEmpty() && row.delimiter.isEmpty() && row.repeat.isEmpty());
            }
        }
    }

    void dropSettingsWithoutCode()
    {
        KeyTable table;
        table.setRow(2, KeyRow{"", "LF", "Rep", "typed on a key without a code"});
        table.setRow(3, KeyRow{"C", "LF", "Rep", "kept"});
        table.setRow(4, KeyRow{"", "CR", "Rep", ""});
        table.dropSettingsWithoutCode();
        // The parentheses around KeyRow keep the macro from splitting its arguments at the commas
        // inside the braces.
        QCOMPARE(table.row(2), (KeyRow{"", "", "", "typed on a key without a code"}));
        QVERIFY(table.row(4).isEmpty());
        QCOMPARE(table.row(3), (KeyRow{"C", "LF", "Rep", "kept"}));
    }
};

// The guiless main needs no display. The moc include has to follow the class, since Q_OBJECT is
// used in a source file here.
QTEST_GUILESS_MAIN(TestKeyTable)
#include "tst_keytable.moc"
