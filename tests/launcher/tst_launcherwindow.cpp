// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "D_Main.h"
#include "ImageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>

namespace {

using Keys = std::map<QString, QString>;

// An empty log gives one empty line, not an empty list, because split() returns the whole text
// when it finds no separator.
QStringList logOf(TfrmMain& window)
{
    return window.findChild<QPlainTextEdit*>(QStringLiteral("memoLog"))->toPlainText().split(u'\n');
}

// Finds a control by its object name, so renaming a control in the window breaks the tests. T may
// be a base class: QWidget will do where only visibility or geometry matters. The assertion is
// active only in builds that keep Q_ASSERT.
template <typename T> T* control(TfrmMain& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT(found);
    return found;
}

} // namespace

// Drives the real main window. A test writes settings and data files into m_dir, builds a window
// on them, then reads controls by object name or clicks them. Shell scripts stand in for
// installers and talk to the test through two files: "go" lets a script continue, and "ran" holds
// what it was started with.
class TestLauncherWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_oldCurrent;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Aborts the program with qFatal, because QVERIFY contains a plain return and cannot be used
    // in a function that returns a value.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(name));
        file.write(bytes);
        return file.fileName();
    }
    QString writeText(const QString& name, const QString& text)
    {
        QStringEncoder encoder("CP932");
        return writeFile(name, encoder.encode(text));
    }
    QString writePicture(const QString& name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels. The file format follows from the suffix of the
        // name passed in.
        image.fill(Qt::darkCyan);
        image.save(path(name));
        return path(name);
    }
    // An installer stand-in: waits until the test lets it go (so the test can look at the window
    // while it runs), then records its name and arguments.
    QString writeScript(const QString& name)
    {
        // The wait ends after 600 rounds of 0.05 seconds, about 30 seconds, so a failed test
        // leaves no script behind for good. printf repeats its format for each argument, which
        // puts the script's path, the argument count and each argument on a line of its own. The
        // two-value arg() fills both places in one pass and leaves "%s" alone.
        const QString script =
            QStringLiteral("#!/bin/sh\n"
                           "n=0\n"
                           "while [ ! -e \"%1\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                           "printf '%s\\n' \"$0\" \"$#\" \"$@\" > \"%2\"\n")
                .arg(path(QStringLiteral("go")), path(QStringLiteral("ran")));
        const QString file = writeFile(name, script.toUtf8());
        // A newly written file has no execute permission, and the script could not be started
        // without it.
        QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner);
        return file;
    }
    // The list is empty as long as no script has finished. A script started without arguments
    // gives its path and "0". Dropping empty parts removes the piece after the last line end.
    QStringList ran() const
    {
        QFile file(path(QStringLiteral("ran")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QString writeIni(const Keys& keys)
    {
        QString text = QStringLiteral("[FILE]\r\n");
        for (const auto& [key, value] : keys)
            text += key + u'=' + value + QStringLiteral("\r\n");
        return writeText(QStringLiteral("InstallLauncher.ini"), text);
    }
    // The settings file is written before the window is built on it, and the caller owns the
    // window. Each call replaces the settings of the one before.
    std::unique_ptr<TfrmMain> showWindow(const Keys& keys)
    {
        auto window = std::make_unique<TfrmMain>(writeIni(keys), m_dir.path());
        window->show();
        return window;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCurrent = QDir::currentPath();
        // Relative names in the settings, such as "doc.txt" or ".", then refer to the files
        // written here.
        QDir::setCurrent(m_dir.path());
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }
    // Runs before each test and each data row. A "go" left over would let the next script finish
    // before the test has looked at the window, and an old "ran" would look like a new start.
    void init()
    {
        QFile::remove(path(QStringLiteral("go")));
        QFile::remove(path(QStringLiteral("ran")));
    }

    void fullSettings()
    {
        // The helpers inside the list run while it is being built, so the pictures and texts exist
        // before the window reads them.
        auto window = showWindow({
            {"AP_TITLE", QStringLiteral("取付メニュー")},
            {"VNK_LOGO", writePicture("logo.png", {242, 86})},
            {"APP_NAME", "\" Tool \""},
            {"APP_IMG_", writePicture("app.jpg", {300, 400})},
            {"APP_CMT_", writeText("app.txt", QStringLiteral("アプリ\r\n2行目"))},
            {"USB_CMT_", writeText("usb.txt", QStringLiteral("ドライバ"))},
            {"DOC_PATH", m_dir.path()},
            {"DOC_CMT_", writeText("doc.txt", QStringLiteral("説明書"))},
        });
        TfrmMain& w = *window;
        QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The base panel has a margin of 2 on each side: 2 + 693 + 2 = 697 and 2 + 326 + 2 = 330.
        QCOMPARE(w.size(), QSize(697, 330));
        QCOMPARE(control<QWidget>(w, "pnlBase")->geometry(), QRect(2, 2, 693, 326));
        // The log starts at y = 330, just below the closed window's edge, so it is out of sight
        // until the window grows.
        QCOMPARE(control<QWidget>(w, "memoLog")->geometry(), QRect(2, 330, 693, 135));

        QCOMPARE(control<QLabel>(w, "lblTitle")->text(), QStringLiteral("取付メニュー"));
        QVERIFY(!control<ImageBox>(w, "imgLogo")->pixmap().isNull());
        QCOMPARE(control<QGroupBox>(w, "gboxApp")->title(), QStringLiteral(" Tool "));
        // isHidden() tells the control's own state, whether or not its parents are on screen.
        QVERIFY(!control<ImageBox>(w, "imgApp")->isHidden());
        QVERIFY(!control<ImageBox>(w, "imgApp")->pixmap().isNull());
        QCOMPARE(control<QPlainTextEdit>(w, "memoAppCmt")->toPlainText(), QStringLiteral("アプリ\n2行目"));
        QVERIFY(!control<QWidget>(w, "gboxUSB")->isHidden());
        QCOMPARE(control<QPlainTextEdit>(w, "memoUSB")->toPlainText(), QStringLiteral("ドライバ"));
        QVERIFY(!control<QWidget>(w, "pnlDoc")->isHidden());
        QCOMPARE(control<QPlainTextEdit>(w, "memoDocCmt")->toPlainText(), QStringLiteral("説明書"));
        QVERIFY(control<QRadioButton>(w, "rbWin11")->isChecked());
        QCOMPARE(control<QPushButton>(w, "btnClose")->text(), QStringLiteral("閉じる"));
    }

    void visibility_data()
    {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<bool>("usbShown");
        QTest::addColumn<bool>("docShown");
        QTest::addColumn<bool>("pictureShown");

        // Both installers exist, yet without USB_CMT_ the driver group stays hidden.
        QTest::newRow("installers without comment")
            << Keys{{"USB_DW10", "/bin/true"}, {"USB_DW11", "/bin/true"}} << false << false << false;
        QTest::newRow("comment file missing") << Keys{{"USB_CMT_", "absent.txt"}} << true << false << false;
        QTest::newRow("doc comment without folder")
            << Keys{{"DOC_CMT_", "doc.txt"}} << false << false << false;
        QTest::newRow("folder") << Keys{{"DOC_PATH", "."}} << false << true << false;
        QTest::newRow("picture missing") << Keys{{"APP_IMG_", "absent.png"}} << false << false << false;
        // The file exists but holds text, so it cannot be loaded as a picture and the box stays
        // hidden as if it were missing.
        QTest::newRow("picture unreadable") << Keys{{"APP_IMG_", "doc.txt"}} << false << false << false;
        QTest::newRow("picture") << Keys{{"APP_IMG_", "pic.bmp"}} << false << false << true;
    }
    void visibility()
    {
        QFETCH(Keys, keys);
        QFETCH(bool, usbShown);
        QFETCH(bool, docShown);
        QFETCH(bool, pictureShown);
        // The rows name these files without a folder, so they must be in place before the window
        // is built.
        writeText("doc.txt", QStringLiteral("説明書"));
        writePicture("pic.bmp", {20, 10});
        auto window = showWindow(keys);
        QCOMPARE(!control<QWidget>(*window, "gboxUSB")->isHidden(), usbShown);
        QCOMPARE(!control<QWidget>(*window, "pnlDoc")->isHidden(), docShown);
        QCOMPARE(!control<QWidget>(*window, "imgApp")->isHidden(), pictureShown);
        QCOMPARE(control<QLabel>(*window, "pnlTJ")->text(), QStringLiteral("None Image"));
        // This holds for the row with DOC_CMT_ too: doc.txt exists, but without DOC_PATH it is not
        // loaded.
        QVERIFY(control<QPlainTextEdit>(*window, "memoDocCmt")->toPlainText().isEmpty());
        // A settings file without "APP_CMT_" leaves the comment empty: no notice.
        QVERIFY(control<QPlainTextEdit>(*window, "memoAppCmt")->toPlainText().isEmpty());
        QVERIFY(!control<QWidget>(*window, "gboxApp")->isHidden());
    }

    void noSettingsFileAndLogToggle()
    {
        // Built directly, because showWindow would write the very settings file that has to be
        // absent.
        TfrmMain window(path(QStringLiteral("absent.ini")), QStringLiteral("/media/cd"));
        window.show();
        QCOMPARE(control<QLabel>(window, "lblTitle")->text(),
                 QStringLiteral("VORNEK Applicaton Install Menu"));
        QCOMPARE(control<QGroupBox>(window, "gboxApp")->title(), QStringLiteral(" Application "));
        QVERIFY(control<QWidget>(window, "gboxUSB")->isHidden());
        QVERIFY(control<QWidget>(window, "pnlDoc")->isHidden());
        QVERIFY(control<QWidget>(window, "imgApp")->isHidden());
        // Not a medium's menu: the window says which file it looked for.
        const QString notice = control<QPlainTextEdit>(window, "memoAppCmt")->toPlainText();
        QVERIFY2(notice.contains(path(QStringLiteral("absent.ini"))), qPrintable(notice));
        const QStringList expected = {
            "AppFile:" + QDir::toNativeSeparators(QStringLiteral("/media/cd/vnkApp/Setup.exe")),
            "AppImg :",
            "AppCmt :",
            "USBDw10:",
            "USBDw11:",
            "USBCmt :",
            "DocPath:",
        };
        QCOMPARE(logOf(window), expected);

        QLabel* title = control<QLabel>(window, "lblTitle");
        QVERIFY(!window.logShown());
        QTest::mouseDClick(title, Qt::LeftButton);
        QVERIFY(window.logShown());
        // The panel, the log and three gaps of 2 pixels above, between and below: 2 + 326 + 2 +
        // 135 + 2 = 467.
        QCOMPARE(window.height(), 326 + 135 + 6);
        QTest::mouseDClick(title, Qt::LeftButton);
        QVERIFY(!window.logShown());
        QCOMPARE(window.height(), 330);
    }

    // Each button starts its program, disabled and minimised until the program has ended.
    void startsAndWaits_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("win10");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Win11 at start") << "btnUSB" << false << "dw11.sh";
        QTest::newRow("~Win10 chosen") << "btnUSB" << true << "dw10.sh";
        QTest::newRow("application") << "btnApp" << false << "app.sh";
    }
    void startsAndWaits()
    {
        QFETCH(QString, button);
        QFETCH(bool, win10);
        QFETCH(QString, expected);
        // USB_CMT_ is there only to show the group that holds btnUSB; the text file itself need
        // not exist.
        auto window = showWindow({{"USB_DW10", writeScript("dw10.sh")},
                                  {"USB_DW11", writeScript("dw11.sh")},
                                  {"USB_CMT_", "usb.txt"},
                                  {"APP_FILE", writeScript("app.sh")}});
        control<QRadioButton>(*window, win10 ? "rbWin10" : "rbWin11")->setChecked(true);
        auto* btn = window->findChild<QPushButton*>(button);

        // The starting values are the failing ones, so the test also fails if the timer below
        // never fires.
        bool sawDisabled = false, sawMinimised = false, sawRunning = false, ranEarly = true;
        // The click does not return until the script has ended, so the window can only be looked
        // at from the event loop that runs meanwhile. The timer must therefore be set before the
        // click.
        QTimer::singleShot(0, this, [&] {
            sawDisabled = !btn->isEnabled();
            sawMinimised = window->isMinimized();
            sawRunning = window->programRunning();
            ranEarly = QFile::exists(path(QStringLiteral("ran")));
            // Comes last: once "go" exists the script may finish and the state being checked is
            // gone.
            writeFile(QStringLiteral("go"), "");
        });
        QTest::mouseClick(btn, Qt::LeftButton);

        QVERIFY(sawDisabled);
        QVERIFY(sawMinimised);
        QVERIFY(sawRunning);
        QVERIFY(!ranEarly);
        // Waited for: the program has finished when the click returns.
        QCOMPARE(ran(), (QStringList{path(expected), "0"}));
        QVERIFY(btn->isEnabled());
        QVERIFY(!window->isMinimized());
        QStringList log = logOf(*window);
        // Seven lines from the settings and one for the program started.
        QCOMPARE(log.size(), 8);
        QCOMPARE(log.last(), path(expected));
    }

    void missingPrograms()
    {
        auto window = showWindow({{"APP_FILE", path("vnkApp/Setup.exe")},
                                  {"USB_DW11", path("absent.sh")},
                                  {"USB_CMT_", "usb.txt"}});
        QString message;
        QTimer answer;
        // The message box is modal and holds up the click until it is answered. This timer looks
        // for it every 20 ms, keeps its text and closes it; without that the test would hang.
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->text();
                box->accept();
            }
        });
        answer.start(20);

        // A missing driver installer does nothing at all.
        QTest::mouseClick(control<QPushButton>(*window, "btnUSB"), Qt::LeftButton);
        QCOMPARE(message, QString());
        // Still the seven lines from the settings: nothing was logged for the missing driver
        // installer.
        QCOMPARE(logOf(*window).size(), 7);

        QTest::mouseClick(control<QPushButton>(*window, "btnApp"), Qt::LeftButton);
        QCOMPARE(message, QStringLiteral("Canceled the process"));
        QVERIFY(!window->isMinimized());
        QVERIFY(control<QPushButton>(*window, "btnApp")->isEnabled());
        // The application's path is logged even though it could not be started.
        QCOMPARE(logOf(*window).last(), path("vnkApp/Setup.exe"));
        QVERIFY(!window->programRunning());
    }

    // The folder goes to the folder opener as one argument: nothing in it reaches a shell.
    void documentsFolder()
    {
        // If a shell saw this name, it would run the touch commands and leave "injected" or
        // "injected2" in the current folder, which is what the last two checks look for.
        const QString folder = QStringLiteral("my docs; touch injected $(touch injected2)");
        QDir(m_dir.path()).mkpath(folder);
        auto window = showWindow({{"DOC_PATH", folder}});
        const QString opener = writeScript("opener.sh");
        window->model().setFolderOpener(opener);
        // Written before the click, since this test does not look at the window meanwhile and the
        // script would otherwise wait out its 30 seconds.
        writeFile(QStringLiteral("go"), "");

        QTest::mouseClick(control<QPushButton>(*window, "btnDoc"), Qt::LeftButton);

        // One argument, blanks and all, and the relative DOC_PATH has become an absolute path.
        QCOMPARE(ran(), (QStringList{opener, "1", path(folder)}));
        QCOMPARE(logOf(*window).last(), opener);
        QVERIFY(!QFile::exists(path("injected")));
        QVERIFY(!QFile::exists(path("injected2")));
    }

    void closeButton()
    {
        auto window = showWindow({});
        QTest::mouseClick(control<QPushButton>(*window, "btnClose"), Qt::LeftButton);
        // Closing only hides the window here. The unique_ptr still owns it and deletes it at the
        // end of the test.
        QVERIFY(!window->isVisible());
    }
};

// Creates a full QApplication, which widgets need, so a Qt platform plugin must be able to start.
QTEST_MAIN(TestLauncherWindow)
#include "tst_launcherwindow.moc"
