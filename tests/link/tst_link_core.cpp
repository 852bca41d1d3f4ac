// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Frames, line splitting, reply text and routing classes, command forms: the pure link layer.
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/FrameBuilder.h"
#include "link/FrameSplitter.h"
#include "link/PortAccess.h"
#include "link/PortCatalog.h"
#include "link/PortReturnWatcher.h"
#include "link/ReplyText.h"
#include "link/TextRules.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// Feeds literal bytes and values to the framing, line-splitting, reply, command, text and port
// functions and compares the results with literal expectations. The stages are tested apart, but
// the tables fit together: a command's bytes are what a frame wraps, a split line is what
// ReplyText spells out, and that spelled-out text is what the routing and key-reply rows take as
// input. Most tests read their cases from a table filled by the slot of the same name ending in
// _data. The test object holds no fields, so no result passes from one case to the next; the last
// test changes the process's current folder and puts it back. The metatype declarations here let
// the two port structs be used as column types.
Q_DECLARE_METATYPE(PortInfo)
Q_DECLARE_METATYPE(PortPermission)

class TestLinkCore : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the private slots in the order they are declared. A slot ending in _data is
    // not a test itself: it fills the table for the slot named without the suffix, which then runs
    // once per row, so the two names must change together.
    void portLabels_data();
    void portLabels();
    void permissionAdvice_data();
    void permissionAdvice();
    void returnedPort_data();
    void returnedPort();
    void frames_data();
    void frames();
    void splitter_data();
    void splitter();
    void splitterCutsLongLines();
    void replyText_data();
    void replyText();
    void mainRoutes_data();
    void mainRoutes();
    void loaderRoutes_data();
    void loaderRoutes();
    void commandForms_data();
    void commandForms();
    void keyReplies_data();
    void keyReplies();
    void fieldTakesStopAtLineEnd();
    void storableText_data();
    void storableText();
    void utf8Detection_data();
    void utf8Detection();
    void textRules_data();
    void textRules();
    void displayEscapes_data();
    void displayEscapes();
    void hexFields_data();
    void hexFields();
    void portMayReturn();
    void usbSerialOfAPortWithoutDevice();
};

// The expected frames are written as hex text, so a failure prints readable bytes instead of
// control characters.
void TestLinkCore::frames_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("dlmt");
    QTest::addColumn<QByteArray>("hex");
    // This word in the head or delimiter column means that nothing is added on that side of the
    // text.
    const QString none = QStringLiteral("無し");
    QTest::newRow("crlf") << QByteArray("Ver") << none << "CRLF" << QByteArray("5665720d0a");
    QTest::newRow("stx etx") << QByteArray("Ver") << "STX"
                             << "ETX" << QByteArray("0256657203");
    QTest::newRow("cr") << QByteArray("A") << none << "CR" << QByteArray("410d");
    QTest::newRow("lf") << QByteArray("A") << none << "LF" << QByteArray("410a");
    QTest::newRow("no framing") << QByteArray("KC:01,?") << none << none << QByteArray("KC:01,?").toHex();
    // The check byte is the sum of the text bytes, cut to eight bits: 56h + 65h + 72h = 12Dh,
    // which leaves 2Dh. A CR follows it.
    QTest::newRow("bcc Ver") << QByteArray("Ver") << none << "BCC" << QByteArray("5665722d0d");
    // An empty text still gets its check byte, the sum of nothing (00h), and then the CR.
    QTest::newRow("bcc empty") << QByteArray() << none << "BCC" << QByteArray("000d");
    // With BCC the header is dropped: the expected bytes are the same as in the row without STX,
    // with no 02h in front and no change to the sum.
    QTest::newRow("bcc ignores stx") << QByteArray("Ver") << "STX"
                                     << "BCC" << QByteArray("5665722d0d");
    // 80h + 80h = 100h, so the low byte is 00h. It must still be sent as a byte and not be taken
    // for the end of a string.
    QTest::newRow("bcc sum 256") << QByteArray("\x80\x80", 2) << none << "BCC" << QByteArray("8080000d");
    QTest::newRow("soh header") << QByteArray("A") << "SOH"
                                << "CRLF" << QByteArray("01410d0a");
    QTest::newRow("ack delimiter") << QByteArray("A") << none << "ACK" << QByteArray("4106");
    QTest::newRow("nak delimiter") << QByteArray("A") << none << "NAK" << QByteArray("4115");
    // Names are matched by exact case. An unknown header or delimiter adds nothing and raises no
    // error, so the text goes out bare.
    QTest::newRow("lower-case is no delimiter") << QByteArray("A") << "stx"
                                                << "crlf" << QByteArray("41");
    QTest::newRow("empty probe crlf") << QByteArray() << none << "CRLF" << QByteArray("0d0a");
}

void TestLinkCore::frames()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, head);
    QFETCH(QString, dlmt);
    QFETCH(QByteArray, hex);
    // Both sides are compared as lower-case hex, the form toHex() gives, so new rows must use
    // lower-case digits too.
    QCOMPARE(BuildFrame(text, head, dlmt).toHex(), hex);
}

// The mode number picks what ends a line: 1 is ETX, 2 is CR, 3 is LF, 4 is CR LF, and 0 has no
// delimiter. The acks column counts acknowledgements taken out of the stream, and partial is what
// stays buffered after the feed.
void TestLinkCore::splitter_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("acks");
    QTest::addColumn<QByteArray>("partial");
    using L = QList<QByteArray>;
    QTest::newRow("crlf line") << 4 << QByteArray("OK\r\n") << L{"OK"} << 0 << QByteArray();
    // An empty line is delivered as one blank rather than as an empty array, so it still counts as
    // a line.
    QTest::newRow("crlf empty line is a blank") << 4 << QByteArray("\r\n") << L{" "} << 0 << QByteArray();
    // A line that is just a dot counts as an acknowledgement and is not delivered. The last row of
    // this table shows that two dots are an ordinary line.
    QTest::newRow("crlf dot is ack") << 4 << QByteArray(".\r\n") << L{} << 1 << QByteArray();
    // In CR LF mode neither byte ends a line alone. Both stay in the buffer, since the other half
    // of the pair may come with a later read.
    QTest::newRow("crlf lone lf waits") << 4 << QByteArray("A\n") << L{} << 0 << QByteArray("A\n");
    QTest::newRow("crlf lone cr waits") << 4 << QByteArray("A\rB") << L{} << 0 << QByteArray("A\rB");
    // The single-byte delimiters stay at the end of the delivered line, while CR LF is stripped.
    // ReplyText later shows the kept byte, here as "OK 0Dh".
    QTest::newRow("cr keeps cr") << 2 << QByteArray("OK\r") << L{"OK\r"} << 0 << QByteArray();
    QTest::newRow("lf keeps lf") << 3 << QByteArray("OK\n") << L{"OK\n"} << 0 << QByteArray();
    QTest::newRow("etx keeps etx") << 1 << QByteArray("\x02OK\x03") << L{"\x02OK\x03"} << 0 << QByteArray();
    // An ACK byte is taken out wherever it stands and the text around it closes up, so "K", 06h,
    // "C" leaves "KC" waiting. The literal is split because C is a hex digit and would otherwise
    // be read as part of the escape.
    QTest::newRow("ack inside a line") << 4
                                       << QByteArray("K\x06"
                                                     "C")
                                       << L{} << 1 << QByteArray("KC");
    QTest::newRow("ack then line") << 4 << QByteArray("\x06OK\r\n") << L{"OK"} << 1 << QByteArray();
    // NAK ends a line in all five modes, even in mode 0, and stays on the line so that the reader
    // can see it.
    for (int mode = 0; mode <= 4; ++mode)
        QTest::addRow("nak ends line, mode %d", mode)
            << mode << QByteArray("AB\x15") << L{"AB\x15"} << 0 << QByteArray();
    QTest::newRow("mode 0 has no delimiter") << 0 << QByteArray("A\r\nB") << L{} << 0 << QByteArray("A\r\nB");
    QTest::newRow("two lines") << 4 << QByteArray("A\r\nB\r\nC") << L{"A", "B"} << 0 << QByteArray("C");
    QTest::newRow("dot with more is a line") << 4 << QByteArray("..\r\n") << L{".."} << 0 << QByteArray();
}

void TestLinkCore::splitter()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, acks);
    QFETCH(QByteArray, partial);
    FrameSplitter splitter(mode);
    int seen = 0;
    // The splitter adds to the counter it is handed, so the counter starts at zero here.
    QCOMPARE(splitter.feed(bytes, &seen), lines);
    QCOMPARE(seen, acks);
    // Taking the rest has to come after the feed: it returns the bytes that no delimiter has
    // closed yet.
    QCOMPARE(splitter.takeLine(), partial);
}

// A line without a delimiter cannot grow the buffer without end: it is cut once it holds more than
// 4096 bytes. Of 5000 bytes the first 4097 come out as one line, and the CR LF closes the other
// 903 as a second.
void TestLinkCore::splitterCutsLongLines()
{
    FrameSplitter splitter(FrameSplitter::CrLf);
    const QByteArray bytes(5000, 'x');
    const QList<QByteArray> lines = splitter.feed(bytes + "\r\n");
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).size(), 4097);
    QCOMPARE(lines.at(1).size(), 5000 - 4097);
}

// Control bytes become two upper-case hex digits and an "h". A blank goes before each, and one
// goes after it when plain text follows.
void TestLinkCore::replyText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("text");
    // The blank in front is there even at the start of the text. Because of it, a reply that
    // begins with STX no longer begins with its own marker, which the routing rows rely on.
    QTest::newRow("stx etx") << QByteArray("\x02"
                                           "ABC\x03")
                             << QByteArray(" 02h ABC 03h");
    QTest::newRow("cr at end") << QByteArray("OK\r") << QByteArray("OK 0Dh");
    // Two controls in a row share one blank between them, and no blank is left at the end.
    QTest::newRow("two controls") << QByteArray("\r\n") << QByteArray(" 0Dh 0Ah");
    QTest::newRow("del") << QByteArray("A\x7f"
                                       "B")
                         << QByteArray("A 7Fh B");
    // Bytes from 80h up pass unchanged. A trail byte such as 5Ah looks like a letter but belongs
    // to the byte before it, so the pair has to stay together.
    QTest::newRow("double-byte passes") << QByteArray("\x81\x5a\x8b\x78") << QByteArray("\x81\x5a\x8b\x78");
    QTest::newRow("nak") << QByteArray("AB\x15") << QByteArray("AB 15h");
}

void TestLinkCore::replyText()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, text);
    QCOMPARE(ReplyText(raw), text);
}

// Several markers can occur in one reply, so the order of the checks decides the route.
// SystemReset and KC: count at the start of the text only, while Dev: and MKID: are found further
// in as well.
void TestLinkCore::mainRoutes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<MainRoute>("route");
    QTest::newRow("reset") << QByteArray("SystemReset") << MainRoute::SystemReset;
    QTest::newRow("reset not at start") << QByteArray("x SystemReset") << MainRoute::Monitor;
    // The input is the spelled-out text " 02h SystemReset". The marker is no longer at the start,
    // so the reply is merely shown.
    QTest::newRow("stx hides start markers") << ReplyText("\x02SystemReset") << MainRoute::Monitor;
    QTest::newRow("dev anywhere") << QByteArray("  Dev:001=1234-5678,05,01") << MainRoute::Registry;
    QTest::newRow("dev before did") << QByteArray("DID:1234-5678 Dev:000") << MainRoute::Registry;
    // DID: leads to the registry when it opens the reply, as in the pairing row below, but behind
    // RF: the same field is part of an identity reply.
    QTest::newRow("rf identity with did") << QByteArray("RF:DID:1234-5678") << MainRoute::Identity;
    QTest::newRow("version") << QByteArray("K-SERLNK-LX Ver2.10") << MainRoute::Version;
    // The version banner wins over CUSTOM: in the same text, although CUSTOM: alone is an identity
    // reply.
    QTest::newRow("version with custom") << QByteArray("K-SERLNK-LX CUSTOM:8341") << MainRoute::Version;
    QTest::newRow("custom") << QByteArray("CUSTOM:8341") << MainRoute::Identity;
    QTest::newRow("mkid") << QByteArray("xx MKID:8341-0100") << MainRoute::Identity;
    QTest::newRow("pairing did") << QByteArray("DID:1234-5678 Already") << MainRoute::Registry;
    QTest::newRow("key reply") << QByteArray("KC:01,\"a\",DLM:0,REP:0") << MainRoute::KeyCode;
    // In CR mode the line keeps its delimiter and arrives with " 0Dh" at the end. This must not
    // change the route.
    QTest::newRow("key reply cr mode") << QByteArray("KC:01,\"a\",DLM:0,REP:0 0Dh") << MainRoute::KeyCode;
    QTest::newRow("kc not at start") << QByteArray(" KC:01") << MainRoute::Monitor;
    QTest::newRow("other") << QByteArray("hello") << MainRoute::Monitor;
}

void TestLinkCore::mainRoutes()
{
    QFETCH(QByteArray, text);
    QFETCH(MainRoute, route);
    QCOMPARE(ClassifyMainReply(text), route);
}

// The loader's replies have a table of their own: SystemReset, which has a route in the main
// table, is ordinary monitor text here.
void TestLinkCore::loaderRoutes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<LoaderRoute>("route");
    QTest::newRow("banner") << QByteArray("K-SERLNK-LX-Loader Ver1.00") << LoaderRoute::Banner;
    QTest::newRow("erase") << QByteArray("Erase Page No.003") << LoaderRoute::EraseProgress;
    QTest::newRow("request") << QByteArray("Please send [.hex] file") << LoaderRoute::HexRequest;
    // Lower-case "error" is found anywhere, even inside a longer word. The next row shows that the
    // match depends on case.
    QTest::newRow("error inside a word") << QByteArray("checksumerrors") << LoaderRoute::Failure;
    QTest::newRow("Error is not error") << QByteArray("Error") << LoaderRoute::Monitor;
    QTest::newRow("reset is only shown") << QByteArray("SystemReset") << LoaderRoute::Monitor;
}

void TestLinkCore::loaderRoutes()
{
    QFETCH(QByteArray, text);
    QFETCH(LoaderRoute, route);
    QCOMPARE(ClassifyLoaderReply(text), route);
}

// Number formats differ from field to field: key numbers have two decimal digits, record numbers
// three, and the channel inside a record is hex.
void TestLinkCore::commandForms_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("key write") << Cmd::KeyWrite(1, "abc", 0, 1) << QByteArray("KC:01,\"abc\",DLM:0,REP:1");
    // A quote inside the code is sent as it is, without an escape. The reader copes by looking for
    // the whole end marker instead of the next quote.
    QTest::newRow("key write quote") << Cmd::KeyWrite(70, "a\"b", 3, 0)
                                     << QByteArray("KC:70,\"a\"b\",DLM:3,REP:0");
    QTest::newRow("key write empty") << Cmd::KeyWrite(5, QByteArray(), 2, 0)
                                     << QByteArray("KC:05,\"\",DLM:2,REP:0");
    QTest::newRow("key write bytes as they are")
        << Cmd::KeyWrite(2, "\x81\x5a\x09\x80", 4, 0) << QByteArray("KC:02,\"\x81\x5a\x09\x80\",DLM:4,REP:0");
    QTest::newRow("key read") << Cmd::KeyRead(9) << QByteArray("KC:09,?");
    // Channel 15 is written as 0F in a record, whereas RFch takes a decimal channel, so 32 stays
    // "32" below.
    QTest::newRow("pause") << Cmd::PauseRecord(5, QStringLiteral("1234-5678"), 15)
                           << QByteArray("Dev:005=1234-5678,0F.00");
    QTest::newRow("resume") << Cmd::ResumeRecord(127, QStringLiteral("1234-5678"), 5)
                            << QByteArray("Dev:127=1234-5678,05,01");
    // A record is deleted by writing FF into its fields; the number is still padded, so record 0
    // becomes 000.
    QTest::newRow("delete") << Cmd::DeleteRecord(0) << QByteArray("Dev:000=FFFF-FFFF,FF,FF");
    QTest::newRow("channel") << Cmd::RFch(5) << QByteArray("RFch:05");
    QTest::newRow("channel 32") << Cmd::RFch(32) << QByteArray("RFch:32");
    QTest::newRow("pid") << Cmd::RFpid(QStringLiteral("8341-0100")) << QByteArray("RFpid:8341-0100");
    QTest::newRow("ack off") << Cmd::RFack(false) << QByteArray("RFack:0");
    QTest::newRow("mkid") << Cmd::Mkid(QStringLiteral("8341"), QStringLiteral("0100"))
                          << QByteArray("MKID:8341-0100");
    QTest::newRow("custom") << Cmd::Custom(QStringLiteral("8341")) << QByteArray("CUSTOM:8341");
    QTest::newRow("bps") << Cmd::Bps(9600, QStringLiteral("EVEN"), 2, true)
                         << QByteArray("Bps:9600,P_EVEN,S2,RTS_ON");
    // The expected side is built by Cmd::Bps and not written out, so this row ties the constant to
    // 115200, no parity, one stop bit and RTS off.
    QTest::newRow("firmware bps") << Cmd::FirmwareBps << Cmd::Bps(115200, QStringLiteral("NONE"), 1, false);
    QTest::newRow("ack lines") << Cmd::AckLno(15) << QByteArray("AckLno:015");
    // Three digits are a minimum width. A longer number is written in full and not cut.
    QTest::newRow("ack lines wide") << Cmd::AckLno(1234) << QByteArray("AckLno:1234");
    QTest::newRow("erase pages") << Cmd::ErasePage(7) << QByteArray("ErasePage:007");
}

void TestLinkCore::commandForms()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, expected);
    QCOMPARE(command, expected);
}

void TestLinkCore::keyReplies_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("clears");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("dlm");
    QTest::addColumn<int>("rep");
    QTest::newRow("plain") << QByteArray("KC:12,\"abc\",DLM:1,REP:1") << 12 << false << QByteArray("abc") << 1
                           << 1;
    // The code ends where the closing quote is followed by ,DLM: and not at the first quote, so
    // a"b comes back whole.
    QTest::newRow("quote inside") << QByteArray("KC:01,\"a\"b\",DLM:0,REP:0") << 1 << false
                                  << QByteArray("a\"b") << 0 << 0;
    // The first end marker wins: the code is cut to x and DLM is read as 9, while REP still comes
    // from the real end. This is why TextRules refuses codes that hold these markers.
    QTest::newRow("marker inside is cut")
        << QByteArray("KC:01,\"x\",DLM:9\",DLM:2,REP:0") << 1 << false << QByteArray("x") << 9 << 0;
    // An empty pair of quotes means that the key is cleared. In the cut-short row the code is
    // empty too, but clears stays false because no quotes were received.
    QTest::newRow("empty clears") << QByteArray("KC:03,\"\",DLM:0,REP:0") << 3 << true << QByteArray() << 0
                                  << 0;
    QTest::newRow("cr mode suffix") << QByteArray("KC:70,\"z\",DLM:3,REP:1 0Dh") << 70 << false
                                    << QByteArray("z") << 3 << 1;
    // A reply that breaks off early gives zeros and an empty code instead of a failure, so key 0
    // has to be taken as no valid key number here.
    QTest::newRow("cut short") << QByteArray("KC:0") << 0 << false << QByteArray() << 0 << 0;
}

void TestLinkCore::keyReplies()
{
    QFETCH(QByteArray, text);
    const KeyReply reply = ParseKeyReply(text);
    QTEST(reply.key, "key");
    QTEST(reply.clears, "clears");
    QTEST(reply.code, "code");
    QTEST(reply.dlm, "dlm");
    QTEST(reply.rep, "rep");
}

void TestLinkCore::fieldTakesStopAtLineEnd()
{
    // Two bytes are asked for and one is left, so the result is the shorter "0".
    QCOMPARE(Field::after("RF:RFch:0", "RFch:", 2), std::optional<QByteArray>("0"));
    // A marker with nothing behind it gives an empty value, while a missing marker gives no value
    // at all. Callers can tell the two apart.
    QCOMPARE(Field::after("RF:RFch:", "RFch:", 2), std::optional<QByteArray>(QByteArray()));
    QVERIFY(!Field::after("RF:", "PID:", 9).has_value());
    QCOMPARE(Field::mid("abc", 5, 3), QByteArray());
    // A leading blank is accepted here, unlike in Field::hex. The second argument is the fallback
    // for text that is no number.
    QCOMPARE(Field::toInt(" 5", -1), 5);
    QCOMPARE(Field::toInt("x5", -1), -1);
}

// What the cells refuse: line breaks and characters CP932 does not hold; everything the receiver
// or a file can give (including escaped foreign bytes) is accepted.
void TestLinkCore::storableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    QTest::newRow("ascii") << QStringLiteral("KC:01 \"x\",") << false;
    QTest::newRow("kanji and half-width kana") << QStringLiteral("電源ｵﾝ〇休止") << false;
    // These bytes form no CP932 text, yet fromLocal turns them into characters that toLocal can
    // turn back, so they count as storable.
    QTest::newRow("foreign bytes read from a file") << Codec::fromLocal("\x80\xA0\xFD\x81\x7F") << false;
    QTest::newRow("e acute") << QStringLiteral("café") << true;
    QTest::newRow("yen sign") << QStringLiteral("\u00A5100") << true;
    QTest::newRow("emoji") << QStringLiteral("\U0001F600") << true;
    QTest::newRow("LF") << QStringLiteral("a\nb") << true;
    QTest::newRow("CR") << QStringLiteral("a\rb") << true;
}

void TestLinkCore::storableText()
{
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QCOMPARE(Codec::refusalReason(text).has_value(), refused);
    // Line breaks are left out because they survive the trip to CP932 and back and are refused for
    // another reason. For the other texts, being refused and not surviving the trip must mean the
    // same.
    if (!text.contains(u'\n') && !text.contains(u'\r'))
        QCOMPARE(Codec::fromLocal(Codec::toLocal(text)) == text, !refused);
}

void TestLinkCore::utf8Detection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");
    // Plain ASCII reads the same in both encodings, so it is no evidence for UTF-8 and the answer
    // is false.
    QTest::newRow("ascii") << QByteArray("KC:01,\"A\"") << false;
    QTest::newRow("UTF-8 kanji") << QStringLiteral("電源").toUtf8() << true;
    QTest::newRow("CP932 kanji") << QByteArray("\x93\x64\x8C\xB9") << false;
    QTest::newRow("CP932 half-width kana") << QByteArray("\xB1\xB2\xB3") << false;
    // The character takes three bytes in UTF-8. With two of them left the sequence is incomplete,
    // and the whole text is not taken for UTF-8.
    QTest::newRow("cut UTF-8") << QStringLiteral("電").toUtf8().left(2) << false;
}

void TestLinkCore::utf8Detection()
{
    QFETCH(QByteArray, bytes);
    QTEST(Codec::looksLikeUtf8(bytes), "utf8");
}

// What each kind of typed text may hold: a code what comes back unchanged from the receiver
// and a file, a comment what a file line holds, a command what goes out as one command.
void TestLinkCore::textRules_data()
{
    using K = TextRules::Kind;
    QTest::addColumn<K>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reasonPart"); // empty: accepted
    QTest::newRow("code: quotes, commas, kana") << K::Code << QStringLiteral("\"a\",ｱ,電源") << "";
    // Control characters as such are allowed in a code. Those refused below are the ones that
    // would break up the reply: the splitter removes ACK, ends a line at NAK, and ends one at ETX,
    // CR or LF in some modes.
    QTest::newRow("code: tab, escape, DEL, foreign bytes")
        << K::Code << Codec::fromLocal("\t\x1B[A\x81\x7F\x80") << "";
    QTest::newRow("code: CR") << K::Code << QStringLiteral("12\r34") << "改行";
    QTest::newRow("code: ETX") << K::Code << QStringLiteral("12\x03") << "ETX (03h)";
    QTest::newRow("code: ACK") << K::Code << QStringLiteral("12\x06") << "ACK (06h)";
    QTest::newRow("code: NAK") << K::Code << QStringLiteral("\x15") << "NAK (15h)";
    // The parser stops at the first such marker, so this code would come back as x with a wrong
    // DLM. Markers are matched by case, which is why "dlm:" passes below.
    QTest::newRow("code: ,DLM:") << K::Code << QStringLiteral("x\",DLM:1") << "「DLM:」";
    QTest::newRow("code: REP:") << K::Code << QStringLiteral("REP:1") << "「REP:」";
    QTest::newRow("code: CMT:") << K::Code << QStringLiteral("aCMT:") << "「CMT:」";
    QTest::newRow("code: lower-case marker") << K::Code << QStringLiteral("dlm:") << "";
    QTest::newRow("code: e acute") << K::Code << QStringLiteral("café") << "「é」";
    // The limit itself is still accepted; the next row is one byte over it.
    QTest::newRow("code: longest") << K::Code << QString(TextRules::MaxCodeBytes, u'x') << "";
    QTest::newRow("code: one byte more") << K::Code << QString(TextRules::MaxCodeBytes + 1, u'x') << "長すぎ";
    QTest::newRow("comment: markers, ETX, ACK") << K::Comment << QStringLiteral("DLM:3 \x03\x06") << "";
    QTest::newRow("comment: LF") << K::Comment << QStringLiteral("a\nb") << "改行";
    QTest::newRow("command: markers") << K::Command << QStringLiteral("KC:01,\"x\",DLM:0,REP:0") << "";
    QTest::newRow("command: CR LF") << K::Command << QStringLiteral("Ver\r\nErase:0") << "改行";
    QTest::newRow("command: ETX") << K::Command << QStringLiteral("Ver\x03") << "ETX";
    QTest::newRow("command: emoji") << K::Command << QStringLiteral("Ver\U0001F600") << "CP932";
}

void TestLinkCore::textRules()
{
    QFETCH(TextRules::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QString, reasonPart);
    const auto reason = TextRules::refusal(kind, text);
    QCOMPARE(reason.has_value(), !reasonPart.isEmpty());
    if (reason)
        QVERIFY2(reason->contains(reasonPart), qPrintable(*reason));
    // The byte check must agree with the text check for codes. The exception is é: CP932 has no
    // such character, so once the text is bytes there is nothing left to refuse.
    if (kind == TextRules::Kind::Code)
        QCOMPARE(TextRules::codeRefusal(Codec::toLocal(text)).has_value(),
                 !reasonPart.isEmpty() && !reasonPart.startsWith(u"「é"));
}

// Bytes a cell cannot show appear as ⟦hh⟧ and turn back into the same bytes; typed escapes of
// bytes that together are a CP932 character become that character.
void TestLinkCore::displayEscapes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("printable") << QByteArray("A\"b,") << QStringLiteral("A\"b,");
    QTest::newRow("kanji") << QByteArray("\x93\x64\x8C\xB9") << QStringLiteral("電源");
    QTest::newRow("tab, escape") << QByteArray("12\t34\x1B[A") << QStringLiteral("12⟦09⟧34⟦1B⟧[A");
    // The length is given because the NUL would otherwise end the array before its first byte.
    QTest::newRow("NUL, DEL") << QByteArray("\x00\x7F", 2) << QStringLiteral("⟦00⟧⟦7F⟧");
    // 81h opens a two-byte character, but 7Fh cannot be its second byte, so both are shown as
    // escapes.
    QTest::newRow("lead byte and DEL") << QByteArray("\x81\x7F") << QStringLiteral("⟦81⟧⟦7F⟧");
    QTest::newRow("bytes no CP932 text")
        << QByteArray("\x80\xA0\xFD\xFF") << QStringLiteral("⟦80⟧⟦A0⟧⟦FD⟧⟦FF⟧");
}

void TestLinkCore::displayEscapes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString text = Codec::fromLocal(bytes);
    QCOMPARE(TextRules::toDisplay(text), shown);
    // What is shown must lead back to the same text, or editing a cell would change bytes that the
    // user did not touch.
    QCOMPARE(TextRules::fromDisplay(shown), std::optional<QString>(text));
    // An escape being typed is incomplete, not text.
    QVERIFY(!TextRules::fromDisplay(shown + QStringLiteral("⟦1")).has_value());
    // Lower-case digits are accepted in typed escapes, though toDisplay writes upper-case ones.
    QCOMPARE(TextRules::fromDisplay(QStringLiteral("⟦82⟧⟦a0⟧")),
             std::optional<QString>(QStringLiteral("あ")));
    QCOMPARE(TextRules::fromDisplay(QStringLiteral("⟦1b⟧")), std::optional<QString>(QStringLiteral("\x1B")));
}

void TestLinkCore::portLabels_data()
{
    QTest::addColumn<PortInfo>("port");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("ids");
    QTest::newRow("bare") << PortInfo{"/dev/ttyS0"} << "/dev/ttyS0"
                          << "";
    // The IDs are always four lower-case hex digits each, with leading zeros: 0x0403 becomes 0403.
    QTest::newRow("usb full") << PortInfo{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10K1Z7Q", 0x0403,
                                          0x6001}
                              << "/dev/ttyUSB0 \u2014 FT232R USB UART (FTDI, S/N A10K1Z7Q, 0403:6001)"
                              << "0403:6001";
    // The maker is left out when the description already names it, whatever the case: "prolific"
    // is found in "Prolific USB-Serial". Without a serial number the brackets hold the IDs alone.
    QTest::newRow("maker in description")
        << PortInfo{"/dev/ttyACM0", "Prolific USB-Serial", "prolific", {}, 0x67b, 0x23a3}
        << "/dev/ttyACM0 \u2014 Prolific USB-Serial (067b:23a3)"
        << "067b:23a3";
    // A vendor ID without a product ID gives no ID pair at all, and without a description the dash
    // goes too.
    QTest::newRow("vendor only") << PortInfo{"/dev/ttyUSB3", {}, {}, "X1", 0x10c4, std::nullopt}
                                 << "/dev/ttyUSB3 (S/N X1)"
                                 << "";
}

void TestLinkCore::portLabels()
{
    QFETCH(PortInfo, port);
    QTEST(port.label(), "label");
    QTEST(port.usbIds(), "ids");
}

// The first flag decides whether joining the group can help at all. If it is set, the second tells
// a user who has to join from one who has joined but has to log in again.
void TestLinkCore::permissionAdvice_data()
{
    QTest::addColumn<PortPermission>("p");
    QTest::addColumn<QString>("says");
    QTest::newRow("not a member")
        << PortPermission{"/dev/ttyUSB0", "dialout", true, false, false}
        << "belongs to the group \"dialout\". Join it (sudo usermod -aG dialout $USER)";
    QTest::newRow("added, not yet logged in") << PortPermission{"/dev/ttyUSB0", "dialout", true, true, false}
                                              << "You are a member, but this session started before";
    QTest::newRow("owner only") << PortPermission{"/dev/ttyUSB0", "dialout", false, false, false}
                                << "may be used by its owner only";
}

void TestLinkCore::permissionAdvice()
{
    QFETCH(PortPermission, p);
    QFETCH(QString, says);
    QVERIFY2(PermissionAdvice(p).contains(says), qPrintable(PermissionAdvice(p)));
    // A missing or usable device is no permission problem: the caller keeps its own message.
    QVERIFY(!PortPermissionProblem(QStringLiteral("/dev/kserlnk-none")));
    QVERIFY(!PortPermissionProblem(QStringLiteral("/dev/null")));
}

void TestLinkCore::returnedPort_data()
{
    QTest::addColumn<QString>("lostSerial");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("devnode");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("back"); // empty: not the lost port
    const QString usb0 = "/dev/ttyUSB0", usb1 = "/dev/ttyUSB1";
    QTest::newRow("same adapter, same path") << "A10K"
                                             << "add" << usb0 << "A10K" << usb0;
    // The serial number identifies the adapter, so it is found again under the name the system
    // gave it this time.
    QTest::newRow("same adapter, new name") << "A10K"
                                            << "add" << usb1 << "A10K" << usb1;
    QTest::newRow("other adapter, new name") << "A10K"
                                             << "add" << usb1 << "B777"
                                             << "";
    // The old path alone is enough: an adapter with another serial number at the same path is
    // still taken as the lost port.
    QTest::newRow("other adapter, same path") << "A10K"
                                              << "add" << usb0 << "B777" << usb0;
    QTest::newRow("no serial, same path") << ""
                                          << "add" << usb0 << "" << usb0;
    // Two empty serial numbers do not count as a match. Otherwise any adapter without a number
    // would be taken for the lost one.
    QTest::newRow("no serial, other path") << ""
                                           << "add" << usb1 << ""
                                           << "";
    QTest::newRow("removal of the same") << "A10K"
                                         << "remove" << usb0 << "A10K"
                                         << "";
    QTest::newRow("change of the same") << "A10K"
                                        << "change" << usb0 << "A10K"
                                        << "";
    QTest::newRow("no device node") << "A10K"
                                    << "add"
                                    << ""
                                    << "A10K"
                                    << "";
}

void TestLinkCore::returnedPort()
{
    QFETCH(QString, lostSerial);
    QFETCH(QString, action);
    QFETCH(QString, devnode);
    QFETCH(QString, serial);
    QFETCH(QString, back);
    const auto path =
        ReturnedPortPath({QStringLiteral("/dev/ttyUSB0"), lostSerial}, {action, devnode, {}, serial});
    // No match is compared as an empty string, which is how the table writes it.
    QCOMPARE(path.value_or(QString()), back);
    // A port configured by its stable link comes back through the link.
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0");
    // The event's device node is ttyUSB1, but the expected path is the link. The port keeps its
    // configured name, and the match comes from the event's list of links, since no lost serial
    // number is given.
    QCOMPARE(ReturnedPortPath({byId, QString()},
                              {QStringLiteral("add"), QStringLiteral("/dev/ttyUSB1"), {byId}, "A10K"})
                 .value_or(QString()),
             byId);
}

// The one reader of hex fields (registry channels, HEX record addresses): strict digits only,
// where QByteArray::toInt would take blanks, a sign or "0x".
void TestLinkCore::hexFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("value");
    QTest::newRow("upper") << QByteArray("1F") << true << 0x1Fu;
    QTest::newRow("lower") << QByteArray("ffff") << true << 0xFFFFu;
    // Eight digits fill the 32-bit value exactly. A ninth is refused instead of overflowing.
    QTest::newRow("eight digits") << QByteArray("FFFFFFFF") << true << 0xFFFFFFFFu;
    QTest::newRow("nine digits") << QByteArray("100000000") << false << 0u;
    QTest::newRow("empty") << QByteArray() << false << 0u;
    QTest::newRow("blank") << QByteArray(" 1") << false << 0u;
    QTest::newRow("sign") << QByteArray("-1") << false << 0u;
    QTest::newRow("prefix") << QByteArray("0x1") << false << 0u;
    QTest::newRow("letter past F") << QByteArray("1G") << false << 0u;
}

void TestLinkCore::hexFields()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    const std::optional<quint32> value = Field::hex(text);
    QCOMPARE(value.has_value(), valid);
    // The value is read only when one is expected, so the value column of the refused rows is a
    // mere filler.
    if (valid)
        QTEST(*value, "value");
}

// A pulled adapter may come back under its name; a pseudo-terminal's number is someone else's
// terminal the next time it appears.
void TestLinkCore::portMayReturn()
{
    QVERIFY(PortMayReturn(QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(PortMayReturn(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0")));
    // A path outside /dev is accepted as well: the name is not checked against a list of known
    // adapters.
    QVERIFY(PortMayReturn(QStringLiteral("/home/tech/build/ttyKSERLNK")));
    QVERIFY(!PortMayReturn(QStringLiteral("/dev/pts/4")));
    QVERIFY(!PortMayReturn(QString()));
}

// A port with no USB device behind it (a pseudo-terminal, a device that is gone) has no serial
// number, whatever folder the program runs in: it names report rows and read-keys files.
void TestLinkCore::usbSerialOfAPortWithoutDevice()
{
    // The folder is declared before the guard that restores the current folder, so it is destroyed
    // after it and is no longer the current one when it is removed.
    QTemporaryDir dir;
    // These two files copy the names found in a USB device's system folder. A lookup that fell
    // back to relative paths and climbed up from the current folder would find them and report
    // their text as a serial number.
    for (const char* name : {"idVendor", "serial"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("A6008isP\n") > 0);
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString before = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
    // The current folder is one level below the two files, so a search that goes upwards would
    // pass them.
    QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("sub"))));
    // The first path exists without a USB device behind it, the second does not exist. Both must
    // give an empty string.
    QCOMPARE(UsbSerialNumberOf(QStringLiteral("/dev/null")), QString());
    QCOMPARE(UsbSerialNumberOf(QStringLiteral("/dev/kserlnk-gone")), QString());
}

// Runs the tests with a core application and no GUI, so no display is needed. The moc file has to
// be included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestLinkCore)
#include "tst_link_core.moc"
