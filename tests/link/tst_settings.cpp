// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The settings file: keys, defaults, odd values, preservation of foreign content, atomic saving.
#include "link/AppContext.h"
#include "link/AppPaths.h"
#include "link/Codec.h"
#include "link/IniFile.h"
#include "link/SerialLink.h"
#include "link/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void defaultsWithoutFile();
    void oddValues_data();
    void oddValues();
    void lineSettingsFromFile_data();
    void lineSettingsFromFile();
    void saveWritesEveryKeyInCp932AndCrLf();
    void saveKeepsForeignSectionsAndKeys();
    void junkFileReadsAsDefaults();
    void unwritableFileReportsNg();
    void iniProfileSemantics();
    void everyFormKeepsEveryOtherByte_data();
    void everyFormKeepsEveryOtherByte();
    void valuesOfAnyTextReadBack_data();
    void valuesOfAnyTextReadBack();
    void refusedFileIsNeverWritten_data();
    void refusedFileIsNeverWritten();
    void capAppliesAtWriting();
    void danglingLinkGetsItsTarget();
    void unchangedValuesLeaveTheFileAlone();
    void variantsHaveTheirOwnFiles();
    void settingsFolderOfPortableAndInstalledProgram();
    void verifyAfterWriteSetting();

private:
    void writeIni(const QByteArray& bytes);
    QByteArray readIni();
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppContext> m_context;
};

void TestSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_context = std::make_unique<AppContext>();
    m_context->baseDir = m_dir->path();
}

void TestSettings::writeIni(const QByteArray& bytes)
{
    QFile f(m_context->settingsPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray TestSettings::readIni()
{
    QFile f(m_context->settingsPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestSettings::defaultsWithoutFile()
{
    m_context->CommSettings.PortName = QStringLiteral("COM3");
    m_context->AckInterval = 3;
    LoadSettings(*m_context);
    const RS232C& s = m_context->CommSettings;
    RS232C expected;
    expected.PortName = QStringLiteral("COM3");
    QCOMPARE(s, expected);
    QCOMPARE(s.SendHead, QStringLiteral("無し"));
    QCOMPARE(m_context->DataFile, QString());
    QCOMPARE(m_context->AckInterval, 15);
}

void TestSettings::oddValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("rts 5 is on") << QByteArray("IsRTS___=5") << "IsRTS"
                                 << "1";
    QTest::newRow("rts 0 is off") << QByteArray("IsRTS___=0") << "IsRTS"
                                  << "0";
    QTest::newRow("timeout not a number") << QByteArray("RecvTout=abc") << "RecvTout"
                                          << "50";
    QTest::newRow("baud not a number") << QByteArray("BaudRate=fast") << "BaudRate"
                                       << "115200";
    QTest::newRow("bcc accepted") << QByteArray("SendDlmt=BCC") << "SendDlmt"
                                  << "BCC";
    QTest::newRow("lower-case parity kept") << QByteArray("Parity__=odd") << "Parity"
                                            << "odd";
    QTest::newRow("key case ignored") << QByteArray("baudrate=9600") << "BaudRate"
                                      << "9600";
    QTest::newRow("value trimmed") << QByteArray("PortName=  COM7  ") << "PortName"
                                   << "COM7";
}

void TestSettings::oddValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, field);
    QFETCH(QString, value);
    writeIni("[COMPORT]\r\n" + line + "\r\n");
    LoadSettings(*m_context);
    const RS232C& s = m_context->CommSettings;
    const QMap<QString, QString> fields = {{"IsRTS", s.IsRTS ? "1" : "0"},
                                           {"RecvTout", QString::number(s.RecvTout)},
                                           {"BaudRate", QString::number(s.BaudRate)},
                                           {"SendDlmt", s.SendDlmt},
                                           {"Parity", s.Parity},
                                           {"PortName", s.PortName}};
    QCOMPARE(fields.value(field), value);
}

void TestSettings::lineSettingsFromFile_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    QTest::newRow("7 data, 2 stop") << QByteArray("ByteSize=7\r\nStopBits=2") << 115200 << 7 << 2
                                    << int(QSerialPort::NoParity);
    QTest::newRow("9 data is 7") << QByteArray("ByteSize=9") << 115200 << 7 << 1
                                 << int(QSerialPort::NoParity);
    QTest::newRow("0 stop is 2") << QByteArray("StopBits=0") << 115200 << 8 << 2
                                 << int(QSerialPort::NoParity);
    QTest::newRow("odd lower-case is none")
        << QByteArray("Parity__=odd") << 115200 << 8 << 1 << int(QSerialPort::NoParity);
    QTest::newRow("ODD") << QByteArray("Parity__=ODD") << 115200 << 8 << 1 << int(QSerialPort::OddParity);
    QTest::newRow("EVEN") << QByteArray("Parity__=EVEN") << 115200 << 8 << 1 << int(QSerialPort::EvenParity);
    QTest::newRow("14400 falls back")
        << QByteArray("BaudRate=14400") << 19200 << 8 << 1 << int(QSerialPort::NoParity);
    QTest::newRow("76800 kept") << QByteArray("BaudRate=76800") << 76800 << 8 << 1
                                << int(QSerialPort::NoParity);
    QTest::newRow("96000 kept") << QByteArray("BaudRate=96000") << 96000 << 8 << 1
                                << int(QSerialPort::NoParity);
    QTest::newRow("1200 kept") << QByteArray("BaudRate=1200") << 1200 << 8 << 1 << int(QSerialPort::NoParity);
}

void TestSettings::lineSettingsFromFile()
{
    QFETCH(QByteArray, keys);
    writeIni("[COMPORT]\r\n" + keys + "\r\n");
    LoadSettings(*m_context);
    const LineSettings line = LineSettingsFor(m_context->CommSettings);
    QTEST(int(line.baudRate), "baud");
    QTEST(int(line.dataBits), "dataBits");
    QTEST(int(line.stopBits), "stopBits");
    QTEST(int(line.parity), "parity");
    QVERIFY(!line.dtr);
}

void TestSettings::saveWritesEveryKeyInCp932AndCrLf()
{
    writeIni("[COMPORT]\r\nIsRTS___=5\r\n");
    LoadSettings(*m_context);
    m_context->DataFile = QStringLiteral("/data/テーブル.Csv");
    QVERIFY(SaveSettings(*m_context));
    const QByteArray bytes = readIni();
    const QByteArray expected =
        "[COMPORT]\r\nIsRTS___=1\r\nPortName=" + m_context->CommSettings.PortName.toUtf8() +
        "\r\nBaudRate=115200\r\nByteSize=8\r\nStopBits=1\r\nParity__=NONE\r\n"
        "SendHead=\x96\xb3\x82\xb5\r\nSendDlmt=CRLF\r\nRecvHead=\x96\xb3\x82\xb5\r\n"
        "RecvDlmt=CRLF\r\nRecvTout=50\r\n[FILE]\r\nDataFile=/data/\x83\x65\x81\x5b\x83\x75\x83\x8b.Csv\r\n"
        "Hex_File=\r\n";
    QCOMPARE(bytes, expected);
    // And it reads back to the same values.
    AppContext again;
    again.baseDir = m_dir->path();
    LoadSettings(again);
    QCOMPARE(again.CommSettings, m_context->CommSettings);
    QCOMPARE(again.DataFile, m_context->DataFile);
}

void TestSettings::saveKeepsForeignSectionsAndKeys()
{
    writeIni("; comment\r\n[OTHER]\r\nX=1\r\n\r\n[COMPORT]\r\nExtra=keep "
             "me\r\nBaudRate=9600\r\n[TAIL]\r\nY=2\r\n");
    LoadSettings(*m_context);
    QCOMPARE(m_context->CommSettings.BaudRate, 9600);
    QVERIFY(SaveSettings(*m_context));
    const QByteArray bytes = readIni();
    QVERIFY(bytes.startsWith(
        "; comment\r\n[OTHER]\r\nX=1\r\n\r\n[COMPORT]\r\nExtra=keep me\r\nBaudRate=9600\r\n"));
    QVERIFY(bytes.contains("[TAIL]\r\nY=2\r\n"));
    QCOMPARE(bytes.count("BaudRate="), 1);
}

void TestSettings::junkFileReadsAsDefaults()
{
    QByteArray junk;
    for (int i = 0; i < 70000; ++i)
        junk.append(char((i * 7919) & 0xFF));
    junk.append(QByteArray(200000, 'A')); // one huge line
    writeIni(junk + "\n[COMPORT\nBaudRate=\n=\n[]\n");
    LoadSettings(*m_context);
    QCOMPARE(m_context->CommSettings.BaudRate, 115200);
    QVERIFY(SaveSettings(*m_context));
    AppContext again;
    again.baseDir = m_dir->path();
    LoadSettings(again);
    QCOMPARE(again.CommSettings.BaudRate, 115200);
}

void TestSettings::unwritableFileReportsNg()
{
    m_context->baseDir = m_dir->path() + QStringLiteral("/missing/folder");
    QSignalSpy status(m_context.get(), &AppContext::statusText);
    QVERIFY(!SaveSettings(*m_context));
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.at(0).at(0).toInt(), 1);
    QCOMPARE(status.at(0).at(1).toString(), QStringLiteral("NG ... ") + m_context->settingsPath());
}

void TestSettings::iniProfileSemantics()
{
    IniFile ini(QString{});
    ini.parse("[Sec]\nA = \"quoted\" \nB='x'\nC=\"only left\n[sec]\nA=second\n");
    QCOMPARE(ini.readString("SEC", "a", QString()), QStringLiteral("quoted"));
    QCOMPARE(ini.readString("sec", "B", QString()), QStringLiteral("x"));
    QCOMPARE(ini.readString("sec", "C", QString()), QStringLiteral("\"only left"));
    QCOMPARE(ini.readString("nosec", "A", QStringLiteral("def")), QStringLiteral("def"));
    ini.writeString("Sec", "D", QStringLiteral("line\r\nbreak"));
    QCOMPARE(ini.readString("Sec", "D", QString()), QStringLiteral("line\r\nbreak"));
    QVERIFY(ini.toBytes().contains("D=UTF-8''line%0D%0Abreak\n[sec]"));
}

namespace {

// The text in one of the forms a settings file comes in.
QByteArray inForm(const QString& form, const QString& text)
{
    if (form == u"CP932")
        return Codec::toLocal(text);
    if (form.startsWith(u"UTF-8"))
        return (form.endsWith(u"BOM") ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    const bool big = form.startsWith(u"UTF-16 BE");
    QByteArray out = form.endsWith(u"BOM") ? QByteArray(big ? "\xFE\xFF" : "\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        out += char(big ? c.unicode() >> 8 : c.unicode() & 0xFF);
        out += char(big ? c.unicode() & 0xFF : c.unicode() >> 8);
    }
    return out;
}

} // namespace

// A settings file in any form it comes in (CP932, UTF-8 with or without a byte order mark, UTF-16
// in either byte order with or without one; CR, LF or CR LF line ends) is read, and the save
// changes only the tool's own lines: every byte of other sections stays, line ends included, and
// the file keeps its form (no second [COMPORT], nothing appended in another form). A path that
// CP932 cannot hold is saved too, and reads back.
void TestSettings::everyFormKeepsEveryOtherByte_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("lineEnd");
    for (const char* form :
         {"CP932", "UTF-8", "UTF-8 BOM", "UTF-16 LE", "UTF-16 LE BOM", "UTF-16 BE", "UTF-16 BE BOM"})
        QTest::newRow(form) << QString::fromLatin1(form) << QStringLiteral("\r\n");
    QTest::newRow("CP932, CR") << "CP932"
                               << "\r";
    QTest::newRow("CP932, LF") << "CP932"
                               << "\n";
    QTest::newRow("UTF-16 BE, LF") << "UTF-16 BE"
                                   << "\n";
}

void TestSettings::everyFormKeepsEveryOtherByte()
{
    QFETCH(QString, form);
    QFETCH(QString, lineEnd);
    const auto lines = [&](const QStringList& l) { return l.join(lineEnd) + lineEnd; };
    const QString ours = lines({"[COMPORT]", "PortName=/dev/ttyS4", "BaudRate=9600"});
    const QString other = lines({"[OTHER]", "Name=テスト ≒纊", "Path=/home/user/café", "", "; a comment"});
    QByteArray otherBytes = inForm(form, other);
    if (form == u"CP932") // bytes that are no CP932 text, and the NEC and IBM forms of the same characters
        otherBytes = inForm(form, lines({"[OTHER]"})) + "Raw=\x80\xA0\xFF,\x87\x90\xED\x40,\x81\xE0\xFB\xFC" +
                     inForm(form, lineEnd);
    else if (form.startsWith(u"UTF-16")) // a lone surrogate in another program's value
        otherBytes += inForm(form, QStringLiteral("Lone=") + QChar(0xD800) + lineEnd);
    else
        otherBytes += "Raw=\xFF\xFE" + inForm(QStringLiteral("UTF-8"), lineEnd);
    QByteArray file = inForm(form, ours);
    // The byte order mark comes once, at the start.
    file += form.endsWith(u"BOM") ? otherBytes.mid(form.startsWith(u"UTF-8") ? 3 : 2) : otherBytes;
    writeIni(file);

    LoadSettings(*m_context);
    QCOMPARE(m_context->CommSettings.PortName, QStringLiteral("/dev/ttyS4"));
    QCOMPARE(m_context->CommSettings.BaudRate, 9600);
    m_context->CommSettings.BaudRate = 19200;
    m_context->DataFile = QStringLiteral("/home/user/café/表.Csv");
    QVERIFY(SaveSettings(*m_context));

    const QByteArray saved = readIni();
    QVERIFY2(saved.startsWith(inForm(form, lines({"[COMPORT]", "PortName=/dev/ttyS4", "BaudRate=19200"}))),
             saved.left(60).toHex(' ').constData());
    const QByteArray kept =
        form.endsWith(u"BOM") ? otherBytes.mid(form.startsWith(u"UTF-8") ? 3 : 2) : otherBytes;
    QVERIFY2(saved.contains(kept), saved.toHex(' ').constData());
    AppContext again;
    again.baseDir = m_dir->path();
    LoadSettings(again);
    QCOMPARE(again.CommSettings.BaudRate, 19200);
    QCOMPARE(again.DataFile, m_context->DataFile);
    IniFile before(QString{});
    before.parse(file);
    IniFile after(m_context->settingsPath());
    QVERIFY(after.load());
    QCOMPARE(after.encoding(), before.encoding());
    QCOMPARE(
        saved.count(inForm(form.startsWith(u"UTF-8") ? QStringLiteral("UTF-8") : form.section(u' ', 0, 1),
                           QStringLiteral("COMPORT"))),
        1);
}

// The form a value is saved in: plain where the file's form gives it back as it is; else escaped
// ("UTF-8''" and %XX), which every form holds without a change to any other line. Either way it
// reads back as the value.
void TestSettings::valuesOfAnyTextReadBack_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("stored"); // the line as a CP932 file holds it
    QTest::newRow("CP932 text") << QStringLiteral("/home/ユーザー/表.Csv")
                                << QByteArray("DataFile=/home/\x83\x86\x81\x5B\x83\x55\x81\x5B/\x95\x5C.Csv");
    QTest::newRow("a character CP932 lacks") << QStringLiteral("/home/user/café/t.Csv")
                                             << QByteArray("DataFile=UTF-8''/home/user/caf%C3%A9/t.Csv");
    QTest::newRow("a name of CP932 bytes") << Codec::fromName("/mnt/\x83\x65\x83\x58\x83\x67.Csv")
                                           << QByteArray("DataFile=UTF-8''/mnt/%83e%83X%83g.Csv");
    QTest::newRow("blanks at the ends")
        << QStringLiteral(" padded ") << QByteArray("DataFile=UTF-8''%20padded%20");
    QTest::newRow("enclosing quotes") << QStringLiteral("\"q\"") << QByteArray("DataFile=UTF-8''\"q\"");
    QTest::newRow("looks escaped") << QStringLiteral("UTF-8''x") << QByteArray("DataFile=UTF-8''UTF-8''x");
    QTest::newRow("percent") << QStringLiteral("100%") << QByteArray("DataFile=100%");
    // A zero byte in a CP932 file could make it read as UTF-16.
    QTest::newRow("control characters")
        << QStringLiteral("a\tb") + QChar(0) << QByteArray("DataFile=UTF-8''a%09b%00");
    // Half-width katakana whose CP932 bytes read as UTF-8: the file would be taken for UTF-8.
    QTest::newRow("looks like UTF-8")
        << QStringLiteral("ﾃｽ") << QByteArray("DataFile=UTF-8''%EF%BE%83%EF%BD%BD");
}

void TestSettings::valuesOfAnyTextReadBack()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, stored);
    IniFile ini(QString{});
    ini.parse("[FILE]\r\n");
    ini.writeString("FILE", "DataFile", value);
    QCOMPARE(ini.toBytes(), "[FILE]\r\n" + stored + "\r\n");
    IniFile again(QString{});
    again.parse(ini.toBytes());
    QCOMPARE(again.encoding(), IniFile::Encoding::Cp932);
    QCOMPARE(again.readString("FILE", "DataFile", QString()), value);
    // The same value in a UTF-16 file: there the plain form holds any text.
    IniFile wide(QString{});
    wide.parse(QByteArray("\xFF\xFE[\0F\0I\0L\0E\0]\0", 14));
    wide.writeString("FILE", "DataFile", value);
    IniFile wideAgain(QString{});
    wideAgain.parse(wide.toBytes());
    QCOMPARE(wideAgain.readString("FILE", "DataFile", QString()), value);
}

// A settings file the tool cannot read whole is kept as it is for the whole run: defaults in
// memory, every save refused with "NG".
void TestSettings::refusedFileIsNeverWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("above the cap") << QStringLiteral("large");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestSettings::refusedFileIsNeverWritten()
{
    QFETCH(QString, kind);
    const QString path = m_context->settingsPath();
    if (kind == u"large") {
        // Another program's section of 17 MB behind ours.
        QByteArray big = "[COMPORT]\r\nPortName=/dev/ttyS9\r\n[OTHER]\r\n";
        while (big.size() <= FileIo::SettingsFileCap)
            big += "Key" + QByteArray::number(big.size()) + "=value of another program\r\n";
        writeIni(big);
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    const QFileInfo before(path);
    LoadSettings(*m_context);
    QVERIFY(!m_context->settingsRefusal.isEmpty());
    QCOMPARE(m_context->CommSettings.BaudRate, 115200);
    QSignalSpy status(m_context.get(), &AppContext::statusText);
    m_context->CommSettings.BaudRate = 9600;
    QVERIFY(!SaveSettings(*m_context));
    QCOMPARE(status.size(), 1);
    const QFileInfo after(path);
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.lastModified(), before.lastModified());
    QCOMPARE(after.isDir(), kind == u"folder");
}

// The settings file stays well below the reader's cap in its widest form, and a save that would
// pass it is refused with the reason: the file is never made one the next start refuses.
void TestSettings::capAppliesAtWriting()
{
    // Another program's section close to the cap: our lines would push it over.
    QByteArray big = "[COMPORT]\r\nPortName=/dev/ttyS9\r\n[OTHER]\r\n";
    while (big.size() < FileIo::SettingsFileCap - 40)
        big += "Key" + QByteArray::number(big.size()) + "=value of another program\r\n";
    writeIni(big);
    LoadSettings(*m_context);
    QVERIFY(m_context->settingsRefusal.isEmpty());
    m_context->DataFile = QStringLiteral("/home/user/café/a table with a long name.Csv");
    QString reason;
    QVERIFY(!SaveSettings(*m_context, &reason));
    QCOMPARE(reason, QStringLiteral("larger than 4096 KiB: the tool could not read it back"));
    QCOMPARE(readIni(), big);

    // The tool's own keys at their widest: names of 4096 bytes (the longest path the system
    // takes), every byte escaped, in a UTF-16 file.
    init();
    writeIni(QByteArray("\xFF\xFE", 2));
    LoadSettings(*m_context);
    m_context->DataFile = Codec::fromName(QByteArray(4096, '\xFF'));
    m_context->Hex_File = m_context->DataFile;
    m_context->CommSettings.PortName = m_context->DataFile;
    QVERIFY(SaveSettings(*m_context));
    QVERIFY(readIni().size() < 100 * 1024);
    AppContext again;
    again.baseDir = m_dir->path();
    LoadSettings(again);
    QCOMPARE(again.CommSettings.PortName, m_context->CommSettings.PortName);
}

// A settings file that is a symbolic link to a file not made yet: read as missing (defaults), and
// the save makes the file it names, the link staying.
void TestSettings::danglingLinkGetsItsTarget()
{
    const QString target = m_dir->filePath(QStringLiteral("elsewhere.ini"));
    QVERIFY(QFile::link(target, m_context->settingsPath()));
    LoadSettings(*m_context);
    QVERIFY(m_context->settingsRefusal.isEmpty());
    m_context->CommSettings.BaudRate = 9600;
    QVERIFY(SaveSettings(*m_context));
    QVERIFY(QFileInfo(m_context->settingsPath()).isSymLink());
    IniFile ini(target);
    QVERIFY(ini.load());
    QCOMPARE(ini.readInteger("COMPORT", "BaudRate", 0), 9600);
}

// A version line per second calls the save: the file is replaced only when a value changed.
void TestSettings::unchangedValuesLeaveTheFileAlone()
{
    QVERIFY(SaveSettings(*m_context));
    const auto inode = [&] {
        struct stat st
        {
        };
        ::stat(QFile::encodeName(m_context->settingsPath()).constData(), &st);
        return st.st_ino;
    };
    const auto first = inode();
    for (int i = 0; i < 100; ++i)
        QVERIFY(SaveSettings(*m_context));
    // An atomic save gives the file a new inode; none happened.
    QCOMPARE(inode(), first);
    m_context->CommSettings.BaudRate = 9600;
    QVERIFY(SaveSettings(*m_context));
    QVERIFY(inode() != first);
}

// Each program has its own settings and autosave names, chosen by the device model.
void TestSettings::variantsHaveTheirOwnFiles()
{
    QCOMPARE(AppPaths::programName(Model::LX), QStringLiteral("kserlnk-tool"));
    QCOMPARE(AppPaths::programName(Model::QVRA), QStringLiteral("kserlnk-tool-qvra"));
    QCOMPARE(AppPaths::programName(Model::QVRB), QStringLiteral("kserlnk-tool-qvrb"));
    QCOMPARE(AppPaths::programName(Model::QVRC), QStringLiteral("kserlnk-tool-qvrc"));
}

void TestSettings::settingsFolderOfPortableAndInstalledProgram()
{
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QCOMPARE(AppPaths::baseDirFor(bin), bin); // a writable folder of its own: portable, as always
    // Installed (share/kserlnk beside bin/): the user's configuration folder, even for root.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("share/kserlnk"))));
    QCOMPARE(AppPaths::baseDirFor(bin),
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/kserlnk-tool"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

// On unless the file turns it off; a file that never named it stays without it while it is on.
void TestSettings::verifyAfterWriteSetting()
{
    writeIni("[COMPORT]\r\nBaudRate=9600\r\n");
    LoadSettings(*m_context);
    QVERIFY(m_context->VerifyWrite);
    QVERIFY(SaveSettings(*m_context));
    QVERIFY(!readIni().contains("VerifyWrite"));
    m_context->VerifyWrite = false;
    QVERIFY(SaveSettings(*m_context));
    QVERIFY(readIni().endsWith("[OPTION]\r\nVerifyWrite=0\r\n"));
    AppContext again;
    again.baseDir = m_dir->path();
    LoadSettings(again);
    QVERIFY(!again.VerifyWrite);
    // Named once, it is kept when turned on again.
    again.VerifyWrite = true;
    QVERIFY(SaveSettings(again));
    QVERIFY(readIni().endsWith("[OPTION]\r\nVerifyWrite=1\r\n"));
}
