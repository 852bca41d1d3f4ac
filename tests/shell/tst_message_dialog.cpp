// The message dialog's four modes and its two special button rules.
#include "ui/D_Msg.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
};

void TestMessageDialog::modes_data()
{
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
    dialog.mode = mode;
    dialog.show();
    auto* panel = dialog.findChild<QWidget*>("pnlBase");
    auto* start = dialog.findChild<QPushButton*>("btnStart");
    auto* cancel = dialog.findChild<QPushButton*>("btnCancel");
    QTEST(panel->size(), "panel");
    QTEST(start->isVisible(), "startShown");
    QTEST(cancel->text(), "cancelCaption");
    if (start->isVisible()) {
        QTEST(start->text(), "startCaption");
        QTRY_VERIFY(start->hasFocus() || !QApplication::focusWidget());
    }
    QVERIFY(cancel->geometry().bottom() < panel->height());
    QVERIFY(cancel->geometry().right() < panel->width());
}

void TestMessageDialog::noticeButtonAnswersCancel()
{
    TfrmMsg dialog(nullptr);
    QTimer::singleShot(50, &dialog, [&] { dialog.findChild<QPushButton*>("btnCancel")->click(); });
    QCOMPARE(dialog.ask(QStringLiteral("Key Code"), QStringLiteral("done"), 1), int(QDialog::Rejected));
    QCOMPARE(dialog.findChild<QLabel*>("lblMsg")->text(), QStringLiteral("done"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Key Code"));
}

void TestMessageDialog::confirmationOkOnlyWhileSetupOpen()
{
    TfrmMsg dialog(nullptr);
    bool setupOpen = false;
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
    const int expected =
        main.frameGeometry().left() + (main.frameGeometry().width() - dialog.frameGeometry().width()) / 2;
    QCOMPARE(dialog.frameGeometry().left(), expected);
    QCOMPARE(dialog.y(), 250);
}

QTEST_MAIN(TestMessageDialog)
#include "tst_message_dialog.moc"
