// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "SilentLine.h"
#include "ToolFixture.h"

#include "keycodes/KeyCodeFile.h"
#include "link/Codec.h"
#include "link/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>

// Grid editing, the quick settings panel as the grid uses it, and table files through the window.
class TestKeyGrid : public QObject
{
    Q_OBJECT

private:
    static void fillCodes(ToolFixture& f, int first, int last)
    {
        for (int key = first; key <= last; ++key)
            f.setCell(key, KeyTable::ColCode, QStringLiteral("C%1").arg(key));
    }

    // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
    // grid itself. The cell has to be scrolled into view for its centre to lie inside that area.
    static void rightClickAt(ToolFixture& f, int key, int column)
    {
        const QRect r = f.grid()->visualRect(f.grid()->model()->index(KeyGrid::rowOfKey(key), column));
        QTest::mouseClick(f.grid()->viewport(), Qt::RightButton, {}, r.center());
    }

    // Succeeds only when the whole byte count was written. WriteOnly empties an existing file
    // first, and without the Text flag the CR and LF bytes reach the disk exactly as the test
    // wrote them.
    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // A file that cannot be opened gives the same empty array as an empty one. Comparing the
    // result with non-empty bytes therefore also proves that the file exists.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void gridLayout()
    {
        ToolFixture f;
        QTableWidget* g = f.grid();
        QCOMPARE(g->columnCount(), 5);
        QCOMPARE(g->rowCount(), 70);
        const QStringList headers = {"KeyNo.", "Tx Code", "Delimit", "Repeat", "Comments"};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(g->horizontalHeaderItem(c)->text(), headers[c]);
        QCOMPARE(g->columnWidth(0), 45);
        QCOMPARE(g->columnWidth(2), 55);
        QCOMPARE(g->columnWidth(3), 55);
        // Key numbers are right-aligned by padding to six characters: five blanks before 7, four
        // before 70.
        QCOMPARE(g->item(KeyGrid::rowOfKey(7), 0)->text(), QStringLiteral("     7"));
        QCOMPARE(g->item(KeyGrid::rowOfKey(70), 0)->text(), QStringLiteral("    70"));
        // The key number column is fixed text, while the code column beside it takes edits.
        QVERIFY(!(g->item(0, 0)->flags() & Qt::ItemIsEditable));
        QVERIFY(g->item(0, 1)->flags() & Qt::ItemIsEditable);
        QVERIFY(!g->tabKeyNavigation());

        // Fills all four text columns, so that clearing has something to remove in each. The key
        // number has to survive, because it belongs to the row and not to the table's contents.
        f.setRow(3, "A", "CR", "Rep", "note");
        f.part().ClearKeyTable();
        QCOMPARE(f.row(3), KeyRow{});
        QCOMPARE(g->item(KeyGrid::rowOfKey(3), 0)->text(), QStringLiteral("     3"));
    }

    // Real key presses on the grid and in its cell editor.
    void enterRules_data()
    {
        // Enter is pressed on "key" with "code" typed; the other columns hold what must follow:
        // the selected key, the delimiter and repeat cells of the row that was edited, and the
        // edit mark.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("nextKey");
        QTest::addColumn<QString>("dlm");
        QTest::addColumn<QString>("rep");
        QTest::addColumn<int>("mark");
        // A code on key 4 pulls in CRLF and " - " for the empty cells. The selection then goes to
        // key 5, and this fresh selection puts the mark back to 1.
        QTest::newRow("code gets defaults, moves down") << 4 << "AB" << 5 << "CRLF"
                                                        << " - " << 1;
        // An empty code leaves delimiter and repeat empty too, yet the selection still goes from 4
        // to 5.
        QTest::newRow("no code: only moves") << 4 << "" << 5 << ""
                                             << "" << 1;
        // No move, so no fresh selection: the mark stays at 2.
        QTest::newRow("last row: defaults, stays") << 70 << "Z" << 70 << "CRLF"
                                                   << " - " << 2;
    }
    // Walks one row through two Enters. The first opens the cell editor and raises the mark from 1
    // to 2; the second commits the text, fills in the defaults and moves on.
    void enterRules()
    {
        QFETCH(int, key);
        QFETCH(QString, code);
        ToolFixture f;
        QVERIFY(f.showMain());
        QTableWidget* g = f.grid();
        g->setFocus();
        KeyGrid::select(g, key, KeyTable::ColCode);
        QCOMPARE(f.part().editMark(), 1);

        // The first Enter only opens the editor.
        QTest::keyClick(g, Qt::Key_Return);
        // An open cell editor takes the keyboard focus, so the focus widget is the editor. The
        // cast gives null if anything else holds the focus, and the check below then ends the
        // test.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QCOMPARE(f.part().editMark(), 2);
        QCOMPARE(KeyGrid::selectedKey(g), key);
        // The defaults belong to the completing Enter; opening the editor must not fill them in
        // yet.
        QCOMPARE(f.cell(key, KeyTable::ColDelimiter), QString());

        QTest::keyClicks(editor, code);
        QTest::keyClick(editor, Qt::Key_Return);
        // Focus may return to the grid only after events have run, so this polls instead of
        // checking once. The comparisons below rely on the edit being finished.
        QTRY_VERIFY(QApplication::focusWidget() == g);
        QCOMPARE(f.cell(key, KeyTable::ColCode), code);
        QTEST(f.cell(key, KeyTable::ColDelimiter), "dlm");
        QTEST(f.cell(key, KeyTable::ColRepeat), "rep");
        QTEST(KeyGrid::selectedKey(g), "nextKey");
        QCOMPARE(g->currentColumn(), int(KeyTable::ColCode));
        QTEST(f.part().editMark(), "mark");
    }

    // The grid has no tab navigation, and the last row has nowhere to move: in neither case may an
    // editor open on a cell the user did not choose.
    void tabAndLastRowEndTheEditInPlace()
    {
        ToolFixture f;
        QVERIFY(f.showMain());
        QTableWidget* g = f.grid();
        g->setFocus();
        // A closed editor can live on as a hidden child until its deferred deletion runs, so
        // finding a QLineEdit is not enough; only a visible one counts as an open edit.
        auto editing = [g] {
            const QList<QLineEdit*> editors = g->viewport()->findChildren<QLineEdit*>();
            return std::any_of(editors.begin(), editors.end(), [](QLineEdit* e) { return e->isVisible(); });
        };

        KeyGrid::select(g, 5, KeyTable::ColCode);
        QTest::keyClick(g, Qt::Key_Return);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("AB"));
        QTest::keyClick(editor, Qt::Key_Tab);
        // The check is for something that must not happen, so there is no condition to poll for.
        // The short wait gives queued events the chance to open an editor before the look.
        QTest::qWait(20);
        QCOMPARE(f.cell(5, KeyTable::ColCode), QStringLiteral("AB"));
        QVERIFY(!editing());
        // Tab commits the text but leaves the selection on the same cell, in line with the grid's
        // tab navigation being off.
        QCOMPARE(g->currentColumn(), int(KeyTable::ColCode));
        QCOMPARE(KeyGrid::selectedKey(g), 5);
        QCOMPARE(f.cell(5, KeyTable::ColDelimiter), QString()); // Tab is not Enter

        KeyGrid::select(g, 70, KeyTable::ColCode);
        QTest::keyClick(g, Qt::Key_Return);
        // Each edit has its own editor, so the pointer from key 5 must not be used again here.
        editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("Z"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::qWait(20);
        QVERIFY(!editing());
        // Having no next row does not stop the completion: key 70 still gets its delimiter and
        // repeat.
        QCOMPARE(f.row(70), (KeyRow{"Z", "CRLF", " - ", ""}));
        // Two more Enters after the finished edit must neither open an editor nor move the
        // selection. They go to whatever holds the focus, as real key presses would.
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTest::qWait(20);
            QVERIFY(!editing());
            QCOMPARE(KeyGrid::selectedKey(g), 70);
        }
    }

    void typingStartsEditAndEnterCompletesRow()
    {
        ToolFixture f;
        QVERIFY(f.showMain());
        QTableWidget* g = f.grid();
        g->setFocus();
        // Repeat is filled beforehand to show that Enter completes only empty cells: "Rep" stays,
        // while the empty delimiter becomes CRLF.
        f.setCell(9, KeyTable::ColRepeat, QStringLiteral("Rep"));
        KeyGrid::select(g, 9, KeyTable::ColCode);
        // The key that starts the edit must not be lost. The x goes into the new editor and the y
        // follows it, which gives "xy" below.
        QTest::keyClick(g, Qt::Key_X);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Y);
        // This is the keypad's Enter, a different key code from the Return used in the tests
        // above; both have to complete the row.
        QTest::keyClick(editor, Qt::Key_Enter);
        QTRY_COMPARE(KeyGrid::selectedKey(g), 10);
        QCOMPARE(f.row(9), (KeyRow{"xy", "CRLF", "Rep", ""}));

        // A second Enter on the grid itself (mark 2 after a key) completes and moves on.
        f.setCell(10, KeyTable::ColCode, QStringLiteral("Q"));
        // Called directly because a real key press would open the editor, and the next Return
        // would then go there instead of to the grid.
        f.part().sGridKeyPress(QChar('a'));
        QTest::keyClick(g, Qt::Key_Return);
        QCOMPARE(KeyGrid::selectedKey(g), 11);
        QCOMPARE(f.row(10), (KeyRow{"Q", "CRLF", " - ", ""}));
    }

    // Each row names the column, the button's scope and the selected key. The expected list starts
    // at key 4, so index 1 is key 5 and index 7 is key 11.
    void rightClickSettings_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("allKeys");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("expected"); // the column's cells of keys 4 to 11
        // Keys 5 to 9 and 11 have codes; 10 has none.
        QTest::newRow("ETX, All Key stops at the first key without a code")
            << 2 << true << 5 << QStringList{"", "ETX", "ETX", "ETX", "ETX", "ETX", "", "x"};
        // Only index 2, which is key 6, changes; the neighbours with codes keep their x.
        QTest::newRow("ETX, This Key")
            << 2 << false << 6 << QStringList{"", "x", "ETX", "x", "x", "x", "", "x"};
        // A key without a code takes no setting, even when it is the one selected: key 10 stays
        // empty.
        QTest::newRow("This Key without a code")
            << 2 << false << 10 << QStringList{"", "x", "x", "x", "x", "x", "", "x"};
        // All Key works downwards from the selected key, not from the top. Starting at 8 it sets 8
        // and 9, stops at 10, and leaves keys 5 to 7 above the start alone.
        QTest::newRow("Repeat, All Key")
            << 3 << true << 8 << QStringList{"", "x", "x", "x", "Rep", "Rep", "", "x"};
    }
    // Selects a cell, right-clicks a different one, and answers the panel from inside its modal
    // run. The table is compared after the click has returned.
    void rightClickSettings()
    {
        QFETCH(int, column);
        QFETCH(bool, allKeys);
        QFETCH(int, key);
        ToolFixture f;
        QVERIFY(f.showMain());
        for (int k = 5; k <= 11; ++k) {
            // Key 10 is left blank on purpose: it is the gap at which All Key has to stop, with
            // key 11 behind it to show that nothing is set beyond.
            if (k != 10)
                f.setRow(k, QStringLiteral("C%1").arg(k), "x", "x");
        }
        KeyGrid::select(f.grid(), key, column);
        int shownMode = -1;
        QPoint panelAt;
        // Set up before the click, because the panel runs modally and the click does not return
        // until it is closed. Windows other than the panel are turned down with false.
        ModalAnswerer answer([&](QWidget* w) {
            auto* p = qobject_cast<TfrmPopupMenu*>(w);
            if (!p)
                return false;
            // Mode and position are read while the panel is open, and compared only after it has
            // closed.
            shownMode = p->mode;
            panelAt = p->pos();
            // Both choices are made whatever the column; the button clicked below decides which of
            // them is applied. The other column's choice must have no effect.
            p->rbETX->setChecked(true);
            p->ckRep->setChecked(true);
            QPushButton* button = column == 2 ? (allKeys ? p->btnDmtAllKey : p->btnDmtThisKey)
                                              : (allKeys ? p->btnRepAllKey : p->btnRepThisKey);
            button->click();
            return true;
        });
        // The pointer over the comment column: the selected cell decides.
        rightClickAt(f, key + 2, KeyTable::ColComment);
        QCOMPARE(answer.answered, 1);
        // The selected column picks the panel: delimiter (2) opens mode 0, repeat (3) opens mode
        // 1.
        QCOMPARE(shownMode, column == 2 ? 0 : 1);
        QCOMPARE(KeyGrid::selectedKey(f.grid()), key);
        QCOMPARE(f.grid()->currentColumn(), column);
        // Next to the selected cell's bottom right corner.
        const QRect cell = f.grid()->visualRect(f.grid()->model()->index(KeyGrid::rowOfKey(key), column));
        // QRect::bottomRight is the last pixel inside the cell, so one more in each direction is
        // the first pixel outside it. The panel is a window of its own, hence the global
        // coordinates.
        QCOMPARE(panelAt, f.grid()->viewport()->mapToGlobal(cell.bottomRight() + QPoint(1, 1)));
        QFETCH(QStringList, expected);
        QStringList cells;
        for (int k = 4; k <= 11; ++k)
            cells << f.cell(k, column);
        QCOMPARE(cells, expected);
    }

    void rightClickElsewhereDoesNothing()
    {
        ToolFixture f;
        QVERIFY(f.showMain());
        f.setRow(5, "C", "CR", " - ");
        int shown = 0;
        {
            // Counts any window that opens. A panel that appears against expectation is also
            // closed, so the test can fail on the count below instead of hanging. The enclosing
            // block ends this answerer before the next one is set up.
            ModalAnswerer answer([&](QWidget* w) {
                if (auto* p = qobject_cast<TfrmPopupMenu*>(w))
                    p->btnDmtAllKey->click();
                ++shown;
                return true;
            });
            // Columns 1 and 4 are code and comment, which have no quick settings. The pointer is
            // over a delimiter cell each time, so a panel would open if the pointer decided
            // instead of the selection.
            for (int column : {1, 4}) {
                KeyGrid::select(f.grid(), 5, column);
                rightClickAt(f, 5, KeyTable::ColDelimiter);
            }
            f.part().sGridMouseDown(Qt::LeftButton);
        }
        QCOMPARE(shown, 0);
        // A cancelled panel leaves the table as it was.
        ModalAnswerer cancel([&](QWidget* w) {
            if (auto* p = qobject_cast<TfrmPopupMenu*>(w))
                p->btnClose->click();
            ++shown;
            return true;
        });
        KeyGrid::select(f.grid(), 5, KeyTable::ColDelimiter);
        // The handler gets only the button; which panel opens follows from the cell selected just
        // before.
        f.part().sGridMouseDown(Qt::RightButton);
        QCOMPARE(shown, 1);
        QCOMPARE(f.row(5), (KeyRow{"C", "CR", " - ", ""}));
    }

    // Every mode number goes with one group box and a window size made for that group alone.
    void panelModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QSize>("client");
        QTest::newRow("delimiter") << 0 << "gboxDlmt" << QSize(128, 221);
        QTest::newRow("repeat") << 1 << "gboxRep" << QSize(128, 147);
        QTest::newRow("new") << 2 << "gboxNew" << QSize(181, 147);
        QTest::newRow("bps") << 3 << "gboxBps" << QSize(162, 217);
        QTest::newRow("device") << 4 << "gboxDev" << QSize(121, 161);
    }
    void panelModes()
    {
        QFETCH(int, mode);
        QFETCH(QString, group);
        ToolFixture f;
        QStringList shown;
        QSize client;
        ModalAnswerer answer([&](QWidget* w) {
            // The search also returns the groups that are hidden in this mode, so visibility has
            // to be asked for. Comparing the whole list then proves that exactly one group is
            // shown.
            for (QGroupBox* g : w->findChildren<QGroupBox*>()) {
                if (g->isVisible())
                    shown << g->objectName();
            }
            client = w->size();
            w->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
            return true;
        });
        // Leaving by the close button makes run return false, which callers take as cancelled.
        QVERIFY(!f.panel().run(mode));
        QCOMPARE(shown, QStringList{group});
        QTEST(client, "client");
        QVERIFY(f.panel().windowFlags() & Qt::FramelessWindowHint);
    }

    // The same panel object is run again and again, so its state carries over between runs. The
    // delimiter choice has to be kept, the New choices go back to their defaults, and the line
    // settings are taken from the context.
    void panelKeepsAndResets()
    {
        ToolFixture f;
        TfrmPopupMenu& p = f.panel();
        // Runs the panel once with its own answerer and passes on the result of run: true after an
        // applying button, false after a cancel. The action has to close the panel, or run does
        // not return.
        auto once = [&](int mode, std::function<void()> act) {
            ModalAnswerer answer([&](QWidget*) {
                act();
                return true;
            });
            return p.run(mode);
        };
        QVERIFY(once(0, [&] {
            p.rbETX->setChecked(true);
            p.btnDmtAllKey->click();
        }));
        QCOMPARE(p.delimiterScope, TfrmPopupMenu::Scope::AllKeys);
        bool etxKept = false;
        QVERIFY(once(0, [&] {
            // Read before the click, as this shows what the panel opened with: the ETX chosen in
            // the run before.
            etxKept = p.rbETX->isChecked();
            p.btnDmtThisKey->click();
        }));
        QVERIFY(etxKept);
        // Index 3 is ETX, the same number the table file uses in DLM:3.
        QCOMPARE(p.delimiterIndex(), 3);
        QCOMPARE(p.delimiterScope, TfrmPopupMenu::Scope::ThisKey);

        QVERIFY(once(2, [&] {
            p.ckSno->setChecked(true);
            p.cmbMaxKey->setEditText("18");
            p.btnNew->click();
        }));
        bool reset = false;
        QVERIFY(!once(2, [&] {
            // The accepted run before left 18 and a checked box. A new run has to start from
            // unchecked and 70 again.
            reset = !p.ckSno->isChecked() && p.cmbMaxKey->currentText() == "70";
            // A double-click on this group's frame does nothing; on the delimiter frame it cancels.
            QTest::mouseDClick(p.gboxNew, Qt::LeftButton, {}, {3, 60});
            // The double-click should have left the panel open, so it still needs closing. If it
            // did close, the click is skipped.
            if (p.isVisible())
                p.btnClose->click();
        }));
        QVERIFY(reset);
        bool stayed = false;
        QVERIFY(!once(0, [&] {
            // No close button is clicked here: the double-click alone has to end the run, with
            // false as its result.
            QTest::mouseDClick(p.gboxDlmt, Qt::LeftButton, {}, {3, 60});
            stayed = p.isVisible();
        }));
        QVERIFY(!stayed);
        // The cancelled run leaves the earlier ETX choice in place.
        QCOMPARE(p.delimiterIndex(), 3);

        // Changed between runs through the context, so the texts read below can only come from the
        // panel loading these values when it opens in mode 3. Two stop bits appear as "S2".
        RS232C& s = f.context().CommSettings;
        s.BaudRate = 9600;
        s.Parity = "ODD";
        s.StopBits = 2;
        s.IsRTS = true;
        QStringList texts;
        QVERIFY(once(3, [&] {
            texts << p.cmbBps->currentText() << p.cmbParity->currentText() << p.cmbSBits->currentText()
                  << (p.ckRTS->isChecked() ? "RTS" : "-");
            p.btnBps->click();
        }));
        QCOMPARE(texts, (QStringList{"9600", "ODD", "S2", "RTS"}));
        // A rate not in the list selects nothing.
        s.BaudRate = 76800;
        QVERIFY(once(3, [&] {
            texts = QStringList{QString::number(p.cmbBps->currentIndex()), p.cmbBps->currentText()};
            p.btnBps->click();
        }));
        QCOMPARE(texts, (QStringList{"-1", ""}));
    }

    // "numbered" is how many keys, counted from 1, get a serial number as their code. Text that is
    // no number and counts above 70 both end up as 70.
    void newTable_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("numbered");
        QTest::newRow("serial, 18 keys") << true << "18" << 18;
        QTest::newRow("serial, not a number") << true << "abc" << 70;
        QTest::newRow("serial, above 70") << true << "99" << 70;
        // Zero is a valid count and is not replaced by 70: no key is numbered, and the table is
        // still cleared.
        QTest::newRow("serial, 0") << true << "0" << 0;
        QTest::newRow("no serial, 18 keys") << false << "18" << 0;
    }
    void newTable()
    {
        QFETCH(bool, serial);
        QFETCH(QString, keys);
        QFETCH(int, numbered);
        ToolFixture f;
        // Every column of every key is filled, so the comparison shows both what New clears and
        // that the comments survive.
        for (int k = 1; k <= 70; ++k)
            f.setRow(k, "old", "ETX", "Rep", QStringLiteral("note %1").arg(k));
        // The file name, its status text, the receive memo and a selection far from the top are
        // all set up here, because New has to reset each of them.
        f.context().DataFile = f.dir.path() + "/x.Csv";
        f.main().statusPanel(1)->setText(f.context().DataFile);
        f.main().memoRecv()->appendPlainText("line");
        KeyGrid::select(f.grid(), 30, KeyTable::ColComment);
        ModalAnswerer answer([&](QWidget* w) {
            auto* p = qobject_cast<TfrmPopupMenu*>(w);
            if (!p)
                return false;
            p->ckSno->setChecked(serial);
            // Typed and confirmed with Enter, as a user does.
            QLineEdit* typed = p->cmbMaxKey->lineEdit();
            // The chooser opens with a text in it; selecting it lets the typed count replace it
            // instead of being added to it.
            typed->selectAll();
            QTest::keyClicks(typed, keys);
            QTest::keyClick(typed, Qt::Key_Return);
            // Clicks New only when the Enter before it has not already closed the panel, so the
            // panel is accepted once either way.
            if (p->isVisible())
                p->btnNew->click();
            return true;
        });
        f.part().mmNewClick();
        QCOMPARE(answer.answered, 1);
        // The typed count was used once; the chooser keeps its fixed choices.
        QStringList choices;
        for (int i = 0; i < f.panel().cmbMaxKey->count(); ++i)
            choices << f.panel().cmbMaxKey->itemText(i);
        QCOMPARE(choices, (QStringList{"18", "27", "32", "48", "70"}));
        for (int k = 1; k <= 70; ++k) {
            const QString note = QStringLiteral("note %1").arg(k);
            // With a count of 18, key 5 becomes "05" with CRLF and " - ", while key 19 keeps
            // nothing but its note.
            const KeyRow expected =
                k <= numbered ? KeyRow{QStringLiteral("%1").arg(k, 2, 10, QChar('0')), "CRLF", " - ", note}
                              : KeyRow{"", "", "", note};
            QCOMPARE(f.row(k), expected);
        }
        QCOMPARE(f.context().DataFile, QString());
        QCOMPARE(f.main().statusPanel(1)->text(), QString());
        QVERIFY(f.main().memoRecv()->document()->isEmpty());
        // The selection goes from the comment of key 30 to the code cell of key 1.
        QCOMPARE(KeyGrid::selectedKey(f.grid()), 1);
        QCOMPARE(f.grid()->currentColumn(), 1);
    }

    // Closing the panel has to stop New before it touches the table; the row is compared as a
    // whole.
    void newCancelledKeepsTable()
    {
        ToolFixture f;
        f.setRow(2, "keep", "CR");
        ModalAnswerer answer([](QWidget* w) {
            if (auto* p = qobject_cast<TfrmPopupMenu*>(w))
                p->btnClose->click();
            return true;
        });
        f.part().mmNewClick();
        QCOMPARE(f.row(2), (KeyRow{"keep", "CR", "", ""}));
    }

    // A table with Japanese comments, loaded at the first show and saved on close.
    void fileLoadedAtFirstShowAndSavedOnClose()
    {
        // A port that opens: no start-up notice takes the place of the file's name.
        SilentLine port;
        ToolFixture f(port.path());
        const QString path = f.dir.path() + "/remote.Csv";
        // Encoded in the local code page, as the file on disk is. DLM 0 to 4 read back below as
        // CRLF, CR, LF, ETX and NONE, and REP 0 and 1 as " - " and "Rep". The comment of key 2
        // holds a comma and quotes, so CMT has to take the rest of the line.
        QByteArray bytes = Codec::toLocal(QStringLiteral("KC:01,\"PWR\",DLM:0,REP:0,CMT:電源\r\n"
                                                         "KC:02,\"VOL+\",DLM:2,REP:1,CMT:音量＋, \"大\"\r\n"
                                                         "KC:03,\"音\",DLM:4,REP:0,CMT:\r\n"));
        // Key 4 is left out to make a gap, and the last two lines end in a bare LF, which has to
        // be read as well as CRLF.
        QVERIFY(
            writeFile(path, bytes + "KC:05,\"X\",DLM:3,REP:0,CMT:LF only\nKC:06,\"Y\",DLM:1,REP:0,CMT:\n"));
        // Has to be set before the window is shown, because the first show is what loads it.
        f.context().DataFile = path;
        QVERIFY(f.showMain());
        QCOMPARE(f.row(1), (KeyRow{"PWR", "CRLF", " - ", "電源"}));
        QCOMPARE(f.row(2), (KeyRow{"VOL+", "LF", "Rep", "音量＋, \"大\""}));
        QCOMPARE(f.row(3), (KeyRow{"音", "NONE", " - ", ""}));
        QCOMPARE(f.row(5), (KeyRow{"X", "ETX", " - ", "LF only"}));
        QCOMPARE(f.row(6), (KeyRow{"Y", "CR", " - ", ""}));
        QCOMPARE(f.main().statusPanel(1)->text(), path);

        // Comments typed on keys without a code, one past the last code, stay; a delimiter does not.
        f.setCell(4, KeyTable::ColComment, QStringLiteral("予備"));
        f.setRow(9, "", "LF", "", QStringLiteral("未使用, 後で"));
        f.main().close();
        const QString autosave = f.context().autosavePath();
        // Closing saves to the autosave path and makes it the current file; the file that was
        // loaded is not the target.
        QCOMPARE(f.context().DataFile, autosave);
        QCOMPARE(f.row(4), (KeyRow{"", "", "", QStringLiteral("予備")}));
        QCOMPARE(f.row(9), (KeyRow{"", "", "", QStringLiteral("未使用, 後で")}));
        const QByteArray saved = readFile(autosave);
        // The first two keys come back byte for byte, so reading and writing are exact inverses
        // for them, Japanese text included.
        QVERIFY(saved.startsWith(bytes.left(bytes.indexOf("KC:03"))));
        // The gap at key 4 is written as a line with an empty code and zeros. Reading it back must
        // give empty cells, not the CRLF and " - " that the zeros mean beside a code; the reload
        // below checks that.
        QVERIFY(saved.contains(Codec::toLocal(u"KC:04,\"\",DLM:0,REP:0,CMT:予備\r\nKC:05,\"X\",DLM:3")));
        // The file ends at key 9, the last key with any text. Key 8 before it is written although
        // it is empty, and the LF typed on key 9 is saved as 0 because there is no code.
        QVERIFY(saved.endsWith(Codec::toLocal(u"KC:08,\"\",DLM:0,REP:0,CMT:\r\n"
                                              u"KC:09,\"\",DLM:0,REP:0,CMT:未使用, 後で\r\n")));

        // The next start loads the autosave file.
        f.app.reset();
        // The old app is ended first: assigning alone would build the new one while the old one
        // still existed, with both using the same folder.
        f.app =
            std::make_unique<ToolApp>(QStringLiteral("VORNEK K-SERLNK-LX Tool"), f.dir.path(), &f.catalog);
        f.context().timing = quickTiming();
        QVERIFY(f.showMain());
        QCOMPARE(f.context().DataFile, autosave);
        QCOMPARE(f.row(2), (KeyRow{"VOL+", "LF", "Rep", "音量＋, \"大\""}));
        QCOMPARE(f.row(4), (KeyRow{"", "", "", QStringLiteral("予備")}));
        QCOMPARE(f.row(9), (KeyRow{"", "", "", QStringLiteral("未使用, 後で")}));
    }

    void openAndSaveDialogs()
    {
        ToolFixture f;
        const QString path = f.dir.path() + "/in.Csv";
        QVERIFY(writeFile(path, "KC:07,\"A\",DLM:1,REP:1,CMT:c\r\n"));
        QString filter, folder, suffix;
        // One answerer serves both dialogs and overwrites the three strings each time, so a
        // comparison below speaks of the dialog that ran last.
        ModalAnswerer answer([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d)
                return false;
            filter = d->selectedNameFilter();
            folder = d->directory().absolutePath();
            suffix = d->defaultSuffix();
            // The name for saving has no extension, which lets the dialog's default suffix turn it
            // into out.Csv.
            d->selectFile(d->objectName() == "dlgOpen" ? path : f.dir.path() + "/Dat/out");
            // QFileDialog::accept is protected; calling it by name through the meta-object reaches
            // it all the same.
            QMetaObject::invokeMethod(d, "accept");
            return true;
        });
        f.part().mmOpenClick();
        QCOMPARE(filter, QStringLiteral("カンマ形式ファイル (*.Csv)"));
        // With no file loaded so far, the dialog starts in the Dat folder.
        QCOMPARE(folder, QDir(f.dir.path() + "/Dat").absolutePath());
        QCOMPARE(suffix, QStringLiteral("Csv"));
        QCOMPARE(f.row(7), (KeyRow{"A", "CR", "Rep", "c"}));
        QCOMPARE(f.context().DataFile, path);

        // The save dialog proposes the file last loaded; the default extension is added. A comment
        // typed on a key without a code is saved with its key.
        f.setCell(3, KeyTable::ColComment, "later");
        f.part().mmSaveClick();
        // The folder is now that of in.Csv, the file just loaded, and no longer Dat.
        QCOMPARE(folder, QDir(f.dir.path()).absolutePath());
        const QString out = f.dir.path() + "/Dat/out.Csv";
        QCOMPARE(f.context().DataFile, out);
        QByteArray expected;
        // Keys 1 to 6 are written out although only key 3 has text, because lines run without a
        // gap from 1 to the last key in use, here 7.
        for (int key = 1; key <= 6; ++key)
            expected += "KC:0" + QByteArray::number(key) +
                        ",\"\",DLM:0,REP:0,CMT:" + (key == 3 ? "later" : "") + "\r\n";
        QCOMPARE(readFile(out), expected + "KC:07,\"A\",DLM:1,REP:1,CMT:c\r\n");
        QCOMPARE(f.row(3), (KeyRow{"", "", "", "later"}));
        // Opened again: the comment is back on its key.
        f.setCell(3, KeyTable::ColComment, QString());
        // The cell was emptied just before, so the comment can only come back from the file.
        f.part().LoadKeyCodeFile(out);
        QCOMPARE(f.row(3), (KeyRow{"", "", "", "later"}));
    }

    void fileErrors()
    {
        ToolFixture f;
        // Both strings hold the latest message only; the answerer's count tells whether a new one
        // has appeared since.
        QString caption, text;
        ModalAnswerer answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box)
                return false;
            caption = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        // A folder exists but is no file: refused, and the table and its file name stay.
        const QString folder = f.dir.path() + "/folder.Csv";
        QDir().mkpath(folder);
        f.setRow(1, "kept");
        f.context().DataFile = QStringLiteral("before.Csv");
        f.part().LoadKeyCodeFile(folder);
        QCOMPARE(caption, QStringLiteral("File Error"));
        // The message names the file without its folder and gives the reason on a second line.
        QCOMPARE(text, QStringLiteral("Can't Open ! ... folder.Csv\nnot a regular file"));
        QCOMPARE(f.row(1).code, QStringLiteral("kept"));
        QCOMPARE(f.context().DataFile, QStringLiteral("before.Csv"));

        // The last file gone at start-up: an empty table, no message (the first show's load).
        const QString missing = f.dir.path() + "/none.Csv";
        f.part().LoadKeyCodeFile(missing);
        // Still one, the box for the folder: the missing file raised none. It does become the
        // current file, unlike the folder, which was refused.
        QCOMPARE(answer.answered, 1);
        QCOMPARE(f.row(1), KeyRow{});
        QCOMPARE(f.context().DataFile, missing);
        QCOMPARE(f.main().statusPanel(1)->text(), missing);

        f.setRow(1, "A");
        // The folders on this path do not exist, so opening the file for writing has to fail.
        const QString unwritable = f.dir.path() + "/no/such/dir/t.Csv";
        f.part().SaveKeyCodeFile(unwritable);
        QCOMPARE(answer.answered, 2);
        QCOMPARE(text, QStringLiteral("Can't Save ! ... t.Csv\nNo such file or directory"));
        QCOMPARE(f.context().DataFile, unwritable);
    }

    // Text that cannot be sent or stored is refused where it is typed or pasted, with the reason
    // beside the cell; the cell keeps what it had, and text CP932 holds goes in as typed.
    void untypeableTextIsRefused_data()
    {
        // The reason is matched in part only: it has to name the refused character in brackets, or
        // speak of a line break (改行) where the character itself could not be seen.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("accented letter") << QStringLiteral("café") << QStringLiteral("「é」");
        QTest::newRow("emoji") << QStringLiteral("a\U0001F600") << QStringLiteral("「\U0001F600」");
        // LF and CR are separate rows, since pasted text can bring either one alone.
        QTest::newRow("pasted line break") << QStringLiteral("ab\ncd") << QStringLiteral("改行");
        QTest::newRow("pasted CR") << QStringLiteral("ab\rcd") << QStringLiteral("改行");
    }

    void untypeableTextIsRefused()
    {
        QFETCH(QString, input);
        QFETCH(QString, reasonPart);
        ToolFixture f;
        QVERIFY(f.showMain());
        QTableWidget* g = f.grid();
        // The same refusal applies to codes and comments, so both columns go through every input.
        for (int column : {int(KeyTable::ColCode), int(KeyTable::ColComment)}) {
            f.setCell(3, column, QStringLiteral("old"));
            KeyGrid::select(g, 3, column);
            g->editItem(g->currentItem());
            // For a cell being edited, indexWidget returns its open editor, so this does not
            // depend on which widget has the focus.
            auto* editor = qobject_cast<QLineEdit*>(g->indexWidget(g->currentIndex()));
            QVERIFY(editor);
            // With everything selected, the insert would replace the old text. A refusal therefore
            // has to bring back "old" and not leave the editor empty.
            editor->selectAll();
            editor->insert(input); // what typing or a paste does
            auto* notice = g->findChild<QLabel*>(QStringLiteral("lblRefused"));
            QVERIFY(notice);
            QVERIFY(notice->isVisible());
            QVERIFY2(notice->text().contains(reasonPart), qPrintable(notice->text()));
            QCOMPARE(editor->text(), QStringLiteral("old"));
            editor->selectAll();
            // Kanji and half-width katakana are both in CP932, so after a refusal the same editor
            // still has to take them and commit.
            editor->insert(QStringLiteral("電源ｱ"));
            QTest::keyClick(editor, Qt::Key_Enter);
            QTRY_COMPARE(f.cell(3, column), QStringLiteral("電源ｱ"));
        }
    }

    // Codes and comments hold the receiver's bytes; a byte a cell cannot show appears as ⟦hh⟧,
    // is edited so and goes back into the same byte. What a code cannot hold is refused as typed.
    void cellsShowAndTakeEscapedBytes()
    {
        ToolFixture f;
        QVERIFY(f.showMain());
        QTableWidget* g = f.grid();
        // 0x81 opens a two-byte character in CP932, but 0x7F cannot be its second byte. Neither
        // forms a character, so both have to be kept and shown as single bytes, like the tab.
        f.setCell(2, KeyTable::ColCode, Codec::fromLocal("12\t34\x81\x7F"));
        const QModelIndex index = g->model()->index(KeyGrid::rowOfKey(2), KeyTable::ColCode);
        // The class name is checked before the cast, so displayText is asked of the grid's own
        // delegate and not of a default one.
        QCOMPARE(g->itemDelegate()->metaObject()->className(), "KeyGridDelegate");
        QCOMPARE(static_cast<QStyledItemDelegate*>(g->itemDelegate())->displayText(index.data(), QLocale()),
                 QStringLiteral("12⟦09⟧34⟦81⟧⟦7F⟧"));
        KeyGrid::select(g, 2, KeyTable::ColCode);
        g->editItem(g->currentItem());
        auto* editor = qobject_cast<QLineEdit*>(g->indexWidget(g->currentIndex()));
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("12⟦09⟧34⟦81⟧⟦7F⟧"));
        // Moves the cursor to the end without selecting, so the insert adds to the text instead of
        // replacing it.
        editor->end(false);
        editor->insert(QStringLiteral("⟦1B⟧"));
        QTest::keyClick(editor, Qt::Key_Enter);
        // Compared as bytes: the four-character marker typed at the end has become the single byte
        // 1B, and the markers shown for 09, 81 and 7F have gone back to the bytes they stood for.
        QTRY_COMPARE(Codec::toLocal(f.cell(2, KeyTable::ColCode)), QByteArray("12\t34\x81\x7F\x1B"));

        // A marker the reply and the file are read by: refused in a code, taken in a comment.
        for (int column : {int(KeyTable::ColCode), int(KeyTable::ColComment)}) {
            f.setCell(3, column, QStringLiteral("old"));
            KeyGrid::select(g, 3, column);
            g->editItem(g->currentItem());
            editor = qobject_cast<QLineEdit*>(g->indexWidget(g->currentIndex()));
            QVERIFY(editor);
            editor->selectAll();
            // Inside a quoted code this text would look like the closing quote followed by the
            // delimiter field. A comment runs to the end of its line, so there it does no harm.
            editor->insert(QStringLiteral("a\",DLM:1"));
            QCOMPARE(editor->text(),
                     column == KeyTable::ColCode ? QStringLiteral("old") : QStringLiteral("a\",DLM:1"));
            auto* notice = g->findChild<QLabel*>(QStringLiteral("lblRefused"));
            QCOMPARE(notice->isVisible(), column == KeyTable::ColCode);
            if (column == KeyTable::ColCode)
                QVERIFY2(notice->text().contains(QStringLiteral("「DLM:」")), qPrintable(notice->text()));
            QTest::keyClick(editor, Qt::Key_Enter);
            // Hidden by hand so that a notice from the code column is not still showing when the
            // comment column is checked.
            notice->hide();
        }
        QCOMPARE(f.cell(3, KeyTable::ColComment), QStringLiteral("a\",DLM:1"));
    }

    // The table file of the last run (the autosave) in a form the tool reads, or refused: a
    // refused file is said once, leaves the grid empty and is kept as it was by the close.
    void autosaveReadOrRefusedAtStart_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message"); // empty: read
        QTest::addColumn<QByteArray>("savedAtClose");
        // Starts with a colon and not with a key, so the first line is refused. The bytes expected
        // after the close are the very ones put in.
        QTest::newRow("firmware image")
            << QByteArray(":10000000214601360121470136007EFE09D2190140\r\n:00000001FF\r\n")
            << "Can't Open ! ... kserlnk-tool.Csv\nline 1: not a key line"
            << QByteArray(":10000000214601360121470136007EFE09D2190140\r\n:00000001FF\r\n");
        // Lower-case names, semicolons and an unquoted code are read without a message, and the
        // close rewrites the line in the standard form. The semicolon inside the comment comes
        // back as a comma.
        QTest::newRow("semicolon table") << QByteArray("kc:01;1001;dlm:4;rep:0;cmt:x;y\r\n") << ""
                                         << QByteArray("KC:01,\"1001\",DLM:4,REP:0,CMT:x,y\r\n");
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end: 2 for the mark and 15 characters of 2 bytes make 32. The literal is split so that a
        // digit after \0 is not read as part of an octal escape. Key 1 is saved as an empty line
        // before key 2.
        QTest::newRow("UTF-16 with a mark")
            << QByteArray("\xFF\xFEK\0C\0:\0"
                          "0\0"
                          "2\0,\0\"\0"
                          "9\0\"\0,\0D\0L\0M\0:\0"
                          "1\0",
                          32)
            << "" << QByteArray("KC:01,\"\",DLM:0,REP:0,CMT:\r\nKC:02,\"9\",DLM:1,REP:0,CMT:\r\n");
    }
    void autosaveReadOrRefusedAtStart()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFETCH(QByteArray, savedAtClose);
        ToolFixture f;
        const QString autosave = f.context().autosavePath();
        QVERIFY(writeFile(autosave, file));
        // Stores the autosave's path as the last file, which the new app then finds at its start.
        // Loading before saving keeps the other entries of the settings file.
        IniFile ini(f.context().settingsPath());
        QVERIFY(ini.load());
        ini.writeString("FILE", "DataFile", autosave);
        QVERIFY(ini.save());
        f.app.reset();
        f.app =
            std::make_unique<ToolApp>(QStringLiteral("VORNEK K-SERLNK-LX Tool"), f.dir.path(), &f.catalog);
        f.tool().sounds->setMuted(true);
        QStringList warnings;
        ModalAnswerer answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box)
                return false;
            warnings << box->text();
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        QVERIFY(f.showMain());
        // Comparing the whole list checks the number of messages as well as their text, so a
        // second one for the same file would fail too.
        QCOMPARE(warnings, message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty())
            QCOMPARE(KeyGrid::read(f.grid()), KeyTable());
        f.main().close();
        QCOMPARE(readFile(autosave), savedAtClose);
    }

    // The close never replaces an autosave table that this run neither loaded nor changed with
    // an empty grid (a settings file without DataFile, or one that could not be read).
    void closeKeepsAnAutosaveItNeverSaw_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("hugeSettings");
        QTest::newRow("untouched") << false << false;
        QTest::newRow("edited") << true << false;
        QTest::newRow("settings file above the cap") << false << true;
    }

    void closeKeepsAnAutosaveItNeverSaw()
    {
        QFETCH(bool, edit);
        QFETCH(bool, hugeSettings);
        ToolFixture f;
        const QString autosave = f.context().autosavePath();
        QByteArray table;
        // Seventy full lines make any replacement by a shorter or empty table plain to see. The
        // number is padded to two digits, so 1 gives KC:01.
        for (int key = 1; key <= 70; ++key)
            table += "KC:" + QByteArray::number(key).rightJustified(2, '0') + ",\"K\",DLM:0,REP:0,CMT:\r\n";
        QVERIFY(writeFile(autosave, table));
        QStringList warnings;
        ModalAnswerer answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box)
                return false;
            warnings << box->text();
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        QByteArray settings;
        if (hugeSettings) {
            // Another program's section of more than 4 MiB, with our DataFile in it.
            settings = "[FILE]\r\nDataFile=" + autosave.toUtf8() + "\r\n[OTHER]\r\n";
            // Stops at the first size above the cap. The size grows with each line, which also
            // makes every key name different.
            while (settings.size() <= FileIo::SettingsFileCap)
                settings += "Key" + QByteArray::number(settings.size()) + "=value\r\n";
            f.app.reset();
            QVERIFY(writeFile(f.dir.path() + "/kserlnk-tool.ini", settings));
            f.app = std::make_unique<ToolApp>(QStringLiteral("VORNEK K-SERLNK-LX Tool"), f.dir.path(),
                                              &f.catalog);
            f.tool().sounds->setMuted(true);
        }
        QVERIFY(f.showMain());
        QCOMPARE(warnings.size(), hugeSettings ? 1 : 0);
        // Empty even when the large file names a DataFile, because settings above the cap are not
        // read.
        QCOMPARE(f.context().DataFile, QString());
        QCOMPARE(f.row(1), KeyRow{});
        // One changed cell is enough for the grid to count as the user's table, and the close then
        // writes it over the seventy lines.
        if (edit)
            f.setCell(1, KeyTable::ColCode, QStringLiteral("new"));
        f.main().close();
        if (edit) {
            QCOMPARE(readFile(autosave), QByteArray("KC:01,\"new\",DLM:0,REP:0,CMT:\r\n"));
        } else {
            QCOMPARE(readFile(autosave), table);
        }
        if (hugeSettings) {
            // Kept as it was, and said once.
            QCOMPARE(readFile(f.dir.path() + "/kserlnk-tool.ini"), settings);
            QCOMPARE(warnings.size(), 1);
            // The settings file was left as it was, so there is no newly written entry to check
            // below.
            return;
        }
        // Either way the next start loads the autosave.
        IniFile ini(f.context().settingsPath());
        QVERIFY(ini.load());
        // The path is recorded even when the close left the autosave itself alone.
        QCOMPARE(ini.readString("FILE", "DataFile", QString()), autosave);
    }

    // Open with a name that is not there: a message, and the table and its name stay.
    void openRefusesAMissingFile()
    {
        ToolFixture f;
        QVERIFY(f.showMain());
        f.setRow(4, QStringLiteral("keep"));
        // Only a name, with no file behind it: the test is whether the refused open replaces it.
        f.context().DataFile = f.dir.path() + QStringLiteral("/mine.Csv");
        const QString missing = f.dir.path() + QStringLiteral("/typo.Csv");
        QStringList texts;
        ModalAnswerer answer([&](QWidget* w) {
            // The same answerer takes the file dialog first and then the message that the refused
            // name brings up.
            if (auto* d = qobject_cast<QFileDialog*>(w)) {
                d->selectFile(missing);
                QMetaObject::invokeMethod(d, "accept");
                return true;
            }
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                texts << box->text();
                box->button(QMessageBox::Ok)->click();
                return true;
            }
            return false;
        });
        f.part().mmOpenClick();
        // Polled because the message may be handled after the click has returned. The size has to
        // be exactly one before first() is used.
        QTRY_COMPARE(texts.size(), 1);
        QVERIFY(texts.first().startsWith(QStringLiteral("Can't Open ! ... typo.Csv")));
        QCOMPARE(f.row(4).code, QStringLiteral("keep"));
        QCOMPARE(f.context().DataFile, f.dir.path() + QStringLiteral("/mine.Csv"));
    }
};

// Makes the application object that widgets need and runs each private slot, pairing a test with
// the function of the same name plus _data. The class is declared in a .cpp file, so its moc
// output is included below.
QTEST_MAIN(TestKeyGrid)
#include "tst_keygrid.moc"
