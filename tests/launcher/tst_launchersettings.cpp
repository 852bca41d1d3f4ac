// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "DisplayCases.h"
#include "LauncherDisplay.h"
#include "LauncherIni.h"
#include "LauncherModel.h"
#include "LauncherSettings.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>
#include <sys/stat.h>

// Tests the launcher's settings layer without opening a window: reading the ini bytes, finding the
// settings file, the values the model derives from it, the launch requests and the reading of
// comment files. Many tests write a small settings file into one temporary folder, load a
// LauncherModel from it and compare its getters; others hand bytes or paths straight to the parser
// or to static functions. That folder is also the current one while the tests run, so relative
// names resolve inside it. Tests share the folder and the name InstallLauncher.ini, so a settings
// file lasts only until the next model is built.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

QByteArray cp932(const QString& text)
{
    // The codec is looked up by name, so these tests need a Qt that knows CP932, for example
    // through ICU.
    QStringEncoder encoder("CP932");
    // encode() gives a lazy object that refers to the encoder; the QByteArray return type forces
    // the conversion while the local encoder still exists.
    return encoder.encode(text);
}

// With its byte order mark.
QByteArray utf16le(const QString& text)
{
    // Without WriteBom the encoder puts out no mark. With it the bytes begin FF FE.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// By default a failed QVERIFY marks the test as failed and returns from this helper only, so the
// calling test goes on without the file.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // QFile flushes and closes when it goes out of scope, so the bytes are complete for whoever
    // reads the path next.
    file.write(bytes);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with a matching _data slot once per row. The
// helpers above that section are not run as tests.
class TestLauncherSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The current folder belongs to the whole process, so the old one is kept here and put back
    // before m_dir deletes its folder.
    QString m_oldCurrent;

    // Writes a settings file with section FILE holding the given keys and returns a model on it.
    LauncherModel modelWith(const std::map<QString, QString>& keys)
    {
        QByteArray ini = "[FILE]\r\n";
        // The map yields its keys sorted and without duplicates. Repeated keys and sections are
        // therefore tested with raw bytes in profileReading_data.
        for (const auto& [key, value] : keys)
            ini += cp932(key + u'=' + value) + "\r\n";
        // One name serves each call. WriteOnly truncates the file, so no key of an earlier model
        // is left over.
        const QString path = m_dir.filePath(QStringLiteral("InstallLauncher.ini"));
        writeFile(path, ini);
        // The temporary folder plays the part of the medium's folder, from which the default
        // installer path is built.
        LauncherModel model(path, m_dir.path());
        model.LoadLauncherSettings();
        return model;
    }
    // One byte of content is enough where a test only needs the file to exist.
    QString file(const QString& name, const QByteArray& bytes = "x")
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

private slots:
    void initTestCase()
    {
        // A failure here keeps the test slots from running, so they need not check the folder
        // themselves.
        QVERIFY(m_dir.isValid());
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }

    void profileReading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<QString>>("expected");
        // "No such key" and "key with an empty value" are different results: nullopt for the
        // first, an empty string for the second.
        const auto none = std::optional<QString>();
        // The type streamed into a row must be exactly the column's type, so plain strings are
        // wrapped here.
        const auto is = [](const QString& s) { return std::optional<QString>(s); };

        QTest::newRow("names ignore case") << QByteArray("[file]\r\nap_title=A\r\n") << "AP_TITLE" << is("A");
        QTest::newRow("blanks trimmed")
            << QByteArray("[FILE]\r\n  AP_TITLE  =   two words  \r\n") << "AP_TITLE" << is("two words");
        // One pair of quotes is taken off and the blanks inside stay, which is how a caption can
        // keep its outer blanks.
        QTest::newRow("quotes keep blanks")
            << QByteArray("[FILE]\r\nAPP_NAME=\" App \"\r\n") << "APP_NAME" << is(" App ");
        QTest::newRow("single quotes") << QByteArray("[FILE]\r\nAPP_NAME='x'\r\n") << "APP_NAME" << is("x");
        QTest::newRow("unmatched quote kept")
            << QByteArray("[FILE]\r\nAPP_NAME=\"x\r\n") << "APP_NAME" << is("\"x");
        QTest::newRow("empty value is a value")
            << QByteArray("[FILE]\r\nAPP_FILE=\r\n") << "APP_FILE" << is("");
        QTest::newRow("first key wins") << QByteArray("[FILE]\r\nA=1\r\nA=2\r\n") << "A" << is("1");
        // A second [FILE] is ignored even for a key the first one lacks: B stands only in the
        // second, so it is not found.
        QTest::newRow("first section only")
            << QByteArray("[FILE]\r\nA=1\r\n[X]\r\n[FILE]\r\nB=2\r\n") << "B" << none;
        QTest::newRow("other section") << QByteArray("[COMPORT]\r\nA=1\r\n[FILE]\r\n") << "A" << none;
        QTest::newRow("before any section") << QByteArray("A=1\r\n[FILE]\r\n") << "A" << none;
        QTest::newRow("LF lines") << QByteArray("[FILE]\nA=1\nB=2\n") << "B" << is("2");
        QTest::newRow("CR lines") << QByteArray("[FILE]\rA=1\rB=2") << "B" << is("2");
        // Blanks may stand around the brackets and inside them. The last line also counts without
        // a line end.
        QTest::newRow("blank section line") << QByteArray(" [ FILE ] \r\nA=1") << "A" << is("1");
        // The bare "A" is skipped and not taken as A with an empty value; otherwise it would win
        // over A=3 as the first key.
        QTest::newRow("line without =") << QByteArray("[FILE]\r\nA\r\nA=3") << "A" << is("3");
        // Only the first '=' splits the line, so the value is "b=c".
        QTest::newRow("value keeps =") << QByteArray("[FILE]\r\nA=b=c") << "A" << is("b=c");
        // "表" and "ソ" end in the byte of '\', "ー" in the byte of '['.
        QTest::newRow("CP932") << QByteArray("[FILE]\r\n") + cp932(QStringLiteral("AP_TITLE=表示ソフトー\\x"))
                               << "AP_TITLE" << is(QStringLiteral("表示ソフトー\\x"));
        // A parser that looked at single bytes could see a section start inside the first
        // character. FILE would then end there and A would be lost.
        QTest::newRow("CP932 lead line")
            << QByteArray("[FILE]\r\n") + cp932(QStringLiteral("ー=1\r\nA=2")) << "A" << is("2");
        // The same text as in the CP932 row, without a mark: the encoding has to be told from the
        // bytes alone.
        QTest::newRow("UTF-8") << QByteArray("[FILE]\r\n") +
                                      QStringLiteral("AP_TITLE=表示ソフトー\\x").toUtf8()
                               << "AP_TITLE" << is(QStringLiteral("表示ソフトー\\x"));
        // The mark must be dropped before the first line is read, or that line would not start
        // with '['.
        QTest::newRow("UTF-8 with mark")
            << QByteArray("\xEF\xBB\xBF[FILE]\r\nA=日本") << "A" << is(QStringLiteral("日本"));
        // Mostly valid UTF-8 with one CP932 word: the whole file is CP932.
        QTest::newRow("CP932 after UTF-8-like text")
            << QByteArray("[FILE]\r\nA=caf\xC3\xA9\r\n") + cp932(QStringLiteral("B=説明")) << "B"
            << is(QStringLiteral("説明"));
        QTest::newRow("UTF-16 LE with mark")
            << utf16le(QStringLiteral("[FILE]\r\nA=日本")) << "A" << is(QStringLiteral("日本"));
    }
    void profileReading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(std::optional<QString>, expected);
        LauncherIni ini;
        ini.parse(bytes);
        // The section is asked for as FILE in each row, so the "[file]" row checks the section
        // name's case as well as the key's.
        QCOMPARE(ini.value(u"FILE", key), expected);
    }

    void settingsFileBesideExecutable()
    {
        // A program name without an extension gets ".ini" added, while ".exe" is replaced by it.
        // toNativeSeparators changes nothing on Linux and gives backslashes on Windows.
        QCOMPARE(LauncherSettingsPath(QStringLiteral("/media/cd/InstallLauncher")),
                 QDir::toNativeSeparators(QStringLiteral("/media/cd/InstallLauncher.ini")));
        QCOMPARE(LauncherSettingsPath(QStringLiteral("/media/cd/InstallLauncher.exe")),
                 QDir::toNativeSeparators(QStringLiteral("/media/cd/InstallLauncher.ini")));
    }

    // The settings file: the one named on the command line, its folder the medium's; else the one
    // beside the program (the Windows way, and a medium's own launcher).
    void settingsFileNamedOrBeside()
    {
        const QString medium = m_dir.filePath(QStringLiteral("medium"));
        // The folder must exist: setCurrent fails without it and canonicalPath would be empty.
        QVERIFY(QDir().mkpath(medium));
        // menu.ini is not written until further down, so the location is worked out from the name
        // alone. The program's own folder plays no part once a file is named.
        QCOMPARE(LocateLauncherSettings(QStringLiteral("/usr/libexec/kserlnk/InstallLauncher"),
                                        medium + QStringLiteral("/menu.ini")),
                 (LauncherSettingsLocation{QDir::toNativeSeparators(medium + QStringLiteral("/menu.ini")),
                                           QDir::toNativeSeparators(medium)}));
        // A relative name is taken from the current folder.
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(medium));
        const LauncherSettingsLocation relative = LocateLauncherSettings(
            QStringLiteral("/usr/libexec/kserlnk/InstallLauncher"), QStringLiteral("x.ini"));
        // Put back before the comparison, because a failing QCOMPARE leaves the slot at once and
        // later tests would run in the wrong folder.
        QVERIFY(QDir::setCurrent(current));
        // The current folder is reported with symbolic links resolved, and the temporary folder
        // may be reached through one, so the expected path is made canonical too.
        QCOMPARE(relative.path,
                 QDir::toNativeSeparators(QDir(medium).canonicalPath() + QStringLiteral("/x.ini")));
        QCOMPARE(LocateLauncherSettings(QStringLiteral("/media/cd/InstallLauncher"), QString()),
                 (LauncherSettingsLocation{
                     QDir::toNativeSeparators(QStringLiteral("/media/cd/InstallLauncher.ini")),
                     QDir::toNativeSeparators(QStringLiteral("/media/cd"))}));
        // The default installer lies on the medium the file names.
        writeFile(medium + QStringLiteral("/menu.ini"), "[FILE]\r\nAP_TITLE=T\r\n");
        // The program path may be empty here because a file is named.
        const LauncherSettingsLocation named =
            LocateLauncherSettings(QString(), medium + QStringLiteral("/menu.ini"));
        LauncherModel model(named.path, named.folder);
        model.LoadLauncherSettings();
        QCOMPARE(model.settings().apTitle, QStringLiteral("T"));
        QCOMPARE(model.settings().appFile,
                 QDir::toNativeSeparators(medium + QStringLiteral("/vnkApp/Setup.exe")));
        // The notice is for a settings file that was not found; this one was read.
        QVERIFY(!model.missingSettingsNotice());
    }

    // The launcher's own display check decides as the tool's does.
    void lacksDisplay_data() { addDisplayCases(); }
    // The row's arguments and environment are handed over as a command line and as the launcher's
    // own Environment type, so the shared cases can run against this check.
    void lacksDisplay()
    {
        QFETCH(bool, lacks);
        const auto [arguments, environment] = displayCase<LauncherDisplay::Environment>();
        const std::vector<const char*> argv = argvOf(arguments);
        QCOMPARE(LauncherDisplay::lacksDisplay(int(argv.size()), argv.data(), environment), lacks);
    }

    // Compares the whole struct, so a field other than appFile that got a value without a settings
    // file would show up. Nothing here creates /media/cd; the default path is expected all the
    // same.
    void missingFileGivesDefaults()
    {
        const LauncherSettings s =
            LoadLauncherSettings(m_dir.filePath(QStringLiteral("absent.ini")), QStringLiteral("/media/cd"));
        LauncherSettings expected;
        expected.appFile = QDir::toNativeSeparators(QStringLiteral("/media/cd/vnkApp/Setup.exe"));
        QCOMPARE(s, expected);
    }

    // Gives each key a value made from its own name, such as "v ap_title", so a key stored in the
    // wrong field shows as a mismatch. The blank inside checks that a value is not cut there.
    void elevenKeys()
    {
        const QString keys[] = {"AP_TITLE", "VNK_LOGO", "APP_NAME", "APP_FILE", "APP_IMG_", "APP_CMT_",
                                "USB_DW10", "USB_DW11", "USB_CMT_", "DOC_PATH", "DOC_CMT_"};
        std::map<QString, QString> values;
        for (const QString& key : keys)
            values[key] = QStringLiteral("v ") + key.toLower();
        const LauncherSettings s = modelWith(values).settings();
        // Must stay in the order of keys, since the two arrays are compared by index. A new key
        // needs an entry in both and a larger loop bound.
        const QString got[] = {s.apTitle, s.vnkLogo, s.appName, s.appFile, s.appImg, s.appCmt,
                               s.usbDw10, s.usbDw11, s.usbCmt,  s.docPath, s.docCmt};
        for (int i = 0; i < 11; ++i)
            QCOMPARE(got[i], QStringLiteral("v ") + keys[i].toLower());
    }

    void whatIsShown()
    {
        const QString usbText = file(QStringLiteral("usb.txt"), cp932(QStringLiteral("ドライバ\r\n")));
        const QString docText = file(QStringLiteral("doc.txt"), "docs");
        const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));

        // The installers alone do not offer the driver group.
        LauncherModel m = modelWith({{"USB_DW10", file("w10")}, {"USB_DW11", file("w11")}});
        QVERIFY(!m.usbGroupVisible());
        QCOMPARE(m.usbComment(), std::nullopt);

        // Naming a comment file is enough to show the group. Whether the file can be read decides
        // only the comment.
        m = modelWith({{"USB_CMT_", missing}});
        QVERIFY(m.usbGroupVisible());
        QCOMPARE(m.usbComment(), std::nullopt);

        // The file holds CP932 with CR LF. The comment comes back decoded with a plain line feed,
        // and the final line end is kept.
        m = modelWith({{"USB_CMT_", usbText}});
        QCOMPARE(m.usbComment(), std::optional(QStringLiteral("ドライバ\n")));

        // A comment without a folder is not loaded.
        m = modelWith({{"DOC_CMT_", docText}});
        QVERIFY(!m.docPanelVisible());
        QCOMPARE(m.docComment(), std::nullopt);

        m = modelWith({{"DOC_PATH", m_dir.path()}, {"DOC_CMT_", docText}});
        QVERIFY(m.docPanelVisible());
        QCOMPARE(m.docComment(), std::optional(QStringLiteral("docs")));

        // A missing picture and a folder in place of the logo both give an empty name, so a caller
        // needs to test only for that.
        m = modelWith({{"APP_IMG_", missing}, {"VNK_LOGO", m_dir.path()}, {"APP_CMT_", missing}});
        QCOMPARE(m.appImageFile(), QString());
        QCOMPARE(m.logoFile(), QString());
        QCOMPARE(m.appComment(), std::nullopt);
        QCOMPARE(m.title(), QStringLiteral("VORNEK Applicaton Install Menu"));
        QCOMPARE(m.groupCaption(), QStringLiteral(" Application "));

        // The caption is the name with just its quotes removed. Were blanks added by the model, it
        // would read "  Tool  ".
        m = modelWith({{"AP_TITLE", "Menu"}, {"APP_NAME", "\" Tool \""}});
        QCOMPARE(m.title(), QStringLiteral("Menu"));
        QCOMPARE(m.groupCaption(), QStringLiteral(" Tool "));
    }

    void logLinesWithoutSettingsFile()
    {
        LauncherModel model(m_dir.filePath(QStringLiteral("absent.ini")), QStringLiteral("/media/cd"));
        model.LoadLauncherSettings();
        // Labels are padded to seven characters before the colon. A path that is not set still
        // gets its line, so the count stays at seven.
        const QStringList expected = {
            "AppFile:" + QDir::toNativeSeparators(QStringLiteral("/media/cd/vnkApp/Setup.exe")),
            "AppImg :",
            "AppCmt :",
            "USBDw10:",
            "USBDw11:",
            "USBCmt :",
            "DocPath:",
        };
        QCOMPARE(model.logLines(), expected);
    }

    void installerChoice()
    {
        const QString w10 = file(QStringLiteral("dw10.sh"));
        const QString w11 = file(QStringLiteral("dw11.sh"));
        // The argument true picks USB_DW10 and false USB_DW11. The files have no execute
        // permission, so a plain existing file is enough to be chosen.
        LauncherModel m = modelWith({{"USB_DW10", w10}, {"USB_DW11", w11}});
        QCOMPARE(m.usbInstaller(true), std::optional(w10));
        QCOMPARE(m.usbInstaller(false), std::optional(w11));

        // A missing file and a folder both count as no installer.
        m = modelWith({{"USB_DW10", m_dir.filePath("gone.sh")}, {"USB_DW11", m_dir.path()}});
        QCOMPARE(m.usbInstaller(true), std::nullopt);
        QCOMPARE(m.usbInstaller(false), std::nullopt);
    }

    void launchRequests_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QString>("startedProgram");
        QTest::addColumn<QStringList>("arguments");
        // Relative names are expected as absolute paths under the current folder, which is the
        // temporary one.
        const auto here = [](const QString& p) {
            return QDir::toNativeSeparators(QDir::current().filePath(p));
        };

        // Empty parameters give an empty argument list, not a list with one empty string.
        QTest::newRow("installer") << "/media/cd/Setup.sh"
                                   << ""
                                   << "/media/cd/Setup.sh" << QStringList();
        QTest::newRow("relative") << "vnkApp/Setup.exe"
                                  << "" << here("vnkApp/Setup.exe") << QStringList();
        // A bare "sh" means the file of that name in the current folder, even though a shell of
        // that name is on PATH.
        QTest::newRow("bare name not searched on PATH") << "sh"
                                                        << "" << here("sh") << QStringList();
        // The name explorer.exe, in any case, stands for opening a folder. It is replaced by the
        // folder opener, and the parameter becomes its single argument.
        QTest::newRow("folder") << "explorer.exe"
                                << "/media/cd/docs"
                                << "opener" << QStringList{"/media/cd/docs"};
        QTest::newRow("folder any case") << "Explorer.EXE"
                                         << "/d"
                                         << "opener" << QStringList{"/d"};
        QTest::newRow("shell text is one name")
            << "explorer.exe"
            << "my docs; touch x $(id) `id` | y"
            << "opener" << QStringList{here("my docs; touch x $(id) `id` | y")};
        // Made absolute, the name starts with the folder's path and no longer with dashes, so the
        // opener cannot take it for an option.
        QTest::newRow("folder like an option") << "explorer.exe"
                                               << "--help"
                                               << "opener" << QStringList{here("--help")};
        // For other programs the text is neither split at blanks nor made absolute: "-x y" stays
        // one argument.
        QTest::newRow("parameters as they are") << "/bin/tool"
                                                << "-x y"
                                                << "/bin/tool" << QStringList{"-x y"};
    }
    void launchRequests()
    {
        QFETCH(QString, program);
        QFETCH(QString, parameters);
        QFETCH(QString, startedProgram);
        QFETCH(QStringList, arguments);
        // The braces matter: with round ones this line would declare a function. No settings are
        // loaded, since launchRequest gets its input as arguments.
        LauncherModel model{QString(), QString()};
        // A fixed name keeps the rows independent of the platform's own opener.
        model.setFolderOpener(QStringLiteral("opener"));
        const LaunchRequest request = model.launchRequest(program, parameters);
        QCOMPARE(request.program, startedProgram);
        QCOMPARE(request.arguments, arguments);
    }

    // On other platforms the body is empty and the test passes.
    void platformFolderOpener()
    {
#if defined(Q_OS_LINUX)
        QCOMPARE(LauncherModel(QString(), QString()).folderOpener(), QStringLiteral("xdg-open"));
#endif
    }

    void commentText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The first four rows hold this one text in different encodings and line ends, and must
        // decode to the same string.
        const QString jp = QStringLiteral("説明書\nです");
        QTest::newRow("CP932 CRLF") << cp932(QStringLiteral("説明書\r\nです")) << jp;
        QTest::newRow("UTF-8") << QStringLiteral("説明書\nです").toUtf8() << jp;
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF") + QStringLiteral("説明書\r\nです").toUtf8()
                                    << jp;
        QTest::newRow("UTF-16 LE mark") << utf16le(QStringLiteral("説明書\r\nです")) << jp;
        QTest::newRow("CR only") << QByteArray("a\rb") << QStringLiteral("a\nb");
    }
    void commentText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(LauncherModel::decodeText(bytes), text);
    }

    // A comment file above the cap is not read (a 300 MB file took 950 MB); a line says so. A
    // FIFO or device gives no comment and never blocks.
    void hostileCommentFiles()
    {
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("huge.txt"));
        {
            // The inner block closes the file before it is read below.
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte above the cap is the smallest size that must be refused. resize() sets the
            // length without the test having to write the data.
            QVERIFY(f.resize(LauncherModel::CommentFileCap + 1));
        }
        const auto text = LauncherModel::readTextFile(big);
        QVERIFY(text);
        QVERIFY(text->contains(QStringLiteral("huge.txt")));
        // The result is the notice with the file's name, not the content, so it must be short.
        QVERIFY(text->size() < 200);
        // Reading this device would never reach an end, so a size limit taken from the file's
        // reported length would not help.
        QCOMPARE(LauncherModel::readTextFile(QStringLiteral("/dev/zero")), std::nullopt);
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        // Opening a FIFO for reading normally waits for a writer, and there is none here. A reader
        // that does not guard against that would hang the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(LauncherModel::readTextFile(fifo), std::nullopt);
        // The settings file itself: a FIFO in its place gives the defaults, at once.
        LauncherIni ini;
        QVERIFY(!ini.load(fifo));
    }
};

// Creates only a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestLauncherSettings)
#include "tst_launchersettings.moc"
