// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ReceiverModel.h"

#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTest>

using Model = ReceiverModel::Model;

namespace {

// What the tool would make of the model's answer: ACK/NAK bytes and CR LF lines.
struct Reply
{
    // Control bytes are counted wherever they occur; their place relative to a line is visible
    // only in raw.
    int acks = 0;
    int naks = 0;
    QList<QByteArray> lines;
    QByteArray raw;
};

// Joins the chunks before splitting, so a line spread over several outputs comes out whole. Due
// times, hang-ups and cable pulls are lost here, and tests that need them read the outputs
// directly. ACK followed by "K-SERLNK-LX Ver2.10" CR LF gives acks 1 and one line without its
// ending.
Reply parse(const QList<ReceiverModel::Output>& out)
{
    Reply r;
    for (const auto& o : out)
        r.raw += o.bytes;
    QByteArray cur;
    for (char c : std::as_const(r.raw)) {
        if (c == ReceiverModel::ACK) {
            ++r.acks;
            continue;
        }
        if (c == ReceiverModel::NAK) {
            ++r.naks;
            continue;
        }
        cur.append(c);
        // Only the full CR LF ends a line. A reply closed by a lone CR would keep it and appear as
        // the unterminated rest, so such replies are compared through raw.
        if (cur.endsWith("\r\n")) {
            cur.chop(2);
            r.lines.append(cur);
            cur.clear();
        }
    }
    if (!cur.isEmpty())
        r.lines.append(cur); // unterminated rest shows up as a line, so tests notice it
    return r;
}

// Adds the terminator and empties the model's output queue, so the result holds the answer to this
// command and anything left queued before it. It runs no timed events; use runEvents() or
// advance() for those.
Reply send(ReceiverModel& m, const QByteArray& cmd, qint64 now = 0)
{
    m.feed(cmd + "\r\n", now);
    return parse(m.takeOutput());
}

// Runs the model's timed events until nothing is pending.
Reply runEvents(ReceiverModel& m)
{
    QList<ReceiverModel::Output> out;
    // nextEventMs() is negative when nothing is pending. The limit of ten rounds stops an event
    // that keeps scheduling itself from hanging the test.
    for (int i = 0; i < 10 && m.nextEventMs() >= 0; ++i) {
        m.advance(m.nextEventMs());
        out += m.takeOutput();
    }
    return parse(out);
}

QByteArray cp932(const QString& text)
{
    // Looked up by name, since QStringConverter has no constant for this encoding.
    QStringEncoder enc("CP932");
    return enc.encode(text);
}

// Builds one Intel HEX line: length, address high and low byte, type, data, checksum. The end
// record hexRecord(1, 0, {}) has the bytes 00 00 00 01, which sum to 1, so the checksum is FF and
// the result ":00000001FF". The length is a single byte, so data may be at most 255 bytes long.
QByteArray hexRecord(int type, quint16 offset, const QByteArray& data)
{
    QByteArray raw;
    raw.append(char(data.size()));
    raw.append(char(offset >> 8));
    raw.append(char(offset & 0xFF));
    raw.append(char(type));
    raw.append(data);
    quint8 sum = 0;
    for (char c : std::as_const(raw))
        sum += quint8(c);
    // The two's complement makes the sum of the whole record, checksum included, zero modulo 256.
    raw.append(char(quint8(-sum)));
    return ":" + raw.toHex().toUpper();
}

} // namespace

// Plays the tool's side against a ReceiverModel with neither a port nor a real clock. Time is an
// argument of feed(), advance() and the press calls, and answers wait in the model with their due
// times until takeOutput() fetches them. Each test function builds its own models, so no state
// passes from one to the next; within a function, the order of commands and their times matters.
class TestSimModel : public QObject
{
    Q_OBJECT
private slots:
    void exchanges_data();
    void exchanges();
    void framing_data();
    void framing();
    void bccFraming_data();
    void bccFraming();
    void idleEndsFrame();
    void overlongCommandDropped();
    void faultSwitches();
    void garbageAndLongLine();
    void hangUpAfter();
    void cableMoments();
    void answerFaults();
    void replyDelayAndPacing();
    void keyTableRoundTrip_data();
    void keyTableRoundTrip();
    void keyErrorsAndSilence();
    void parameterChange();
    void systemReset();
    void identityLX();
    void radioSettings();
    void registryRecords();
    void pairing();
    void channelChange();
    void bootLoader();
    void bootLoaderErrors();
    void bootLoaderFlash();
    void arbitraryInput();
    void remoteKeyPresses();
    void keyFaultsForTheReadBack();
};

void TestSimModel::exchanges_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QByteArrayList>("commands"); // all but the last are preparation
    QTest::addColumn<int>("acks");
    QTest::addColumn<int>("naks");
    QTest::addColumn<QByteArrayList>("lines");

    // The table column is an int, so the models are cast here and cast back when exchanges()
    // builds the receiver.
    const int lx = int(Model::LX), qa = int(Model::QVRA), qb = int(Model::QVRB), qc = int(Model::QVRC);
    QTest::newRow("Ver") << lx << QByteArrayList{"Ver"} << 1 << 0 << QByteArrayList{"K-SERLNK-LX Ver2.10"};
    QTest::newRow("Ver QVRB") << qb << QByteArrayList{"Ver"} << 1 << 0
                              << QByteArrayList{"K-SERLNK-QVRB Ver2.10"};
    QTest::newRow("Version:S") << lx << QByteArrayList{"Version:S"} << 1 << 0
                               << QByteArrayList{"K-SERLNK-LX Ver2.10 Bps:115200,P_NONE,S1,RTS_OFF"};
    QTest::newRow("Version:F LX carries identity")
        << lx << QByteArrayList{"Version:F"} << 1 << 0
        << QByteArrayList{"K-SERLNK-LX Ver2.10 Bps:115200,P_NONE,S1,RTS_OFF CUSTOM:8341"};
    QTest::newRow("Version:F radio has no IR identity")
        << qa << QByteArrayList{"Version:F"} << 1 << 0
        << QByteArrayList{"K-SERLNK-QVRA Ver2.10 Bps:115200,P_NONE,S1,RTS_OFF"};
    // "Version:S" is sent first and enters setup mode, where even a plain "Ver" also reports the
    // line settings. The next row shows "Setup:EXIT" bringing back the short form.
    QTest::newRow("Ver in setup mode") << lx << QByteArrayList{"Version:S", "Ver"} << 1 << 0
                                       << QByteArrayList{"K-SERLNK-LX Ver2.10 Bps:115200,P_NONE,S1,RTS_OFF"};
    QTest::newRow("Setup:EXIT") << lx << QByteArrayList{"Version:S", "Setup:EXIT"} << 1 << 0
                                << QByteArrayList{"K-SERLNK-LX Ver2.10"};
    // An unknown command is acknowledged and returned as it came, not refused. NAK is kept for a
    // known command with a bad value, as in the rows marked "bad".
    QTest::newRow("unknown echoed") << lx << QByteArrayList{"IRini"} << 1 << 0 << QByteArrayList{"IRini"};
    QTest::newRow("empty probe") << lx << QByteArrayList{""} << 0 << 0 << QByteArrayList{};
    QTest::newRow("setup states") << lx << QByteArrayList{"Setup:IRSET"} << 1 << 0 << QByteArrayList{};
    QTest::newRow("KCSET") << qa << QByteArrayList{"Setup:KCSET"} << 1 << 0 << QByteArrayList{};
    QTest::newRow("DNL:on") << lx << QByteArrayList{"DNL:on"} << 1 << 0 << QByteArrayList{};
    QTest::newRow("plain Reset restarts")
        << lx << QByteArrayList{"Reset"} << 1 << 0 << QByteArrayList{"SystemReset"};
    // "DNL:on" prepares one restart into the loader. The simulated reset uses that up, so the
    // later "Reset" gives "SystemReset" and no loader banner.
    QTest::newRow("DNL:on holds for the next restart only")
        << lx << QByteArrayList{"DNL:on", "Sim:SystemReset", "Reset"} << 1 << 0
        << QByteArrayList{"SystemReset"};
    // Commands starting with "Sim:" steer the model itself, so this one gets no ACK, only the
    // reset line it causes.
    QTest::newRow("Sim:SystemReset") << lx << QByteArrayList{"Sim:SystemReset"} << 0 << 0
                                     << QByteArrayList{"SystemReset"};
    // Hex digits may be sent in lower case and are reported in upper case.
    QTest::newRow("CUSTOM") << lx << QByteArrayList{"CUSTOM:12ab"} << 1 << 0 << QByteArrayList{"CUSTOM:12AB"};
    QTest::newRow("CUSTOM bad") << lx << QByteArrayList{"CUSTOM:12G4"} << 0 << 1 << QByteArrayList{};
    QTest::newRow("MKID") << lx << QByteArrayList{"MKID:8341-0200"} << 1 << 0
                          << QByteArrayList{"MKID:8341-0200"};
    QTest::newRow("MKID bad") << lx << QByteArrayList{"MKID:83410200"} << 0 << 1 << QByteArrayList{};
    // Radio commands are not known to the LX model, so this one falls under the rule for unknown
    // commands and is echoed.
    QTest::newRow("RFdid on LX is unknown")
        << lx << QByteArrayList{"RFdid:?"} << 1 << 0 << QByteArrayList{"RFdid:?"};
    QTest::newRow("RFdid QVRA") << qa << QByteArrayList{"RFdid:?"} << 1 << 0
                                << QByteArrayList{
                                       "RF:RFch:05,isAck:1,isChk:0,isDsp:1,PID:8341-0100,DID:1234-5678,QVRA"};
    QTest::newRow("RFdid QVRB") << qb << QByteArrayList{"RFdid:?"} << 1 << 0
                                << QByteArrayList{
                                       "RF:RFch:24,isAck:1,isChk:0,isDsp:1,PID:8341-0100,DID:1234-5678,QVRB"};
    QTest::newRow("RFdid QVRC") << qc << QByteArrayList{"RFdid:?"} << 1 << 0
                                << QByteArrayList{
                                       "RF:RFch:05,isAck:1,isChk:0,isDsp:1,PID:8341-0100,DID:1234-5678,QVRC"};
    QTest::newRow("Dev:? empty registry") << qa << QByteArrayList{"Dev:?"} << 1 << 0 << QByteArrayList{};
    QTest::newRow("RFack") << qa << QByteArrayList{"RFack:0"} << 1 << 0 << QByteArrayList{};
    QTest::newRow("RFack bad") << qa << QByteArrayList{"RFack:2"} << 0 << 1 << QByteArrayList{};
    QTest::newRow("RFch bad") << qa << QByteArrayList{"RFch:x1"} << 0 << 1 << QByteArrayList{};
    QTest::newRow("Bps bad") << lx << QByteArrayList{"Bps:9600,P_MARK,S1,RTS_OFF"} << 0 << 1
                             << QByteArrayList{};
}

void TestSimModel::exchanges()
{
    QFETCH(int, model);
    QFETCH(QByteArrayList, commands);
    QFETCH(int, acks);
    QFETCH(int, naks);
    QFETCH(QByteArrayList, lines);

    ReceiverModel m{Model(model)};
    // Takes the tested command off the list, so the loop below sends only the preparation. The
    // replies to that are fetched and dropped by send() and do not enter the counts.
    const QByteArray last = commands.takeLast();
    for (const QByteArray& c : std::as_const(commands))
        send(m, c);
    const Reply r = send(m, last);
    QCOMPARE(r.lines, lines);
    QCOMPARE(r.acks, acks);
    QCOMPARE(r.naks, naks);
    // The counters cannot show order, so the raw bytes are checked. Rows without an ACK or without
    // a line have no order to check.
    if (acks > 0 && !lines.isEmpty())
        QVERIFY2(r.raw.startsWith(ReceiverModel::ACK), "the ACK comes before the reply line");
}

void TestSimModel::framing_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("commands");

    QTest::newRow("CR LF") << QByteArrayList{"Ver\r\n"} << QByteArrayList{"Ver"};
    QTest::newRow("CR") << QByteArrayList{"Ver\r"} << QByteArrayList{"Ver"};
    QTest::newRow("LF") << QByteArrayList{"Ver\n"} << QByteArrayList{"Ver"};
    QTest::newRow("STX ETX") << QByteArrayList{"\x02Ver\x03"} << QByteArrayList{"Ver"};
    QTest::newRow("SOH CR LF") << QByteArrayList{"\x01Ver\r\n"} << QByteArrayList{"Ver"};
    // The CR already ends "Ver". The LF opening the next chunk belongs to that pair and must not
    // produce an empty command, so the model has to remember the CR between reads.
    QTest::newRow("split across reads")
        << QByteArrayList{"Ve", "r\r", "\nVersion:S\r\n"} << QByteArrayList{"Ver", "Version:S"};
    QTest::newRow("two in one read") << QByteArrayList{"Ver\r\nDev:?\r\n"} << QByteArrayList{"Ver", "Dev:?"};
    QTest::newRow("empty commands") << QByteArrayList{"\r\n\r\n"} << QByteArrayList{"", ""};
    // Only LF after CR is swallowed. A second CR is a terminator of its own and yields an empty
    // command between A and B.
    QTest::newRow("CR CR is two") << QByteArrayList{"A\r\rB\r"} << QByteArrayList{"A", "", "B"};
    // The literal is split because a hex escape takes as many hex digits as follow; written in one
    // piece, \x02 and B would become the single escape \x02B.
    QTest::newRow("STX inside stays") << QByteArrayList{"A\x02"
                                                        "B\r\n"}
                                      << QByteArrayList{"A\x02"
                                                        "B"};
    // Without a terminator the bytes stay buffered and no command is recorded.
    QTest::newRow("incomplete waits") << QByteArrayList{"Ver"} << QByteArrayList{};
}

void TestSimModel::framing()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, commands);
    ReceiverModel m;
    for (const QByteArray& c : std::as_const(chunks))
        m.feed(c, 0);
    QCOMPARE(m.commands(), commands);
}

void TestSimModel::bccFraming_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("commands");

    // The check byte is the low byte of the sum: 0x56 + 0x65 + 0x72 = 0x12D, so 2D, followed by
    // the closing CR.
    QTest::newRow("Ver") << QByteArray::fromHex("5665722D0D") << QByteArrayList{"Ver"};
    // With no data the sum is 0, so an empty command is sent as 00 and CR.
    QTest::newRow("empty") << QByteArray::fromHex("000D") << QByteArrayList{""};
    // 0x41 + 0xCC = 0x10D: the check byte is a CR, followed by the closing CR.
    QTest::newRow("check byte is CR") << QByteArray("A\xCC\r\r", 4) << QByteArrayList{"A\xCC"};
    // 0x01 + 0x02 = 0x03. In this framing neither the leading 0x01 nor the 0x03 acts as a frame
    // character; both are compared as plain bytes.
    QTest::newRow("check byte is ETX") << QByteArray("\x01\x02\x03\r", 4) << QByteArrayList{"\x01\x02"};
    QTest::newRow("two frames") << QByteArray::fromHex("5665722D0D5665722D0D")
                                << QByteArrayList{"Ver", "Ver"};
}

void TestSimModel::bccFraming()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, commands);
    ReceiverModel m;
    // Chosen before the first byte is fed, so that no byte is read under the default framing.
    m.setFraming(ReceiverModel::Framing::Bcc);
    m.feed(bytes, 0);
    QCOMPARE(m.commands(), commands);
}

void TestSimModel::idleEndsFrame()
{
    ReceiverModel m;
    m.setIdleEndMs(50);
    m.feed("Ve", 0);
    m.feed("r", 20);
    // The idle time counts from the last byte, not the first: 20 + 50 = 70. One millisecond
    // earlier the command must still be open.
    QCOMPARE(m.nextEventMs(), 70);
    m.advance(69);
    QVERIFY(m.commands().isEmpty());
    m.advance(70);
    QCOMPARE(m.commands(), QByteArrayList{"Ver"});
    const auto out = m.takeOutput();
    QCOMPARE(parse(out).lines, QByteArrayList{"K-SERLNK-LX Ver2.10"});
    // The answer is timed from the moment the silence ended the command, not from the arrival of
    // its last byte at 20.
    QCOMPARE(out.first().dueMs, 70);
    QCOMPARE(m.nextEventMs(), -1);
}

void TestSimModel::overlongCommandDropped()
{
    ReceiverModel m;
    // Ten bytes over the limit. The whole command is dropped up to its terminator, leaving neither
    // a shortened nor an empty entry, and the "Ver" after it is read normally.
    m.feed(QByteArray(ReceiverModel::maxCommandLength + 10, 'x'), 0);
    m.feed("\r\nVer\r\n", 0);
    QCOMPARE(m.commands(), QByteArrayList{"Ver"});
    QCOMPARE(parse(m.takeOutput()).lines, QByteArrayList{"K-SERLNK-LX Ver2.10"});
}

void TestSimModel::faultSwitches()
{
    // Only the ACK is suppressed; the command is still carried out and its reply line sent.
    ReceiverModel silent;
    silent.setNoAck(true);
    Reply r = send(silent, "Ver");
    QCOMPARE(r.acks, 0);
    QCOMPARE(r.naks, 0);
    QCOMPARE(r.lines, QByteArrayList{"K-SERLNK-LX Ver2.10"});

    // The NAK takes the place of the ACK, so the counts change over from one to the other and the
    // NAK leads the reply.
    ReceiverModel nak;
    nak.setNak(true);
    r = send(nak, "Ver");
    QCOMPARE(r.acks, 0);
    QCOMPARE(r.naks, 1);
    QVERIFY(r.raw.startsWith(ReceiverModel::NAK));
}

void TestSimModel::garbageAndLongLine()
{
    ReceiverModel m;
    m.setGarbageAfterFirst(300);
    m.setLongLineAfterFirst(true);
    m.feed("Ver\r\n", 0);
    QByteArray raw;
    for (const auto& o : m.takeOutput())
        raw += o.bytes;
    // Raw bytes are compared here because parse() would remove an ACK from inside the noise and so
    // hide it.
    const QByteArray normal = "\x06K-SERLNK-LX Ver2.10\r\n";
    QVERIFY(raw.startsWith(normal));
    const QByteArray rest = raw.mid(normal.size());
    // Noise of the asked size (plus its CR LF), never an ACK, then the long line.
    QCOMPARE(rest.size(), 300 + 2 + 5000 + 2);
    // An ACK among the noise would look to the tool like an answer to a command.
    QVERIFY(!rest.left(302).contains(ReceiverModel::ACK));
    QCOMPARE(rest.mid(302), QByteArray(5000, 'L') + "\r\n");
    // Only after the first command.
    QCOMPARE(parse(m.takeOutput()).raw, QByteArray());
    // The second command gets the normal answer alone, so both switches work once.
    QCOMPARE(send(m, "Ver").raw, normal);
}

void TestSimModel::hangUpAfter()
{
    ReceiverModel m;
    m.setHangUpAfter(2);
    send(m, "Ver");
    m.feed("Ver\r\n", 10);
    const auto out = m.takeOutput();
    QVERIFY(!out.isEmpty());
    // The hang-up is an output entry of its own, with no bytes, queued behind the answer so that
    // the answer still goes out.
    QVERIFY(out.last().hangUp);
    QVERIFY(out.last().bytes.isEmpty());
    QCOMPARE(parse(out).lines, QByteArrayList{"K-SERLNK-LX Ver2.10"}); // answered first
    QVERIFY(m.hungUp());
    // Once hung up, the model ignores further input.
    m.feed("Ver\r\n", 20);
    QVERIFY(m.takeOutput().isEmpty());
}

// The cable is pulled at a moment named by an event: after the N-th command's answer, N ms into
// the loader's erase (between its page lines), or at once on "Sim:Cable:"; it is never merged
// into an answer, and the receiver goes on (the erase is done whatever the line does).
void TestSimModel::cableMoments()
{
    ReceiverModel m;
    // The second number is how long the line stays down; it comes back as cableDownMs.
    m.setCablePullAfterCommand(2, 700);
    send(m, "Ver");
    m.feed("Ver\r\n", 10);
    auto out = m.takeOutput();
    // The ACK and its line form one entry, the pull the other.
    QCOMPARE(out.size(), 2);
    QCOMPARE(parse({out.first()}).lines, QByteArrayList{"K-SERLNK-LX Ver2.10"}); // answered first
    QCOMPARE(out.last().cableDownMs, 700);
    QVERIFY(out.last().bytes.isEmpty());
    QCOMPARE(m.cablePulls(), 1);
    m.feed("Ver\r\n", 20); // once only
    QCOMPARE(m.takeOutput().size(), 1);

    // Arms the loader, restarts into it and sets ten pages to erase; the pull below is measured
    // from the start of that erase.
    send(m, "DNL:on");
    send(m, "Reset");
    send(m, "ErasePage:010");
    m.setErasePageMs(10);
    // At 10 ms a page, the line for page 2 is due at 1030 and the one for page 3 at 1040, so a
    // pull 35 ms after the start at 1000 falls between them.
    m.setCablePullIntoErase(35, 400);
    m.feed("Download Ready ?\r\n", 1000);
    out = m.takeOutput();
    qsizetype pull = -1;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Ordinary output has a negative cableDownMs. The index is kept so that the neighbouring
        // entries can be checked for the two page lines.
        if (out.at(i).cableDownMs >= 0)
            pull = i;
    }
    QVERIFY(pull > 0);
    QCOMPARE(out.at(pull).cableDownMs, 400);
    QCOMPARE(out.at(pull).dueMs, 1035);
    QVERIFY(out.at(pull - 1).bytes.contains("Erase Page No.002"));
    QVERIFY(out.at(pull + 1).bytes.contains("Erase Page No.003"));
    QVERIFY(parse(out).lines.contains("Please send [.hex] file"));
    // The erase covers all ten pages although the line went down after the third.
    QCOMPARE(m.flash().erasedPages(), 10);

    m.feed("Sim:Cable:250\r\n", 2000);
    out = m.takeOutput();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().cableDownMs, 250);
    // One pull after the command, one during the erase and one by "Sim:Cable:".
    QCOMPARE(m.cablePulls(), 3);
    // A command cut by the cable is lost with it.
    m.feed("KC:0", 2100);
    // Drops the unfinished "KC:0", which would otherwise run into the next command as "KC:0Ver".
    // The receiver itself keeps its state: it is still in the loader, so "Ver" gets the loader's
    // banner.
    m.lineDropped();
    QCOMPARE(send(m, "Ver", 2200).lines, QByteArrayList{"K-SERLNK-LX-Loader Ver1.00"});
}

// Answers dropped, or their lines repeated (never the ACK), on request; the same for the same seed,
// and told per command.
void TestSimModel::answerFaults()
{
    // Builds a new model for each run, so the seed alone decides which answers are hit.
    auto run = [](quint32 seed) {
        ReceiverModel m;
        m.setAnswerFaults(30, 30, seed);
        QList<Reply> replies;
        for (int i = 0; i < 40; ++i)
            replies << send(m, "Ver", i * 10);
        return std::make_pair(replies, m.answered());
    };
    const auto [replies, answered] = run(7);
    QCOMPARE(answered.size(), 40);
    int dropped = 0, repeated = 0;
    for (int i = 0; i < 40; ++i) {
        const Reply& r = replies.at(i);
        // Runs the whole sequence again for each index; the same seed must give the same lines
        // each time.
        QCOMPARE(run(7).first.at(i).lines, r.lines);
        QVERIFY(r.acks <= 1);
        // answered() holds one entry per command, in order, and is true exactly where the ACK went
        // out.
        QCOMPARE(answered.at(i), r.acks == 1);
        dropped += r.lines.isEmpty();
        repeated += r.lines.size() == 2;
    }
    // Makes sure the run really contained both faults. A change to the seed, the rates or the
    // number of commands can upset this without any fault in the model.
    QVERIFY(dropped > 0 && repeated > 0);
    ReceiverModel quiet;
    quiet.setNoAck(true);
    send(quiet, "Setup:IRSET");
    // With ACKs off, a command that has no reply line leaves nothing on the line at all, so it
    // counts as unanswered.
    QCOMPARE(quiet.answered(), QList<bool>{false});
}

void TestSimModel::replyDelayAndPacing()
{
    ReceiverModel m;
    m.setReplyDelay(40);
    // The key delay is added to the general one: a key read arriving at 200 is due at 200 + 40 +
    // 15 = 255.
    m.setKeyReplyDelay(15);
    m.feed("Ver\r\n", 100);
    auto out = m.takeOutput();
    QCOMPARE(out.size(), 1); // ACK and line leave together
    QCOMPARE(out.first().dueMs, 140);
    m.feed("KC:01,?\r\n", 200);
    out = m.takeOutput();
    QCOMPARE(out.first().dueMs, 255);

    // Due times never go backwards, even when a later command has less delay.
    ReceiverModel order;
    // The key read is due at 100 and "Ver" by itself at 0. Its answer has to wait, or it would
    // overtake the one asked for first.
    order.setKeyReplyDelay(100);
    order.feed("KC:01,?\r\nVer\r\n", 0);
    out = order.takeOutput();
    for (qsizetype i = 1; i < out.size(); ++i)
        QVERIFY(out.at(i).dueMs >= out.at(i - 1).dueMs);

    // 9600 bit/s, 10 bits a byte: "Ver" CR LF takes 5.2 ms in, ACK + 21-byte line 22.9 ms out.
    ReceiverModel paced;
    paced.setPaceBitRate(9600);
    paced.feed("Ver\r\n", 0);
    out = paced.takeOutput();
    QCOMPARE(out.size(), 1); // the ACK waits for its line: one answer, one write
    QVERIFY(out.first().bytes.startsWith(ReceiverModel::ACK));
    qint64 last = 0;
    for (const auto& o : out)
        last = o.dueMs;
    // 5.2 ms in and 22.9 ms out make 28.1 ms. The range up to 30 leaves room for rounding up in
    // each direction.
    QVERIFY2(last >= 28 && last <= 30, QByteArray::number(last).constData());
    // Back-to-back commands queue up on the line.
    paced.feed(QByteArray("Ver\r\n").repeated(10), 100);
    out = paced.takeOutput();
    // An answer of 22 bytes takes 22.9 ms, and answers cannot overlap, so ten of them need at
    // least 10 * 22 ms after the arrival at 100.
    QVERIFY(out.last().dueMs >= 100 + 10 * 22);

    // In microseconds the answer follows the arrival exactly, wherever in a millisecond it falls:
    // "Ver" CR at 115200 bit/s takes 347 µs in, ACK + line 1909 µs out.
    ReceiverModel fine;
    fine.setPaceBitRate(115200);
    // None of these arrivals falls on a whole millisecond, so a model that rounded the arrival
    // first would miss the narrow range below.
    for (const qint64 arrivalUs : {1500, 3855, 9999}) {
        fine.feedUs("Ver\r", arrivalUs);
        out = fine.takeOutput();
        QCOMPARE(out.size(), 1);
        const qint64 took = out.first().dueUs - arrivalUs;
        // 347 + 1909 = 2256 µs; the range leaves room for cutting off the fractions.
        QVERIFY2(took >= 2254 && took <= 2257, QByteArray::number(took).constData());
        // Rounded up, so that the answer is never released early: a due time of 3756 µs becomes 4
        // ms.
        QCOMPARE(out.first().dueMs, (out.first().dueUs + 999) / 1000);
    }
    // Unpaced, a reply delay counts from the command's arrival, not from the start of its
    // millisecond.
    ReceiverModel delayed;
    delayed.setReplyDelay(40);
    delayed.feedUs("Ver\r", 100'700);
    out = delayed.takeOutput();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().dueUs, 140'700);
    // Here the milliseconds are the arrival's whole millisecond plus the delay, 100 + 40, not
    // rounded up as in the paced case; the remaining 700 µs appear only in dueUs.
    QCOMPARE(out.first().dueMs, 140);
}

void TestSimModel::keyTableRoundTrip_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("dlm");
    QTest::addColumn<int>("rep");

    QTest::newRow("plain") << QByteArray("KC:03,\"AB\",DLM:2,REP:1") << QByteArray("AB") << 2 << 1;
    // Covers the highest key number and an empty code together. Empty is a stored value like any
    // other and must read back as "".
    QTest::newRow("empty") << QByteArray("KC:70,\"\",DLM:0,REP:0") << QByteArray() << 0 << 0;
    QTest::newRow("one char") << QByteArray("KC:01,\"x\",DLM:3,REP:0") << QByteArray("x") << 3 << 0;
    // Quotes inside the code are not escaped; the end is found by the ",DLM:" that follows, not by
    // the next quote.
    QTest::newRow("quote inside") << QByteArray("KC:05,\"a\"b\",DLM:1,REP:0") << QByteArray("a\"b") << 1 << 0;
    QTest::newRow("Japanese CP932") << QByteArray("KC:10,\"" + cp932(QStringLiteral("電源オン")) +
                                                  "\",DLM:0,REP:1")
                                    << cp932(QStringLiteral("電源オン")) << 0 << 1;
    // The code ends where the first ",DLM:" begins, as the tool reads it back.
    QTest::newRow("no delimiter") << QByteArray("KC:08,\"z\",DLM:4,REP:1") << QByteArray("z") << 4 << 1;
    QTest::newRow("control bytes kept")
        << QByteArray("KC:09,\"\x1B[A\t\x7F\x80\",DLM:2,REP:0") << QByteArray("\x1B[A\t\x7F\x80") << 2 << 0;
}

void TestSimModel::keyTableRoundTrip()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, code);
    QFETCH(int, dlm);
    QFETCH(int, rep);

    ReceiverModel m;
    send(m, "Version:S");
    Reply r = send(m, command);
    QCOMPARE(r.acks, 1);
    // A write is confirmed by the ACK alone. The stored entry comes back only when it is read with
    // "?".
    QVERIFY(r.lines.isEmpty());
    // Key numbers on the line start at 1 and have two digits, while the table starts at 0, so
    // "KC:70" is entry 69.
    const int key = command.mid(3, 2).toInt();
    QCOMPARE(m.keyTable().at(key - 1).code, code);
    QCOMPARE(m.keyTable().at(key - 1).dlm, dlm);
    QCOMPARE(m.keyTable().at(key - 1).rep, rep);

    r = send(m, "KC:" + command.mid(3, 2) + ",?");
    QCOMPARE(r.acks, 1);
    QCOMPARE(r.lines.size(), 1);
    const QByteArray reply = r.lines.first();
    // The read reply has the same form as the write command, so this rebuilds the command from its
    // parts and expects it back byte for byte.
    QCOMPARE(reply, "KC:" + command.mid(3, 2) + ",\"" + code + "\",DLM:" + QByteArray::number(dlm) +
                        ",REP:" + QByteArray::number(rep));
    // Read by position, as the tool does: the code runs from the 8th character to two before ",DLM:".
    const qsizetype b = reply.indexOf(",DLM:");
    // In KC:03,"AB",DLM:2 the first code byte is at index 7 and ",DLM:" at 10, so 10 - 8 = 2 bytes
    // are taken. An empty code puts ",DLM:" at 8, which the first branch handles.
    QCOMPARE(b <= 8 ? QByteArray() : reply.mid(7, b - 8), code);
}

void TestSimModel::keyErrorsAndSilence()
{
    ReceiverModel m;
    // Valid numbers run from 01 to 70 and need both digits, so 00, 71 and a lone 1 are refused.
    QCOMPARE(send(m, "KC:00,?").naks, 1);
    QCOMPARE(send(m, "KC:71,?").naks, 1);
    QCOMPARE(send(m, "KC:1,?").naks, 1);
    QCOMPARE(send(m, "KC:02,\"AB\"").naks, 1);
    // A delimiter or repeat the receiver does not have, or anything after the repeat.
    QCOMPARE(send(m, "KC:02,\"AB\",DLM:5,REP:0").naks, 1);
    QCOMPARE(send(m, "KC:02,\"AB\",DLM:0,REP:2").naks, 1);
    // The code is taken to end at the first ",DLM:", which here lies inside the quotes. What
    // follows is then no valid delimiter and repeat, and the write is refused.
    QCOMPARE(send(m, "KC:02,\"ab,DLM:9\",DLM:1,REP:1").naks, 1);
    QCOMPARE(send(m, "KC:02,\"AB\",DLM:0,REP:0,X").naks, 1);
    // K02 is the code key 2 starts with. The refused writes above all name that key, so one look
    // covers them.
    QCOMPARE(m.keyTable().at(1).code, QByteArray("K02")); // untouched

    // Leaves out the ACK on reads only; the reply line still comes.
    m.setKeyReadAck(false);
    Reply r = send(m, "KC:02,?");
    QCOMPARE(r.acks, 0);
    QCOMPARE(r.lines, QByteArrayList{"KC:02,\"K02\",DLM:0,REP:0"});

    // From this key on, reads and writes get no answer whatever, neither ACK nor NAK. Key 4 lies
    // below the limit and still works.
    m.setAckStopAtKey(5);
    QCOMPARE(send(m, "KC:04,\"Z\",DLM:0,REP:0").acks, 1);
    r = send(m, "KC:05,\"Z\",DLM:0,REP:0");
    QCOMPARE(r.raw, QByteArray());
    QCOMPARE(m.keyTable().at(4).code, QByteArray("K05")); // not taken either
    QCOMPARE(send(m, "KC:06,?").raw, QByteArray());
    QCOMPARE(send(m, "Ver").acks, 1); // other commands still answered
}

void TestSimModel::parameterChange()
{
    ReceiverModel m;
    m.setPaceBitRate(115200);
    send(m, "Version:S");
    // The counter lets an observer notice a change of settings; one accepted "Bps:" command must
    // raise it by exactly one.
    const int gen = m.lineSettingsGeneration();
    Reply r = send(m, "Bps:9600,P_EVEN,S2,RTS_ON");
    QCOMPARE(r.acks, 1);
    // The command is acknowledged first and then causes a restart, announced by the reset line.
    QCOMPARE(r.lines, QByteArrayList{"SystemReset"});
    QVERIFY(r.raw.startsWith(ReceiverModel::ACK));
    QCOMPARE(m.lineSettings().bitRate, 9600);
    QCOMPARE(m.lineSettings().parity, QStringLiteral("EVEN"));
    QCOMPARE(m.lineSettings().stopBits, 2);
    QVERIFY(m.lineSettings().rts);
    QCOMPARE(m.lineSettingsGeneration(), gen + 1);
    // The pacing was set to 115200 above and must follow the new bit rate.
    QCOMPARE(m.paceBitRate(), 9600);
    QVERIFY(!m.inSetupMode()); // the restart ends setup mode
    QCOMPARE(send(m, "Ver").lines, QByteArrayList{"K-SERLNK-LX Ver2.10"});
    // The settings outlive the restart, while setup mode had to be entered again.
    QCOMPARE(send(m, "Version:S").lines, QByteArrayList{"K-SERLNK-LX Ver2.10 Bps:9600,P_EVEN,S2,RTS_ON"});
}

void TestSimModel::systemReset()
{
    ReceiverModel m;
    send(m, "Version:S");
    QVERIFY(m.inSetupMode());
    m.requestSystemReset(50);
    const auto out = m.takeOutput();
    // A requested reset answers no command, so the reset line stands alone, without an ACK, and is
    // due at the time passed in.
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().bytes, QByteArray("SystemReset\r\n"));
    QCOMPARE(out.first().dueMs, 50);
    QVERIFY(!m.inSetupMode());

    // Compared as raw bytes, because parse() recognises only CR LF as the end of a line.
    m.setReplyDelimiter("\r");
    QCOMPARE(send(m, "Ver").raw, QByteArray("\x06K-SERLNK-LX Ver2.10\r"));
}

void TestSimModel::identityLX()
{
    ReceiverModel m;
    send(m, "MKID:83a1-0100");
    QCOMPARE(m.mkid(), QByteArray("83A1-0100"));
    QCOMPARE(send(m, "Version:F").lines,
             QByteArrayList{"K-SERLNK-LX Ver2.10 Bps:115200,P_NONE,S1,RTS_OFF MKID:83A1-0100"});
    // The two identities exclude each other: storing a CUSTOM value clears the MKID, and
    // "Version:F" then reports only the newer one.
    send(m, "CUSTOM:1234");
    QCOMPARE(m.mkid(), QByteArray());
    QCOMPARE(send(m, "Version:F").lines,
             QByteArrayList{"K-SERLNK-LX Ver2.10 Bps:115200,P_NONE,S1,RTS_OFF CUSTOM:1234"});
}

void TestSimModel::radioSettings()
{
    ReceiverModel m(Model::QVRA);
    QCOMPARE(send(m, "RFpid:8341-0A00").acks, 1);
    // The identity needs both groups of four digits. A refused value leaves the earlier one in
    // force, as the PID in the reply below shows.
    QCOMPARE(send(m, "RFpid:8341").naks, 1);
    send(m, "RFack:0");
    send(m, "RFchk:1");
    send(m, "RFdsp:0");
    QCOMPARE(send(m, "RFdid:?").lines,
             QByteArrayList{"RF:RFch:05,isAck:0,isChk:1,isDsp:0,PID:8341-0A00,DID:1234-5678,QVRA"});
}

void TestSimModel::registryRecords()
{
    ReceiverModel m(Model::QVRA);
    // The channel is given in decimal here and sent as two hex digits, so 10 appears as 0A. The
    // first and last slots are used, and the empty ones between them are not listed.
    m.setRegistryEntry(0, {"8341-1001", 5, "01"});
    m.setRegistryEntry(127, {"8341-107F", 10, "00"});
    Reply r = send(m, "Dev:?");
    QCOMPARE(r.acks, 1);
    QCOMPARE(r.lines, (QByteArrayList{"Dev:000=8341-1001,05,01", "Dev:127=8341-107F,0A,00"}));
    // The tool reads fixed positions after "Dev:": number +4, id +8, channel +18, state +21.
    const QByteArray rec = r.lines.last();
    // These indexes count from the start of the line, so the number comes at 4, after "Dev:".
    // Changing the width of one field would shift those behind it.
    QCOMPARE(rec.mid(4, 3), QByteArray("127"));
    QCOMPARE(rec.mid(8, 9), QByteArray("8341-107F"));
    QCOMPARE(rec.mid(18, 2), QByteArray("0A"));
    QCOMPARE(rec.mid(21, 2), QByteArray("00"));

    // Pause (full stop before 00), resume (comma before 01), delete: applied and echoed.
    r = send(m, "Dev:000=8341-1001,05.00");
    // The echo uses a comma although the command had a full stop, so it shows the stored record
    // and not the text received.
    QCOMPARE(r.lines, QByteArrayList{"Dev:000=8341-1001,05,00"});
    QCOMPARE(m.registry().at(0).state, QByteArray("00"));
    r = send(m, "Dev:000=8341-1001,05,01");
    QCOMPARE(r.lines, QByteArrayList{"Dev:000=8341-1001,05,01"});
    // A record filled with F deletes the slot. The echo still shows the F values, while the entry
    // itself becomes empty.
    r = send(m, "Dev:127=FFFF-FFFF,FF,FF");
    QCOMPARE(r.lines, QByteArrayList{"Dev:127=FFFF-FFFF,FF,FF"});
    QVERIFY(m.registry().at(127).isEmpty());
    // Slots end at 127, so 128 is refused, and so is a state such as 07 in the line after.
    QCOMPARE(send(m, "Dev:128=FFFF-FFFF,FF,FF").naks, 1);
    QCOMPARE(send(m, "Dev:001=8341-1001,05,07").naks, 1);

    m.setListEmptyEntries(true);
    QCOMPARE(send(m, "Dev:?").lines.size(), 128);
}

void TestSimModel::pairing()
{
    ReceiverModel m(Model::QVRA);
    m.setPairingDelay(1500);
    m.setRegistryEntry(0, {"8341-1001", 5, "01"});
    send(m, "Setup:RFREM", 0);
    QCOMPARE(send(m, "Setup:RFDEV", 100).acks, 1);
    QVERIFY(m.pairing());
    // The automatic press is timed from "Setup:RFDEV": 100 + 1500 = 1600.
    QCOMPARE(m.nextEventMs(), 1600);
    m.advance(1599);
    QVERIFY(m.takeOutput().isEmpty());
    Reply r = runEvents(m);
    // Slot 0 is taken, so the new remote gets the first free slot, number 1, and the radio's
    // channel.
    QCOMPARE(r.lines, QByteArrayList{"Dev:001=8341-2001,05,01 Saved"});
    QCOMPARE(m.registry().at(1).deviceId, QByteArray("8341-2001"));

    // A remote that is paired already.
    m.pressPairingKey(QStringLiteral("8341-1001"), 2000);
    r = parse(m.takeOutput());
    QCOMPARE(r.lines.size(), 1);
    QVERIFY(r.lines.first().contains("DID:8341-1001"));
    QVERIFY(r.lines.first().contains("Already"));
    // The router hands lines starting with "RF:" to the identity handler, while a "DID:" line
    // without that prefix reaches the registry handler.
    QVERIFY(!r.lines.first().startsWith("RF:"));

    // More remotes while the dialog stays open; the automatic one counts on.
    m.pressPairingKey(QStringLiteral("8341-3000"), 2100);
    QCOMPARE(parse(m.takeOutput()).lines, QByteArrayList{"Dev:002=8341-3000,05,01 Saved"});

    // Leaving pairing cancels a pending automatic press; keys are then ignored.
    send(m, "Setup:RFREM", 2200);
    QVERIFY(!m.pairing());
    m.pressPairingKey(QStringLiteral("8341-4000"), 2300);
    QVERIFY(m.takeOutput().isEmpty());
    send(m, "Setup:RFDEV", 3000);
    // The press armed at 3000 would come at 4500; leaving setup at 3100 cancels it, so nothing is
    // pending.
    send(m, "Setup:EXIT", 3100);
    QCOMPARE(m.nextEventMs(), -1);
    QCOMPARE(send(m, "Setup:RFDEV", 4000).acks, 1);
    // Neither the cancelled press nor the one made by hand uses up a number of the automatic
    // remote, so its second id is 8341-2002. Slot 3 is free, as 0 to 2 are filled.
    QCOMPARE(runEvents(m).lines, QByteArrayList{"Dev:003=8341-2002,05,01 Saved"});

    // Through the free command line as well.
    m.setPairingDelay(-1);
    send(m, "Setup:RFDEV", 5000);
    // A negative delay turns the automatic press off, so pairing stays open with nothing
    // scheduled.
    QCOMPARE(m.nextEventMs(), -1);
    QCOMPARE(send(m, "Sim:Press:8341-5000", 5100).lines, QByteArrayList{"Dev:004=8341-5000,05,01 Saved"});
}

void TestSimModel::channelChange()
{
    ReceiverModel m(Model::QVRB);
    m.setPairingDelay(100);
    m.setRegistryEntry(3, {"8341-1004", 24, "01"});
    send(m, "Setup:RFRCH", 0);
    QCOMPARE(send(m, "RFch:31", 10).acks, 1);
    // The receiver changes channel at once; the registered remote follows only when the timed
    // event runs.
    QCOMPARE(m.radioChannel(), 31);
    const Reply r = runEvents(m);
    // One line carries both notations: the record has the channel in hex, 1F, while the text after
    // it has 31 in decimal. The stored entry must have moved from 24 to 31 as well.
    QCOMPARE(r.lines, QByteArrayList{"Dev:003=8341-1004,1F,01 Set RFch:31"});
    QCOMPARE(m.registry().at(3).channel, 31);
    QCOMPARE(send(m, "RFdid:?").lines.first().mid(0, 11), QByteArray("RF:RFch:31,"));
}

void TestSimModel::bootLoader()
{
    ReceiverModel m;
    m.setErasePageMs(10);
    send(m, "Version:S");
    send(m, "DNL:on");
    // Because of "DNL:on" the restart ends in the loader: the banner comes in place of
    // "SystemReset", and setup mode is over.
    Reply r = send(m, "Reset", 100);
    QCOMPARE(r.acks, 1);
    QCOMPARE(r.lines, QByteArrayList{"K-SERLNK-LX-Loader Ver1.00"});
    QVERIFY(m.inLoader());
    QVERIFY(!m.inSetupMode());

    send(m, "ErasePage:003", 200);
    QCOMPARE(m.erasePages(), 3);
    m.feed("Download Ready ?\r\n", 300);
    const auto out = m.takeOutput();
    r = parse(out);
    QCOMPARE(r.lines, (QByteArrayList{"Erase Page No.000", "Erase Page No.001", "Erase Page No.002",
                                      "Please send [.hex] file"}));
    // The request for the file comes after the last page: 300 + 3 * 10 = 330.
    QCOMPARE(out.last().dueMs, 330); // erasing takes time per page

    QCOMPARE(send(m, "AckLno:002").acks, 1);
    // Inside the three erased pages: the last byte at 0xBF5.
    const QByteArrayList image{hexRecord(4, 0, QByteArray::fromHex("0000")), hexRecord(0, 0x0BF0, "ABCD"),
                               hexRecord(0, 0x0BF4, QByteArray::fromHex("00FF")), hexRecord(1, 0, {})};
    int acks = 0;
    QList<int> ackAfter;
    for (qsizetype i = 0; i < image.size(); ++i) {
        r = send(m, image.at(i));
        QVERIFY(r.lines.isEmpty());
        if (r.acks) {
            acks += r.acks;
            // Stores line numbers counted from 1, the way "AckLno:" counts them.
            ackAfter.append(int(i + 1));
        }
    }
    QCOMPARE(ackAfter, (QList<int>{2, 4})); // every 2nd; the end record is the 4th: one ACK only
    QCOMPARE(acks, 2);
    QCOMPARE(m.receivedImage(), image);
    QCOMPARE(m.hexErrors(), 0);
    QVERIFY(m.downloadEnded());
    QCOMPARE(m.imageBytes().value(0x0BF0), quint8('A'));
    QCOMPARE(m.imageBytes().value(0x0BF3), quint8('D'));
    QCOMPARE(m.imageBytes().value(0x0BF5), quint8(0xFF));
    // Four bytes from the first data record and two from the second. The address record and the
    // end record add none.
    QCOMPARE(m.imageBytes().size(), 6);
    QCOMPARE(m.flash().erasedPages(), 3);
    // Three pages of 0x400 bytes end at 0x0C00. The last byte written, at 0x0BF5, lies below that,
    // so no write touches unerased flash.
    QCOMPARE(m.flash().unerasedWrites, 0);
    // The length is given because the data contains a zero byte, which would otherwise end the
    // string after "ABCD".
    QCOMPARE(m.flash().bytes.mid(0x0BF0, 6), QByteArray("ABCD\x00\xFF", 6));
    QCOMPARE(m.flash().bytes.at(0x0C00), char(0x5A)); // the old program above the erased pages

    r = send(m, "Reset");
    QCOMPARE(r.acks, 1);
    // After a complete download "Reset" starts the new program, which reports its version line and
    // not "SystemReset".
    QCOMPARE(r.lines, QByteArrayList{"K-SERLNK-LX Ver2.10"});
    QVERIFY(!m.inLoader());
}

void TestSimModel::bootLoaderErrors()
{
    ReceiverModel m;
    send(m, "DNL:on");
    send(m, "Reset");
    // Without a page count the loader cannot erase.
    Reply r = send(m, "Download Ready ?");
    QCOMPARE(r.lines.size(), 1);
    // The router passes a line containing "error" in lower case to the loader's error handler, so
    // the word matters and not only that some line came.
    QVERIFY(r.lines.first().contains("error"));

    send(m, "ErasePage:001");
    send(m, "Download Ready ?");
    send(m, "AckLno:003");
    QByteArray bad = hexRecord(0, 0x10, "xyz");
    // Replaces the last checksum digit by a different one whatever it was: 0 becomes 1, anything
    // else becomes 0.
    bad[bad.size() - 1] = bad.at(bad.size() - 1) == '0' ? '1' : '0';
    r = send(m, hexRecord(0, 0, "abc"));
    QVERIFY(r.lines.isEmpty());
    r = send(m, bad);
    QCOMPARE(r.lines.size(), 1);
    QVERIFY(r.lines.first().contains("error"));
    QCOMPARE(m.hexErrors(), 1);
    // A blank line counts like the tool counts it: the third line gets the ACK.
    r = send(m, "");
    // "AckLno:003" asks for an ACK on every third line. The good record, the damaged one and the
    // blank one make three, so a rejected line counts too.
    QCOMPARE(r.acks, 1);
    // The damaged record is kept as received, while the blank line is counted but not stored.
    QCOMPARE(m.receivedImage(), (QByteArrayList{hexRecord(0, 0, "abc"), bad}));
    QCOMPARE(send(m, ":0000").lines.size(), 1); // too short to be a record
    // No end record: the end with no ACK after it. A "Reset" now starts the half-written
    // program, and nothing answers any more.
    QVERIFY(!m.downloadEnded());
    QVERIFY(send(m, "Reset").lines.isEmpty());
    QVERIFY(m.bricked());
    // A broken program stays silent even to "Ver", so sending commands does not bring the receiver
    // back.
    QCOMPARE(send(m, "Ver").acks, 0);
}

void TestSimModel::bootLoaderFlash()
{
    // Programming where nothing was erased, and an address above the flash wrapping onto it.
    ReceiverModel m;
    send(m, "DNL:on");
    send(m, "Reset");
    send(m, "ErasePage:001");
    send(m, "Download Ready ?");
    // Far more lines than are sent here, so the ACK by line count does not come into play.
    send(m, "AckLno:100");
    send(m, hexRecord(0, 0x03FE, QByteArray::fromHex("0F0F0F0F"))); // two bytes past page 0
    // Sets the upper half of the address to 2, so the following record addresses 0x20000, which
    // wraps round to the start of the flash.
    send(m, hexRecord(4, 0, QByteArray::fromHex("0002")));
    send(m, hexRecord(0, 0x0000, QByteArray::fromHex("11"))); // lands on 0x00000
    send(m, hexRecord(1, 0, {}));
    // The four bytes go to 0x3FE to 0x401. Only page 0, up to 0x3FF, was erased, so the last two
    // count as writes to unerased flash.
    QCOMPARE(m.flash().unerasedWrites, 2);
    // Programming can turn ones into zeros but not back, so the old value and the new one are
    // combined by AND: 0x5A & 0x0F = 0x0A.
    QCOMPARE(m.flash().bytes.at(0x400), char(0x5A & 0x0F)); // bits only cleared
    QCOMPARE(m.flash().bytes.at(0), char(0x11));
    // The end record alone marks the download as ended. Whether the program can run is decided
    // separately, at the restart.
    QVERIFY(m.downloadEnded());
    // Not a whole image on erased flash: the program is broken.
    QVERIFY(send(m, "Reset").lines.isEmpty());
    QVERIFY(m.bricked());
}

// Whatever arrives on the line, the model answers in order and stays sane.
void TestSimModel::arbitraryInput()
{
    // Known openings lead the random bytes into the parsers for each command; purely random input
    // would mostly end as unknown commands. The empty entry keeps that case as well.
    const QByteArrayList prefixes{
        "KC:",     "KC:01,", "KC:01,\"",   "Dev:",    "Dev:001=", "Bps:", "RFch:",      "RFpid:",
        "CUSTOM:", "MKID:",  "ErasePage:", "AckLno:", ":",        ":10",  "Sim:Press:", ""};
    // A fixed seed makes each run use the same input, so a failure can be repeated.
    QRandomGenerator rng(1234);
    for (Model model : {Model::LX, Model::QVRA}) {
        for (const bool loader : {false, true}) {
            ReceiverModel m(model);
            // Input without a terminator is ended by 30 ms of silence. The clock moves 0 to 49 ms
            // per round, so both the idle end and joined fragments occur.
            m.setIdleEndMs(30);
            qint64 now = 0;
            if (loader) {
                for (const QByteArray c :
                     {"DNL:on", "Reset", "ErasePage:002", "Download Ready ?", "Setup:RFDEV"})
                    send(m, c);
            }
            for (int i = 0; i < 3000; ++i) {
                QByteArray bytes = prefixes.at(rng.bounded(int(prefixes.size())));
                const int tail = rng.bounded(30);
                for (int k = 0; k < tail; ++k)
                    bytes.append(char(rng.bounded(256)));
                // About three rounds in four are terminated; the others leave a fragment for the
                // next round or the idle time.
                if (rng.bounded(4) != 0)
                    bytes.append("\r\n");
                now += rng.bounded(50);
                m.feed(bytes, now);
                m.advance(now);
                // Starts again for each batch, so the order of due times is checked within one
                // takeOutput() and not across batches.
                qint64 last = -1;
                for (const auto& o : m.takeOutput()) {
                    QVERIFY(o.dueMs >= last);
                    last = o.dueMs;
                }
            }
            // Whatever was parsed, a command may change entries but must never add or remove any.
            QCOMPARE(m.keyTable().size(), ReceiverModel::keyCount);
            QCOMPARE(m.registry().size(), ReceiverModel::registrySize);
        }
    }
}

QTEST_GUILESS_MAIN(TestSimModel)
#include "tst_sim_model.moc"

// A remote press sends the key's code and delimiter as stored, no ACK; a repeating key sends it
// again every 100 ms while held; a key without a code, or any key in setup mode, sends nothing.
void TestSimModel::remoteKeyPresses()
{
    ReceiverModel m;
    // The fields are code, delimiter and repeat. The checks below show the delimiters: 0 sends CR
    // LF, 1 CR, 3 the byte 03, and 4 nothing.
    m.setKey(1, {"PWR", 0, 0});
    m.setKey(2, {"VOL+", 1, 1});
    m.setKey(3, {"\x83\x81", 3, 0});
    m.setKey(4, {"X", 4, 0});
    m.setKey(5, {"", 0, 0});
    // Takes what is already waiting, then steps from event to event up to and including the given
    // time. Later events stay pending, so the calls below can continue one timeline.
    const auto timedBytes = [&](qint64 until) {
        QList<QPair<qint64, QByteArray>> out;
        for (const auto& o : m.takeOutput())
            out << qMakePair(o.dueMs, o.bytes);
        while (m.nextEventMs() >= 0 && m.nextEventMs() <= until) {
            m.advance(m.nextEventMs());
            for (const auto& o : m.takeOutput())
                out << qMakePair(o.dueMs, o.bytes);
        }
        return out;
    };
    m.pressKey(1, 0);
    m.pressKey(3, 10);
    m.pressKey(4, 20);
    m.pressKey(5, 30);
    QCOMPARE(timedBytes(100),
             (QList<QPair<qint64, QByteArray>>{{0, "PWR\r\n"}, {10, "\x83\x81\x03"}, {20, "X"}}));
    // Held from 1000 to 1350, so it repeats at 1100, 1200 and 1300; the next repeat, at 1400,
    // would come after the release.
    m.pressKey(2, 1000, 350);
    QCOMPARE(timedBytes(5000), (QList<QPair<qint64, QByteArray>>{
                                   {1000, "VOL+\r"}, {1100, "VOL+\r"}, {1200, "VOL+\r"}, {1300, "VOL+\r"}}));
    // Another press ends the hold; the control command presses too.
    m.pressKey(2, 6000);
    m.feed("Sim:Key:01\r\n", 6050);
    QCOMPARE(timedBytes(7000), (QList<QPair<qint64, QByteArray>>{{6000, "VOL+\r"}, {6050, "PWR\r\n"}}));
    // A schedule goes round its list; in setup mode the presses send nothing.
    m.setPressSchedule({1, 4}, 100, 10000);
    // The first scheduled press comes one interval after the start, at 10100. The list of two keys
    // is used up at 10200, so key 1 is next again at 10300.
    QCOMPARE(timedBytes(10300),
             (QList<QPair<qint64, QByteArray>>{{10100, "PWR\r\n"}, {10200, "X"}, {10300, "PWR\r\n"}}));
    m.feed("Version:S\r\n", 10310);
    // Discards the answer to "Version:S", so that the next check sees only what key presses
    // produce, which in setup mode is nothing.
    m.takeOutput();
    QVERIFY(timedBytes(11000).isEmpty());
    QVERIFY(m.keyPresses() >= 12);
}

// Faults of one key: a write stored otherwise than sent, a read refused or never answered.
void TestSimModel::keyFaultsForTheReadBack()
{
    ReceiverModel m;
    m.setAlterKey(12);
    m.setNakKeyRead(13);
    m.setSilentKeyRead(14);
    Reply r = send(m, "KC:12,\"POWER\",DLM:1,REP:0");
    // The altered write is acknowledged like a good one, so only reading the key back reveals that
    // the last character was changed.
    QCOMPARE(r.acks, 1);
    QCOMPARE(m.keyTable().at(11).code, QByteArray("POWEX"));
    QCOMPARE(send(m, "KC:12,?").lines, QList<QByteArray>{"KC:12,\"POWEX\",DLM:1,REP:0"});
    r = send(m, "KC:13,?");
    QCOMPARE(r.naks, 1);
    QVERIFY(r.lines.isEmpty());
    r = send(m, "KC:14,?");
    // Silence means neither ACK nor NAK, unlike the refused read of key 13 above.
    QVERIFY(r.raw.isEmpty());
    // Writes of those keys are taken as usual.
    QCOMPARE(send(m, "KC:14,\"A\",DLM:0,REP:0").acks, 1);
}
