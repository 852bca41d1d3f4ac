// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/RegistryTable.h"

#include <QTest>

// Checks how receiver lines become registry rows, and how the table stores and reads them, without
// a window or a receiver. The data-driven tests pair a _data slot, which fills the rows, with the
// slot of the same name that Qt Test runs once per row. Parsed records pass through
// ParseRegistryRecord into RegistryTable::apply, while the grid and channel tests write cells
// directly. Each test builds its own table, so the order of the slots does not matter.
Q_DECLARE_METATYPE(RegistryRow)

char* toString(const RegistryRow& row)
{
    // QCOMPARE finds this overload by argument type and frees the returned array itself. Joining
    // the fields with a bar shows which one differs when a comparison fails.
    return QTest::toString(QStringList{row.condition, row.deviceId, row.channel, row.comment}.join(u'|'));
}

// The remote registry as the setup window shows it, and the receiver's "Dev:" records.
class TestRegistryTable : public QObject
{
    Q_OBJECT

private slots:
    void parseRecord_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("row"); // 0: the record is ignored
        QTest::addColumn<bool>("emptySlot");
        QTest::addColumn<RegistryRow>("cells");

        const QString on = ConditionActive.toString();
        const QString off = ConditionPaused.toString();
        QTest::newRow("active") << QByteArray("Dev:000=1234-ABCD,0A,01") << 1 << false
                                << RegistryRow{on, "1234-ABCD", "10", ""};
        // Entries count from 0 and rows from 1, so 127 lands on row 128, the last one accepted.
        QTest::newRow("entry 127 fills row 128") << QByteArray("Dev:127=1234-ABCD,05,01") << 128 << false
                                                 << RegistryRow{on, "1234-ABCD", " 5", ""};
        QTest::newRow("entry 128 ignored")
            << QByteArray("Dev:128=1234-ABCD,05,01") << 0 << false << RegistryRow{};
        QTest::newRow("entry not a number ignored")
            << QByteArray("Dev:1x2=1234-ABCD,05,01") << 0 << false << RegistryRow{};
        // A dot before the state is accepted like a comma: the channel still reads as 5, and the
        // state 00 gives paused.
        QTest::newRow("state 00 is paused")
            << QByteArray("Dev:004=1234-ABCD,05.00") << 5 << false << RegistryRow{off, "1234-ABCD", " 5", ""};
        QTest::newRow("state 02 is paused")
            << QByteArray("Dev:004=1234-ABCD,05,02") << 5 << false << RegistryRow{off, "1234-ABCD", " 5", ""};
        // A bad channel does not reject the record: G5 becomes 0, padded to two characters, and
        // the state is still read.
        QTest::newRow("channel not hex shows 0")
            << QByteArray("Dev:004=1234-ABCD,G5,01") << 5 << false << RegistryRow{on, "1234-ABCD", " 0", ""};
        QTest::newRow("lower-case channel")
            << QByteArray("Dev:004=1234-ABCD,ff,01") << 5 << false << RegistryRow{on, "1234-ABCD", "255", ""};
        QTest::newRow("empty slot") << QByteArray("Dev:009=FFFF-FFFF,FF,FF") << 10 << true << RegistryRow{};
        QTest::newRow("marker inside the line, text after it")
            << QByteArray("OK Dev:002=00AB-CDEF,0F,01 Saved") << 3 << false
            << RegistryRow{on, "00AB-CDEF", "15", ""};
        // Missing fields do not reject the record either: the ID keeps what arrived, the channel
        // falls to 0 and the absent state counts as paused.
        QTest::newRow("cut short") << QByteArray("Dev:003=12") << 4 << false
                                   << RegistryRow{off, "12", " 0", ""};
        QTest::newRow("no marker") << QByteArray("dev:001=1234-ABCD,05,01") << 0 << false << RegistryRow{};
    }
    void parseRecord()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, row);
        QFETCH(bool, emptySlot);
        QFETCH(RegistryRow, cells);
        const auto record = ParseRegistryRecord(line);
        QCOMPARE(record.has_value(), row != 0);
        // Ignored lines end here, since the checks below dereference the optional.
        if (!record)
            return;
        QCOMPARE(record->row, row);
        QCOMPARE(record->emptySlot, emptySlot);
        QCOMPARE(record->cells, cells);
    }

    void applyRecord()
    {
        RegistryTable table;
        // The placeholders x, y and z must be overwritten, while the comment, which no record
        // carries, must survive.
        table.setRow(3, RegistryRow{"x", "y", "z", "kitchen"});
        table.apply(*ParseRegistryRecord("Dev:002=00AB-CDEF,0F,01"));
        QCOMPARE(table.row(3), (RegistryRow{ConditionActive.toString(), "00AB-CDEF", "15", "kitchen"}));
        QCOMPARE(table.findDeviceId(u"00AB-CDEF"), 3);
        // 0 means not found, which cannot clash with a match because data rows start at 1.
        QCOMPARE(table.findDeviceId(u"00AB-CDEE"), 0);
        // An empty slot takes the comment with it.
        table.apply(*ParseRegistryRecord("Dev:002=FFFF-FFFF,FF,FF"));
        QVERIFY(table.row(3).isEmpty());
    }

    void channelForCommands_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<int>("channel");
        QTest::newRow("blank and digit") << " 5" << 5;
        QTest::newRow("two digits") << "10" << 10;
        // A cell without a number falls back to 15 rather than 0.
        QTest::newRow("empty: 15") << "" << 15;
        QTest::newRow("text: 15") << "ch" << 15;
    }
    void channelForCommands()
    {
        QFETCH(QString, cell);
        QFETCH(int, channel);
        RegistryTable table;
        table.setCell(1, RegistryTable::ColChannel, cell);
        QCOMPARE(table.channelOf(1), channel);
    }

    void gridCells()
    {
        RegistryTable table;
        QCOMPARE(table.cell(0, RegistryTable::ColCondition), QStringLiteral("Condition"));
        QCOMPARE(table.cell(128, RegistryTable::ColNumber), QStringLiteral("   128"));
        QCOMPARE(RegistryTable::defaultWidth(RegistryTable::ColComment), 158);
        table.setCell(2, RegistryTable::ColCondition, ConditionPaused.toString());
        QVERIFY(table.isPaused(2));
        // A comment alone makes row 4 count as used. Having no condition, it is then dropped,
        // which leaves the paused row 2 as the last.
        table.setCell(4, RegistryTable::ColComment, QStringLiteral("empty slot note"));
        QCOMPARE(table.lastUsedRow(), 4);
        table.dropRowsWithoutCondition();
        QCOMPARE(table.lastUsedRow(), 2);
    }
};

QTEST_GUILESS_MAIN(TestRegistryTable)
#include "tst_registrytable.moc"
