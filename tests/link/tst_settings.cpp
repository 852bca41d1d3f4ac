// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The settings file: keys, defaults, odd values, preservation of foreign content, atomic saving.
#include "link/AppContext.h"
#include "link/AppPaths.h"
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
    void hostileFileForms_data();
    void hostileFileForms();
    void refusedFileIsNeverWritten_data();
    void refusedFileIsNeverWritten();
    void pathsOfAnyCharacters();
    void unchangedValuesLeaveTheFileAlone();
    void variantsHaveTheirOwnFiles();
    void settingsFolderOfPortableAndInstalledProgram();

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
    m_context->ReportLink = true;
    m_context->AckInterval = 3;
    LoadSettings(*m_context);
    const RS232C& s = m_context->CommSettings;
    RS232C expected;
    expected.PortName = QStringLiteral("COM3");
    QCOMPARE(s, expected);
    QCOMPARE(s.SendHead, QStringLiteral("無し"));
    QCOMPARE(m_context->DataFile, QString());
    QCOMPARE(m_context->AckInterval, 15);
    QVERIFY(!m_context->ReportLink);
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
    QCOMPARE(ini.readString("Sec", "D", QString()), QStringLiteral("line  break"));
}

// Line ends and byte order marks of hand-edited files read like the CR LF files of the Windows
// tool, and the save replaces the values in place (no second [COMPORT] that is never read).
void TestSettings::hostileFileForms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("savedStart");
    const QByteArray body = "[COMPORT]\rPortName=/dev/ttyS4\rBaudRate=9600\r[OTHER]\rKeep=1\r";
    QTest::newRow("CR only") << body << QByteArray("[COMPORT]\r\nPortName=/dev/ttyS4\r\nBaudRate=19200\r\n");
    QByteArray lf = body;
    lf.replace('\r', '\n');
    QTest::newRow("LF only") << lf << QByteArray("[COMPORT]\r\nPortName=/dev/ttyS4\r\n");
    QByteArray crlf = body;
    crlf.replace("\r", "\r\n");
    QTest::newRow("UTF-8 BOM") << "\xEF\xBB\xBF" + crlf << QByteArray("\xEF\xBB\xBF[COMPORT]\r\n");
    QByteArray wide("\xFF\xFE", 2);
    for (char c : crlf)
        wide += QByteArray(1, c) + '\0';
    QTest::newRow("UTF-16 BOM") << wide << QByteArray("\xFF\xFE[\0C\0", 6);
}

void TestSettings::hostileFileForms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, savedStart);
    writeIni(bytes);
    LoadSettings(*m_context);
    QCOMPARE(m_context->CommSettings.PortName, QStringLiteral("/dev/ttyS4"));
    QCOMPARE(m_context->CommSettings.BaudRate, 9600);
    m_context->CommSettings.BaudRate = 19200;
    QVERIFY(SaveSettings(*m_context));
    const QByteArray saved = readIni();
    QVERIFY2(saved.startsWith(savedStart), saved.left(40).toHex(' ').constData());
    IniFile ini(m_context->settingsPath());
    QVERIFY(ini.load());
    QCOMPARE(ini.readInteger("COMPORT", "BaudRate", 0), 19200);
    QCOMPARE(ini.readString("OTHER", "Keep", QString()), QStringLiteral("1"));
    QCOMPARE(QString::fromUtf8(saved).count(QStringLiteral("COMPORT")) +
                 QString::fromUtf16(reinterpret_cast<const char16_t*>(saved.constData()), saved.size() / 2)
                     .count(QStringLiteral("COMPORT")),
             1);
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

// Paths with characters CP932 does not have survive; the file becomes UTF-16 with a byte order
// mark (read by the Windows profile functions too), and CP932 text already in it stays.
void TestSettings::pathsOfAnyCharacters()
{
    writeIni("[COMPORT]\r\nSendHead=\x96\xB3\x82\xB5\r\n[OTHER]\r\nName=\x83\x65\x83\x58\x83\x67\r\n");
    LoadSettings(*m_context);
    QCOMPARE(m_context->CommSettings.SendHead, QStringLiteral("無し"));
    m_context->DataFile = QStringLiteral("/home/user/café/kserlnk-tool.Csv");
    m_context->Hex_File = QStringLiteral("/home/user/José_ü.hex");
    QVERIFY(SaveSettings(*m_context));
    QVERIFY(readIni().startsWith("\xFF\xFE"));

    AppContext again;
    again.baseDir = m_dir->path();
    LoadSettings(again);
    QCOMPARE(again.DataFile, m_context->DataFile);
    QCOMPARE(again.Hex_File, m_context->Hex_File);
    QCOMPARE(again.CommSettings.SendHead, QStringLiteral("無し"));
    IniFile ini(m_context->settingsPath());
    QVERIFY(ini.load());
    QCOMPARE(ini.readString("OTHER", "Name", QString()), QStringLiteral("テスト"));

    // Paths CP932 can hold keep the file in CP932, as the Windows tool writes it.
    init();
    m_context->DataFile = QStringLiteral("/home/ユーザー/表.Csv");
    QVERIFY(SaveSettings(*m_context));
    QVERIFY(readIni().contains("DataFile=/home/" + QByteArray("\x83\x86\x81\x5B\x83\x55\x81\x5B") + "/"));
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
