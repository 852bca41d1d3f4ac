// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The message dialog's four modes and its two special button rules.
#include "ui/D_Msg.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

// Checks TfrmMsg through child widgets looked up by object name and through its setupOpen,
// downloadOpen and loaderEntry callbacks. ask() blocks until the dialog is answered, so a test
// that calls it first queues a single-shot timer; the lambda then clicks, presses or measures from
// inside the dialog's own event loop. Some path through that lambda has to close the dialog, or
// the test would hang in ask(). Functions ending in _data supply the rows for the function of the
// same name.
class TestMessageDialog : public QObject
{
    Q_OBJECT
private slots:
    void modes_data();
    void modes();
    void noticeButtonAnswersCancel();
    void confirmationOkOnlyWhileSetupOpen();
    void startWhileUpdateWindowOpenSendsEntryCommands();
    void centredOnMainWindowKeepingTop();
    void longTextIsShownWhole_data();
    void longTextIsShownWhole();
    void enterPressesTheDefaultButton_data();
    void enterPressesTheDefaultButton();
    void secondNoticeWhileTheFirstIsOpen();
};

void TestMessageDialog::modes_data()
{
    // The sizes are compared exactly with pnlBase. startCaption stays empty for modes 1 and 2,
    // where Start is hidden and its caption is not compared.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<bool>("startShown");
    QTest::addColumn<QString>("startCaption");
    QTest::addColumn<QString>("cancelCaption");
    QTest::newRow("start confirmation") << 0 << QSize(320, 64) << true << "Start"
                                        << "Cancel";
    QTest::newRow("notice") << 1 << QSize(150, 64) << false << ""
                            << "OK";
    QTest::newRow("waiting") << 2 << QSize(300, 80) << false << ""
                             << "Close";
    QTest::newRow("confirmation") << 3 << QSize(300, 64) << true << "OK"
                                  << "Cancel";
}

void TestMessageDialog::modes()
{
    QFETCH(int, mode);
    QMainWindow main;
    main.show();
    TfrmMsg dialog(&main);
    // The mode is set directly and show() is used instead of ask(), so there is no blocking loop
    // and the widgets can be read right here.
    dialog.mode = mode;
    // A text that fits every mode's area: the areas are the least sizes.
    dialog.findChild<QLabel*>("lblMsg")->setText(QStringLiteral("OK"));
    dialog.show();
    auto* panel = dialog.findChild<QWidget*>("pnlBase");
    auto* start = dialog.findChild<QPushButton*>("btnStart");
    auto* cancel = dialog.findChild<QPushButton*>("btnCancel");
    QTEST(panel->size(), "panel");
    QTEST(start->isVisible(), "startShown");
    QTEST(cancel->text(), "cancelCaption");
    if (start->isVisible()) {
        QTEST(start->text(), "startCaption");
        // Focus arrives only once the window is activated, which happens after show() returns, so
        // this polls. No focus widget at all also passes, because a platform may leave the window
        // inactive.
        QTRY_VERIFY(start->hasFocus() || !QApplication::focusWidget());
    }
    // bottom() and right() name the last pixel inside the button, hence the strict comparison: in
    // a panel 64 high the last row is 63.
    QVERIFY(cancel->geometry().bottom() < panel->height());
    QVERIFY(cancel->geometry().right() < panel->width());
}

void TestMessageDialog::noticeButtonAnswersCancel()
{
    TfrmMsg dialog(nullptr);
    // The dialog is the timer's context object, so the lambda is dropped if the dialog is gone
    // before the 50 ms are over.
    QTimer::singleShot(50, &dialog, [&] { dialog.findChild<QPushButton*>("btnCancel")->click(); });
    // The one button of a notice reads OK but is btnCancel, so its answer is Rejected. Callers
    // cannot tell OK from closing by this result.
    QCOMPARE(dialog.ask(QStringLiteral("Key Code"), QStringLiteral("done"), 1), int(QDialog::Rejected));
    QCOMPARE(dialog.findChild<QLabel*>("lblMsg")->text(), QStringLiteral("done"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Key Code"));
}

void TestMessageDialog::confirmationOkOnlyWhileSetupOpen()
{
    TfrmMsg dialog(nullptr);
    bool setupOpen = false;
    // The flag is captured by reference and changes between the two clicks without a new showing,
    // so the dialog has to ask the callback at each click.
    dialog.setupOpen = [&] { return setupOpen; };
    QTimer::singleShot(50, &dialog, [&] {
        dialog.findChild<QPushButton*>("btnStart")->click(); // setup window closed: nothing
        QVERIFY(dialog.isVisible());
        setupOpen = true;
        dialog.findChild<QPushButton*>("btnStart")->click();
    });
    QCOMPARE(dialog.ask(QString(), QString(), 3), int(QDialog::Accepted));
}

void TestMessageDialog::startWhileUpdateWindowOpenSendsEntryCommands()
{
    TfrmMsg dialog(nullptr);
    int entries = 0;
    // With the update window reported open, Start in mode 0 calls loaderEntry and leaves the
    // dialog up. Two clicks must give two calls, and only Cancel then ends ask().
    dialog.downloadOpen = [] { return true; };
    dialog.loaderEntry = [&] { ++entries; };
    QTimer::singleShot(50, &dialog, [&] {
        auto* start = dialog.findChild<QPushButton*>("btnStart");
        start->click();
        start->click();
        QVERIFY(dialog.isVisible());
        dialog.findChild<QPushButton*>("btnCancel")->click();
    });
    QCOMPARE(dialog.ask(QString(), QString(), 0), int(QDialog::Rejected));
    QCOMPARE(entries, 2);
}

void TestMessageDialog::centredOnMainWindowKeepingTop()
{
    QMainWindow main;
    main.setGeometry(100, 100, 600, 500);
    main.show();
    TfrmMsg dialog(&main);
    dialog.mode = 1;
    dialog.setTop(250);
    dialog.show();
    // Both widths include the window frame. With a main frame at left 100 and 600 wide and a
    // dialog frame 150 wide, the result is 100 + 450 / 2 = 325.
    const int expected =
        main.frameGeometry().left() + (main.frameGeometry().width() - dialog.frameGeometry().width()) / 2;
    QCOMPARE(dialog.frameGeometry().left(), expected);
    QCOMPARE(dialog.y(), 250);
}

void TestMessageDialog::longTextIsShownWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("a stop") << QStringLiteral("読込失敗！\nKey 37 で止まりました。\n表は読込前のままです。")
                            << false;
    QTest::newRow("a refusal") << QStringLiteral(
                                      "登録できません。\nKey 12: 「DLM:」はコードに使えません (a marker of "
                                      "the key reply and the table file)")
                               << false;
    QString all = QStringLiteral("登録失敗！\n照合で違いがありました:");
    // One arg() call fills both %1 in a line, so key 7 gives "K7" and "X7". With the two heading
    // lines the text has 72 lines, meant to outgrow the screen.
    for (int key = 1; key <= 70; ++key)
        all += QStringLiteral("\nKey %1: 書込 \"K%1\" CRLF / 受信機 \"X%1\" CRLF").arg(key);
    QTest::newRow("every key, beyond the screen") << all << true;
}

// A notice longer than its mode's area makes the dialog wider, then taller, so every line shows;
// beyond the screen it scrolls, and the dialog stays on the screen.
void TestMessageDialog::longTextIsShownWhole()
{
    QFETCH(QString, text);
    QFETCH(bool, scrolls);
    QMainWindow main;
    main.setGeometry(100, 100, 500, 500);
    main.show();
    TfrmMsg dialog(&main);
    // Results are stored here and compared after ask() returns. A failing check inside the lambda
    // would leave it before the click that closes the dialog.
    QSize panel;
    bool cut = false, scrollBar = false, tallerThanArea = false, onScreen = false;
    // The two start values differ on purpose of the comparison below: if the lambda never
    // measured, 0 against -1 fails.
    int height = 0, unwrapped = -1;
    QTimer::singleShot(50, &dialog, [&] {
        auto* label = dialog.findChild<QLabel*>("lblMsg");
        auto* area = dialog.findChild<QScrollArea*>("scrMsg");
        panel = dialog.findChild<QWidget*>("pnlBase")->size();
        // Every line within the label, none cut at its right edge (a long one wraps at blanks).
        for (const QString& line : text.split(QLatin1Char('\n')))
            cut |= label->fontMetrics().horizontalAdvance(line) > label->width() && !line.contains(u' ');
        height = label->height();
        // At a width of 10000 no line wraps, so heightForWidth gives the text's natural height. A
        // short text is stretched to the viewport instead, hence the larger of the two.
        unwrapped = std::max(area->viewport()->height(), label->heightForWidth(10000));
        scrollBar = area->verticalScrollBar()->isVisible();
        tallerThanArea = label->height() > area->viewport()->height();
        onScreen = dialog.screen()->availableGeometry().contains(dialog.frameGeometry());
        dialog.findChild<QPushButton*>("btnCancel")->click();
    });
    dialog.ask(QStringLiteral("確認"), text, 1);
    // 150 is the least panel width of mode 1 in modes_data; each of the texts must have widened
    // it.
    QVERIFY(panel.width() > 150);
    QVERIFY(!cut);
    QCOMPARE(height, unwrapped); // no line wrapped where the screen had room for it
    QCOMPARE(scrollBar, scrolls);
    QCOMPARE(tallerThanArea, scrolls);
    QVERIFY(onScreen);
}

void TestMessageDialog::enterPressesTheDefaultButton_data()
{
    QTest::addColumn<int>("before"); // the mode of an earlier showing, -1 for none
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("setupOpen");
    QTest::addColumn<int>("result"); // -1: still open after Enter
    QTest::newRow("start confirmation: Start") << -1 << 0 << false << int(QDialog::Accepted);
    QTest::newRow("notice: OK") << -1 << 1 << false << int(QDialog::Rejected);
    QTest::newRow("waiting: Close") << -1 << 2 << false << int(QDialog::Rejected);
    QTest::newRow("confirmation: OK") << -1 << 3 << true << int(QDialog::Accepted);
    QTest::newRow("confirmation, setup closed: nothing") << -1 << 3 << false << -1;
    // The notice after a confirmation: its one button is the default now, not the hidden Start.
    QTest::newRow("notice after a start confirmation") << 0 << 1 << false << int(QDialog::Rejected);
}

// Enter as the user presses it, on the widget that has the focus in the shown dialog.
void TestMessageDialog::enterPressesTheDefaultButton()
{
    QFETCH(int, before);
    QFETCH(int, mode);
    QFETCH(bool, setupOpen);
    QFETCH(int, result);
    QMainWindow main;
    main.show();
    TfrmMsg dialog(&main);
    dialog.setupOpen = [&] { return setupOpen; };
    // Reported closed, so that Start in mode 0 accepts the dialog instead of sending entry
    // commands and staying open.
    dialog.downloadOpen = [] { return false; };
    auto pressEnter = [&dialog] {
        // focusWidget() of the dialog names the child that has or would get the focus, so this
        // works even when the window is not active.
        QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
        QTest::keyClick(target, Qt::Key_Return);
    };
    // The earlier showing uses the same object, so whatever default button it left behind is still
    // there for the second one.
    if (before >= 0) {
        QTimer::singleShot(20, &dialog, pressEnter);
        dialog.ask(QString(), QString(), before);
    }
    bool openAfterEnter = false;
    QTimer::singleShot(20, &dialog, [&] {
        pressEnter();
        openAfterEnter = dialog.isVisible();
        if (openAfterEnter)
            dialog.findChild<QPushButton*>("btnCancel")->click();
    });
    const int answer = dialog.ask(QStringLiteral("確認"), QStringLiteral("text"), mode);
    // When Enter left the dialog open, Cancel closed it and its Rejected says nothing about Enter,
    // so -1 replaces it.
    QCOMPARE(openAfterEnter ? -1 : answer, result);
}

// A notice that comes while another is open (a port lost while "登録完了！" waits for OK) is
// shown on its own and answered, not dropped; the first keeps its text and mode.
void TestMessageDialog::secondNoticeWhileTheFirstIsOpen()
{
    QMainWindow main;
    main.show();
    TfrmMsg dialog(&main);
    // -2 is neither Accepted nor Rejected, so a second ask() that never returned a result shows.
    int secondAnswer = -2;
    QString secondText, firstTextMeanwhile;
    // The nesting sets the order: this fires inside the first ask(), queues the inner timer, then
    // blocks in the second ask(), where the inner timer answers. Queued after that call, the inner
    // timer would come too late.
    QTimer::singleShot(30, &dialog, [&] {
        QTimer::singleShot(30, &dialog, [&] {
            auto* second = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The second notice has to be a dialog object of its own; clicking in the first one
            // would answer the wrong question.
            if (second && second != &dialog) {
                secondText = second->findChild<QLabel*>("lblMsg")->text();
                second->findChild<QPushButton*>("btnStart")->click();
            }
        });
        secondAnswer = dialog.ask(QStringLiteral("確認"), QStringLiteral("second"), 3);
        firstTextMeanwhile = dialog.findChild<QLabel*>("lblMsg")->text();
        dialog.findChild<QPushButton*>("btnCancel")->click();
    });
    // Mode 3 accepts only while setup is open, so the second dialog must use this callback too.
    // Setting it after the timer is fine, as timers fire only once ask() runs the event loop.
    dialog.setupOpen = [] { return true; };
    QCOMPARE(dialog.ask(QStringLiteral("Key Code"), QStringLiteral("first"), 1), int(QDialog::Rejected));
    QCOMPARE(secondText, QStringLiteral("second"));
    QCOMPARE(secondAnswer, int(QDialog::Accepted));
    QCOMPARE(firstTextMeanwhile, QStringLiteral("first"));
}

QTEST_MAIN(TestMessageDialog)
#include "tst_message_dialog.moc"
