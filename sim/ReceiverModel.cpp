// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ReceiverModel.h"

#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>

namespace {

// Simulates a serial receiver without reading a clock: callers pass in the time, feed bytes and
// collect a queue of timed output. feedUs cuts the byte stream into commands, finishCommand runs
// one through handleCommand and may then drop or repeat its answer, and what the handlers send
// passes through emitBytes, which fixes when it is due. Key presses, pairing and frames ended by
// silence happen in advance, so a caller has to call it by the time nextEventMs names. A boot
// loader with its own command set takes over while m_loader is set, and restarting from it without
// an intact program leaves the receiver mute.
const QByteArray crlf = "\r\n";

bool isHex(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

// "8341-0100": four hex digits, "-", four hex digits.
bool isIdPair(QByteArrayView text)
{
    return text.size() == 9 && text.at(4) == '-' && isHex(text.first(4)) && isHex(text.sliced(5));
}

// A position outside the text or a character that is no digit gives 0, the same as a real '0', so
// a caller that has to tell them apart checks the form first, as handleKey does.
int digitAt(QByteArrayView text, qsizetype pos)
{
    if (pos < 0 || pos >= text.size())
        return 0;
    const char c = text.at(pos);
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}

// On failure *value keeps what it held, so callers preset it. A minus sign parses as well, which
// is why callers check the range on top of the return value.
bool toNumber(QByteArrayView text, int* value, int base = 10)
{
    bool ok = false;
    const int v = QByteArray(text.data(), text.size()).toInt(&ok, base);
    if (ok)
        *value = v;
    return ok;
}

// Pads but never cuts: 7 gives "07", while channel 128 gives "128".
QByteArray twoDigits(int n)
{
    return QByteArray::number(n).rightJustified(2, '0');
}

QByteArray threeDigits(int n)
{
    return QByteArray::number(n).rightJustified(3, '0');
}

// The mask keeps the result at two characters. Registry lines show the channel this way, so
// channel 24 reads "18" there but "24" in the radio identity line.
QByteArray hex2(int n)
{
    return QByteArray::number(n & 0xFF, 16).toUpper().rightJustified(2, '0');
}

// Next device ID after "8341-2001": "8341-2002" (the lower half counts up in hex).
QByteArray nextId(const QByteArray& id)
{
    // A malformed ID comes back unchanged. The lower half wraps within its four digits,
    // "8341-FFFF" to "8341-0000", and the upper half never takes a carry.
    bool ok = false;
    const int low = id.mid(5, 4).toInt(&ok, 16);
    if (!ok || id.size() != 9)
        return id;
    return id.left(5) + QByteArray::number((low + 1) & 0xFFFF, 16).toUpper().rightJustified(4, '0');
}

} // namespace

ReceiverModel::ReceiverModel(Model model) : m_model(model)
{
    // Both tables get their full size here, so later code checks an index against keyCount or
    // registrySize and then accesses the entry directly. Keys count from 1 and sit at key - 1;
    // registry slots count from 0.
    m_keys.resize(keyCount);
    for (int k = 0; k < keyCount; ++k)
        m_keys[k].code = "K" + twoDigits(k + 1);
    m_registry.resize(registrySize);
    if (m_model == Model::QVRB)
        m_channel = 24;
}

QByteArray ReceiverModel::modelTag(Model model)
{
    switch (model) {
    case Model::LX:
        return "LX";
    case Model::QVRA:
        return "QVRA";
    case Model::QVRB:
        return "QVRB";
    case Model::QVRC:
        return "QVRC";
    }
    // Reached only by a value outside the enum; the switch covers the four models.
    return "LX";
}

// Ignores case and leaves *model untouched when no tag matches.
bool ReceiverModel::parseModel(const QString& text, Model* model)
{
    for (Model m : {Model::LX, Model::QVRA, Model::QVRB, Model::QVRC}) {
        if (text.compare(QString::fromLatin1(modelTag(m)), Qt::CaseInsensitive) == 0) {
            *model = m;
            return true;
        }
    }
    return false;
}

// ---- line timing -------------------------------------------------------------------------------

qint64 ReceiverModel::rxDoneAt(qint64 nowUs, qsizetype bytes)
{
    if (m_paceBps <= 0)
        return nowUs / 1000;
    m_rxClockUs = std::max(m_rxClockUs, nowUs) + bytes * 10'000'000LL / m_paceBps;
    return (m_rxClockUs + 999) / 1000;
}

// Queues bytes or a line event. The due time never falls below that of the previous output, so the
// queue stays in time order even when a caller passes an earlier time. On a paced line the bytes
// also wait until the transmitter has finished what it sent before.
void ReceiverModel::emitBytes(QByteArrayView bytes, qint64 at, bool hangUp, int cableDownMs)
{
    // Counts bytes even when they join an existing entry; finishCommand relies on this to tell
    // whether a command was answered.
    m_emitted += bytes.size();
    qint64 due = std::max(at, m_lastDue);
    qint64 dueUs = -1;
    if (m_paceBps > 0 && !bytes.isEmpty()) {
        // An answer right at the end of a reception starts at that exact moment, not at the
        // millisecond it was rounded up to: the rounding would add up over thousands of records.
        qint64 startUs = due * 1000;
        // At 9600 bps with reception over at 10416 us, at is 11 and startUs 11000. The gap of 584
        // us is below a millisecond, so sending starts at 10416 and a one-byte ACK is through at
        // 11457 us, due in millisecond 12.
        if (due == at && startUs >= m_rxClockUs && startUs - m_rxClockUs < 1000)
            startUs = m_rxClockUs;
        m_txClockUs = std::max(m_txClockUs, startUs) + bytes.size() * 10'000'000LL / m_paceBps;
        due = (m_txClockUs + 999) / 1000;
        dueUs = m_txClockUs;
    }
    if (dueUs < 0) // the time within its millisecond the command came in, so a delay is exact
        dueUs = due * 1000 + m_arrivalSubMsUs;
    dueUs = std::max(dueUs, m_lastDueUs);
    m_lastDue = due;
    m_lastDueUs = dueUs;
    // One answer (ACK and its line) travels as one write, due when its last byte is through: a
    // tool that went on at the bare ACK could otherwise miss the line that belongs to it. The
    // further lines of a long answer on a paced line (the registry list) leave one by one, as
    // their bytes get through. A hang-up or a pulled cable is never part of an answer.
    const bool event = hangUp || cableDownMs >= 0;
    const bool bareAck = !m_out.isEmpty() && m_out.last().bytes.size() == 1 &&
                         (m_out.last().bytes.at(0) == ACK || m_out.last().bytes.at(0) == NAK);
    const bool sameAnswer = at == m_lastAt && (m_paceBps <= 0 || bareAck);
    // Each entry carries the line settings it was sent with. Bytes sent after a change of rate,
    // parity or stop bits must open a new entry, or they would go out with the old settings.
    const bool sameLine = !m_out.isEmpty() && m_out.last().bitRate == m_line.bitRate &&
                          m_out.last().parity == m_line.parity && m_out.last().stopBits == m_line.stopBits;
    // Besides parts of one answer, output that falls due in the same millisecond is joined too.
    // Nothing is appended to an entry that hangs up or pulls the cable, since those bytes would
    // then count as sent before the event.
    if (!event && sameLine && !m_out.last().hangUp && m_out.last().cableDownMs < 0 &&
        (m_out.last().dueMs == due || sameAnswer)) {
        m_out.last().bytes.append(bytes.data(), bytes.size());
        m_out.last().dueMs = due;
        m_out.last().dueUs = dueUs;
        return;
    }
    m_lastAt = at;
    // The settings are copied now, so a later change of m_line does not touch output that is
    // already queued.
    m_out.append({due, dueUs, QByteArray(bytes.data(), bytes.size()), hangUp, cableDownMs, m_line.bitRate,
                  m_line.parity, m_line.stopBits});
}

// A value of zero or more marks the entry as a cable event, so a negative time is raised to 0 and
// still counts as a pull.
void ReceiverModel::pullCable(qint64 nowMs, int downMs)
{
    ++m_cablePulls;
    emitBytes({}, nowMs, false, std::max(0, downMs));
}

// m_noAck wins over m_nak: with both set, nothing is sent. Callers carry on either way, so a reply
// line can follow a NAK or come without any acknowledgement.
void ReceiverModel::ack(qint64 at)
{
    if (m_noAck)
        return;
    emitBytes(QByteArrayView(m_nak ? &NAK : &ACK, 1), at);
}

void ReceiverModel::line(QByteArrayView text, qint64 at)
{
    QByteArray bytes(text.data(), text.size());
    bytes.append(m_replyDelimiter);
    emitBytes(bytes, at);
}

// Hands over the queue and leaves it empty. The due times of the last output are kept, so what is
// queued later still comes after what was taken here.
QList<ReceiverModel::Output> ReceiverModel::takeOutput()
{
    QList<Output> out;
    out.swap(m_out);
    return out;
}

// ---- reception ---------------------------------------------------------------------------------

void ReceiverModel::feedUs(QByteArrayView bytes, qint64 nowUs)
{
    const qint64 nowMs = nowUs / 1000;
    if (m_hungUp)
        return;
    m_arrivalSubMsUs = nowUs - nowMs * 1000;
    // The sub-millisecond part belongs to this call alone. The guard clears it on leaving, so
    // output queued later from a timer is not shifted by it.
    const auto clearArrival = qScopeGuard([this] { m_arrivalSubMsUs = 0; });
    // Events due before these bytes go first. This also lets a frame that ended by silence finish
    // before new bytes are added to it.
    advance(nowMs);
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size() && !m_hungUp; ++i) {
        const char c = bytes.at(i);
        bool done = false;
        if (m_framing == Framing::Bcc) {
            // text, check byte (byte sum of the text), CR; the check byte may itself be a CR.
            if (c == '\r' && !m_rx.isEmpty()) {
                quint8 sum = 0;
                for (qsizetype k = 0; k + 1 < m_rx.size(); ++k)
                    sum += quint8(m_rx.at(k));
                done = sum == quint8(m_rx.back());
                if (done)
                    m_rx.chop(1);
            }
            if (!done)
                m_rx.append(c);
        } else if (c == '\n' && m_rxDropLf && m_rx.isEmpty()) {
            m_rxDropLf = false;
            continue;
        } else if (c == '\r' || c == '\n' || c == '\x03') {
            done = true;
            m_rxDropLf = (c == '\r');
        } else if ((c == '\x02' || c == '\x01') && m_rx.isEmpty() && !m_rxOverflow) {
            m_rxDropLf = false;
            continue; // frame header
        } else {
            m_rxDropLf = false;
            m_rx.append(c);
        }
        if (m_rx.size() > maxCommandLength) {
            // Nothing the tool sends is that long: drop it rather than grow without bound.
            m_rx.clear();
            // The flag makes finishCommand discard the remainder up to the next end of frame, so
            // the tail of an oversized command is not run as a command of its own.
            m_rxOverflow = true;
        }
        m_rxLastMs = nowMs;
        if (done) {
            // Counts all bytes since the previous command ended, frame headers and skipped LFs
            // included, because they take line time as well.
            const qint64 at = rxDoneAt(nowUs, i + 1 - start);
            start = i + 1;
            finishCommand(at);
        }
    }
    if (start < bytes.size() && !m_hungUp)
        rxDoneAt(nowUs, bytes.size() - start);
}

// Runs one complete command and applies the injected faults to its answer. An overflowed one
// returns early: it is not recorded, not counted and not answered.
void ReceiverModel::finishCommand(qint64 at)
{
    QByteArray cmd;
    cmd.swap(m_rx);
    if (m_rxOverflow) {
        m_rxOverflow = false;
        return;
    }
    m_commands.append(cmd);
    // A command with the chosen prefix is answered later by m_delayedMs; an empty prefix turns
    // this off.
    const qint64 extra = !m_delayedPrefix.isEmpty() && cmd.startsWith(m_delayedPrefix) ? m_delayedMs : 0;
    const qsizetype before = m_out.size();
    const qint64 emittedBefore = m_emitted;
    bool dropped = false;
    handleCommand(cmd, at + m_replyDelay + extra);
    if ((m_dropPercent > 0 || m_repeatPercent > 0) && m_out.size() > before) {
        // A fresh generator per command from the seed and the count: the same run every time.
        QRandomGenerator rng(m_faultSeed ^ quint32(m_commands.size() * 2654435761u));
        // One roll from 0 to 99 decides between both faults. With 10 percent drop and 20 percent
        // repeat, 0 to 9 drops, 10 to 29 repeats and 30 to 99 leaves the answer alone.
        const int roll = int(rng.bounded(100));
        if (roll < m_dropPercent) {
            // Only the output is taken back. What the command changed in the receiver stays
            // changed, as when a reply is lost on the way.
            m_out.remove(before, m_out.size() - before);
            dropped = true;
        } else if (roll < m_dropPercent + m_repeatPercent) {
            // The reply lines again. A second ACK byte would pass for the next command's answer
            // on any line without sequence numbers, so the bytes ACK and NAK are not repeated.
            const QList<Output> answer = m_out.mid(before);
            for (Output copy : answer) {
                copy.bytes.replace(QByteArrayView(&ACK, 1), QByteArrayView())
                    .replace(QByteArrayView(&NAK, 1), QByteArrayView());
                // Skips entries that held nothing but an acknowledgement, and also hang-ups and
                // cable pulls, which have no bytes.
                if (copy.bytes.isEmpty())
                    continue;
                // Each repeated part comes 3 ms after the output before it. Both last-due values
                // move along, so later answers stay behind the copies.
                copy.dueMs = std::max(copy.dueMs, m_lastDue) + 3;
                copy.dueUs = std::max(copy.dueUs, m_lastDueUs) + 3000;
                m_lastDue = copy.dueMs;
                m_lastDueUs = copy.dueUs;
                m_out.append(copy);
            }
        }
    }
    // Grows together with m_commands, so the same index tells whether that command got an answer.
    // A dropped answer counts as none.
    m_answered.append(m_emitted > emittedBefore && !dropped);
    afterCommand(at + m_replyDelay);
}

// Fires the events tied to the number of commands, after the answer has been queued. Empty
// commands count as well.
void ReceiverModel::afterCommand(qint64 at)
{
    const int n = m_commands.size();
    if (n == 1) {
        if (m_garbageBytes > 0) {
            // Line noise, but never an ACK: it must not acknowledge anything by accident.
            QRandomGenerator rng(4711);
            QByteArray noise;
            while (noise.size() < m_garbageBytes) {
                const char c = char(rng.bounded(256));
                if (c != ACK)
                    noise.append(c);
            }
            noise.append(crlf);
            emitBytes(noise, at);
        }
        if (m_longLine)
            line(QByteArray(5000, 'L'), at);
    }
    if (m_pullAfterCommand > 0 && n == m_pullAfterCommand) {
        // Cleared first, so the cable is pulled once.
        m_pullAfterCommand = 0;
        pullCable(at, m_pullAfterCommandDownMs);
    }
    if (m_hangUpAfter > 0 && n >= m_hangUpAfter) {
        // From here on feedUs and advance do nothing. The hang-up is queued behind the answer, so
        // what was sent before it still gets out.
        m_hungUp = true;
        emitBytes({}, at, true);
    }
}

// Carries out whatever has come due up to nowMs. Events are stamped with their planned time rather
// than nowMs, so a late call gives the same due times as a punctual one.
void ReceiverModel::advance(qint64 nowMs)
{
    if (m_hungUp)
        return;
    if (m_idleEndMs > 0 && (!m_rx.isEmpty() || m_rxOverflow) && nowMs >= m_rxLastMs + m_idleEndMs) {
        // Frames without a delimiter end with the silence after them.
        finishCommand(std::max(m_rxLastMs + m_idleEndMs, (m_rxClockUs + 999) / 1000));
    }
    // Remote presses and the repeats of a held key, in time order.
    for (qint64 due = nextPressMs(); due >= 0 && due <= nowMs; due = nextPressMs()) {
        // On a tie the repeat goes before the new press, because pressKey would cancel it.
        if (m_nextRepeatMs >= 0 && (m_nextPressMs < 0 || m_nextRepeatMs <= m_nextPressMs)) {
            sendKeyCode(m_heldKey, m_nextRepeatMs);
            m_nextRepeatMs += m_keyRepeatMs;
            // The end of the hold is exclusive. With a repeat every 100 ms and a hold of 250 ms, a
            // press at 0 repeats at 100 and 200; 300 is past the end and stops it.
            if (m_nextRepeatMs >= m_heldUntilMs)
                m_nextRepeatMs = -1;
        } else {
            const int key = m_pressList.at(m_pressIndex);
            m_pressIndex = (m_pressIndex + 1) % m_pressList.size();
            // The schedule moves on from the planned time, so a call after a long gap makes up
            // each missed press without drift.
            m_nextPressMs += m_pressEveryMs;
            pressKey(key, due);
        }
    }
    if (m_pairingDueMs >= 0 && nowMs >= m_pairingDueMs) {
        const qint64 at = m_pairingDueMs;
        // Cleared before the pairing runs, so one request leads to one automatic key press.
        m_pairingDueMs = -1;
        if (m_pairing) {
            completePairing(m_autoPairingId, at);
        } else if (m_channelChange) {
            // A key of the first registered remote.
            for (const RegistryEntry& e : std::as_const(m_registry)) {
                if (!e.isEmpty()) {
                    completePairing(e.deviceId, at);
                    break;
                }
            }
        }
    }
}

// The earlier of repeat and scheduled press, or -1 when neither is pending. It has to prefer the
// repeat on a tie just as advance does, since that loop takes its time from here.
qint64 ReceiverModel::nextPressMs() const
{
    if (m_nextRepeatMs >= 0 && (m_nextPressMs < 0 || m_nextRepeatMs <= m_nextPressMs))
        return m_nextRepeatMs;
    return m_nextPressMs;
}

// The earliest moment at which advance has something to do, or -1 for none. Its conditions mirror
// those in advance; a new timed event has to be added in both places, or callers sleep through it.
qint64 ReceiverModel::nextEventMs() const
{
    if (m_hungUp)
        return -1;
    qint64 next = m_pairingDueMs;
    if (const qint64 press = nextPressMs(); press >= 0)
        next = next < 0 ? press : std::min(next, press);
    if (m_idleEndMs > 0 && (!m_rx.isEmpty() || m_rxOverflow) && !m_hungUp) {
        const qint64 idle = m_rxLastMs + m_idleEndMs;
        next = next < 0 ? idle : std::min(next, idle);
    }
    return next;
}

// ---- injected events ---------------------------------------------------------------------------

void ReceiverModel::requestSystemReset(qint64 nowMs)
{
    restart();
    line("SystemReset", nowMs);
}

// Clears the modes and pending pairing but keeps keys, registry, channel and line settings. It
// also clears m_dnlOn, so a caller that needs the flag has to read it first.
void ReceiverModel::restart()
{
    ++m_resets;
    m_setupMode = false;
    m_dnlOn = false; // the loader is asked for at the next restart only
    m_pairing = false;
    m_channelChange = false;
    m_pairingDueMs = -1;
}

// Has an effect only during pairing or a channel change; otherwise completePairing ignores the ID.
void ReceiverModel::pressPairingKey(const QString& deviceId, qint64 nowMs)
{
    completePairing(deviceId.toLatin1(), nowMs);
}

void ReceiverModel::sendRaw(QByteArrayView bytes, qint64 nowMs)
{
    emitBytes(bytes, nowMs);
}

// A negative holdMs means the default hold time. Numbers outside 1 to keyCount are ignored, as are
// presses while the loader runs or the receiver is mute.
void ReceiverModel::pressKey(int key, qint64 nowMs, qint64 holdMs)
{
    if (key < 1 || key > keyCount || m_hungUp || m_bricked || m_loader)
        return;
    ++m_keyPresses;
    m_heldKey = key;
    // A new press ends the repeats of the key held before, so one key repeats at a time.
    m_nextRepeatMs = -1;
    sendKeyCode(key, nowMs);
    const qint64 hold = holdMs < 0 ? m_keyHoldMs : holdMs;
    // Repeats need REP 1 and a hold longer than the repeat interval; a shorter press sends its
    // code once.
    if (m_keys[key - 1].rep == 1 && m_keyRepeatMs < hold) {
        m_heldUntilMs = nowMs + hold;
        m_nextRepeatMs = nowMs + m_keyRepeatMs;
    }
}

void ReceiverModel::sendKeyCode(int key, qint64 at)
{
    static const QByteArray delimiters[] = {"\r\n", "\r", "\n", "\x03", ""};
    const KeyEntry& entry = m_keys[key - 1];
    // A key without a code sends nothing; in setup mode a press is for the setup, not the host.
    if (entry.code.isEmpty() || m_setupMode)
        return;
    // The table follows the DLM numbering of the KC command. The clamp is needed because setKey
    // stores entries unchecked.
    emitBytes(entry.code + delimiters[std::clamp(entry.dlm, 0, 4)], at);
}

void ReceiverModel::setPressSchedule(const QList<int>& keys, qint64 everyMs, qint64 nowMs)
{
    m_pressList = keys;
    m_pressIndex = 0;
    // At least 1 ms, since the loop in advance would never get past a press that does not move the
    // time on.
    m_pressEveryMs = std::max<qint64>(1, everyMs);
    m_nextPressMs = keys.isEmpty() ? -1 : nowMs + m_pressEveryMs;
}

// ---- normal operation --------------------------------------------------------------------------

QByteArray ReceiverModel::versionLine(bool full) const
{
    QByteArray text = "K-SERLNK-" + modelTag(m_model) + " " + m_version;
    if (m_setupMode) {
        text += " Bps:" + QByteArray::number(m_line.bitRate) + ",P_" + m_line.parity.toLatin1() + ",S" +
                QByteArray::number(m_line.stopBits) + (m_line.rts ? ",RTS_ON" : ",RTS_OFF");
        if (full && m_model == Model::LX)
            text += m_mkid.isEmpty() ? " CUSTOM:" + m_custom : " MKID:" + m_mkid;
    }
    return text;
}

QByteArray ReceiverModel::radioIdentityLine() const
{
    return "RF:RFch:" + twoDigits(m_channel) + ",isAck:" + (m_rfAck ? "1" : "0") +
           ",isChk:" + (m_rfChk ? "1" : "0") + ",isDsp:" + (m_rfDsp ? "1" : "0") + ",PID:" + m_pid +
           ",DID:" + m_did + "," + modelTag(m_model);
}

// Slot 3 with ID 8341-1004, channel 24 and state 01 reads "Dev:003=8341-1004,18,01", the same
// layout handleDev accepts.
QByteArray ReceiverModel::registryLine(int index) const
{
    const RegistryEntry& e = m_registry.at(index);
    return "Dev:" + threeDigits(index) + "=" + e.deviceId + "," + hex2(e.channel) + "," + e.state;
}

// The first match wins, so the order matters: the cable works in any state, a mute receiver
// ignores the rest, and the loader takes everything before the normal commands are looked at. A
// command nobody claims is echoed at the end.
void ReceiverModel::handleCommand(const QByteArray& cmd, qint64 at)
{
    // A hand on the cable, whatever runs on the receiver.
    if (cmd.startsWith("Sim:Cable:")) {
        int downMs = 0;
        if (toNumber(cmd.mid(10), &downMs) && downMs >= 0)
            pullCable(at, downMs);
        return;
    }
    // A half-written program was started: nothing on the line answers any more.
    if (m_bricked)
        return;
    if (m_loader) {
        handleLoaderCommand(cmd, at);
        return;
    }
    if (cmd.isEmpty())
        return; // framing only: the tool's probe of the line
    if (cmd == "Sim:SystemReset") {
        requestSystemReset(at);
        return;
    }
    if (!m_loaderAtCommand.isEmpty() && cmd.startsWith(m_loaderAtCommand)) {
        // Works once: the trigger is cleared, so the same command is handled normally the next
        // time.
        m_loaderAtCommand.clear();
        if (m_loaderAtCommandAck)
            ack(at);
        m_setupMode = m_pairing = m_channelChange = false;
        m_pairingDueMs = -1;
        enterLoader(at);
        return;
    }
    if (cmd.startsWith("Sim:Press:")) {
        completePairing(cmd.mid(10), at);
        return;
    }
    if (cmd.startsWith("Sim:Key:")) {
        int key = 0;
        if (toNumber(cmd.mid(8), &key))
            pressKey(key, at);
        return;
    }
    if (cmd == "Ver") {
        ack(at);
        line(versionLine(false), at);
        return;
    }
    if (cmd == "Version:S" || cmd == "Version:F") {
        // Set before the reply is built, so that the version line already lists the line
        // parameters. Setup:EXIT clears it first for the opposite reason.
        m_setupMode = true;
        ack(at);
        line(versionLine(cmd == "Version:F"), at);
        return;
    }
    if (cmd == "Setup:EXIT") {
        m_setupMode = false;
        m_pairing = m_channelChange = false;
        m_pairingDueMs = -1;
        ack(at);
        line(versionLine(false), at);
        return;
    }
    if (cmd == "Setup:IRSET" || cmd == "Setup:KCSET" || cmd == "Setup:RFREM") {
        m_pairing = m_channelChange = false;
        m_pairingDueMs = -1;
        ack(at);
        return;
    }
    if (cmd == "Reset") {
        ack(at);
        // Saved because restart clears the flag.
        const bool toLoader = m_dnlOn;
        restart();
        if (toLoader) {
            enterLoader(at);
        } else {
            line("SystemReset", at);
        }
        return;
    }
    if (cmd == "DNL:on") {
        m_dnlOn = true;
        ack(at);
        return;
    }
    if (cmd.startsWith("KC:")) {
        handleKey(cmd, at + m_keyReplyDelay);
        // After the answer to the chosen key the receiver drops into the loader, once. Text that
        // is no number gives 0, which the check for a positive setting rules out.
        if (m_loaderAfterKey > 0 && cmd.mid(3, 2).toInt() == m_loaderAfterKey) {
            m_loaderAfterKey = 0;
            m_setupMode = false;
            enterLoader(at + m_keyReplyDelay);
        }
        return;
    }
    if (cmd.startsWith("Bps:")) {
        handleBps(cmd, at);
        return;
    }
    if (m_model == Model::LX && cmd.startsWith("CUSTOM:")) {
        const QByteArray code = cmd.mid(7);
        if (code.size() != 4 || !isHex(code)) {
            // This NAK bypasses ack, so a refused value is reported even when acknowledgements are
            // turned off.
            emitBytes(QByteArrayView(&NAK, 1), at);
            return;
        }
        m_custom = code.toUpper();
        m_mkid.clear();
        ack(at);
        line("CUSTOM:" + m_custom, at);
        return;
    }
    if (m_model == Model::LX && cmd.startsWith("MKID:")) {
        const QByteArray pair = cmd.mid(5);
        if (!isIdPair(pair)) {
            emitBytes(QByteArrayView(&NAK, 1), at);
            return;
        }
        m_mkid = pair.toUpper();
        // The two IDs are tied: setting MKID "8341-0100" makes CUSTOM "8341", while setting CUSTOM
        // clears the MKID, which would otherwise hide it in the version line.
        m_custom = m_mkid.left(4);
        ack(at);
        line("MKID:" + m_mkid, at);
        return;
    }
    if (isRadio() && handleRadioCommand(cmd, at))
        return;
    // Anything else: acknowledged and echoed, so free commands show an answer in the monitor.
    ack(at);
    line(cmd, at);
}

// Returns true once a command is dealt with, refusals included. False sends it on to the general
// echo.
bool ReceiverModel::handleRadioCommand(const QByteArray& cmd, qint64 at)
{
    if (cmd == "RFdid:?") {
        ack(at);
        line(radioIdentityLine(), at);
        return true;
    }
    if (cmd == "Setup:RFDEV") {
        m_pairing = true;
        m_channelChange = false;
        // With a negative delay no remote answers by itself, and pairing waits for a press from
        // outside.
        m_pairingDueMs = m_pairingDelay >= 0 ? at + m_pairingDelay : -1;
        ack(at);
        return true;
    }
    if (cmd == "Setup:RFRCH") {
        m_channelChange = true;
        m_pairing = false;
        // No timer starts yet: the key press of a remote is scheduled when the new channel arrives
        // with RFch.
        m_pairingDueMs = -1;
        ack(at);
        return true;
    }
    if (cmd.startsWith("RFch:")) {
        int ch = 0;
        if (!toNumber(cmd.mid(5), &ch) || ch < 0 || ch > 255) {
            emitBytes(QByteArrayView(&NAK, 1), at);
            return true;
        }
        m_channel = ch;
        ack(at);
        if (m_channelChange && m_pairingDelay >= 0)
            m_pairingDueMs = at + m_pairingDelay;
        return true;
    }
    if (cmd.startsWith("RFpid:")) {
        const QByteArray pid = cmd.mid(6);
        if (!isIdPair(pid)) {
            emitBytes(QByteArrayView(&NAK, 1), at);
            return true;
        }
        m_pid = pid.toUpper();
        ack(at);
        return true;
    }
    for (const auto& [word, flag] :
         {std::pair{"RFack:", &m_rfAck}, std::pair{"RFchk:", &m_rfChk}, std::pair{"RFdsp:", &m_rfDsp}}) {
        if (cmd.startsWith(word)) {
            // The three words are all six characters long, so one offset fits them.
            const QByteArray v = cmd.mid(6);
            if (v != "0" && v != "1") {
                emitBytes(QByteArrayView(&NAK, 1), at);
                return true;
            }
            *flag = (v == "1");
            ack(at);
            return true;
        }
    }
    if (cmd.startsWith("Dev:")) {
        handleDev(cmd, at);
        return true;
    }
    return false;
}

void ReceiverModel::handleKey(const QByteArray& cmd, qint64 at)
{
    int key = 0;
    // The length is tested first because the later tests read fixed positions: the key number at 3
    // and 4, the comma at 5.
    if (cmd.size() < 6 || !toNumber(cmd.mid(3, 2), &key) || key < 1 || key > keyCount || cmd.at(5) != ',') {
        emitBytes(QByteArrayView(&NAK, 1), at);
        return;
    }
    if (m_ackStopAtKey > 0 && key >= m_ackStopAtKey)
        return; // the receiver has gone silent
    KeyEntry& entry = m_keys[key - 1];
    if (cmd.mid(6) == "?") {
        if (key == m_silentKeyRead)
            return;
        if (key == m_nakKeyRead) {
            emitBytes(QByteArrayView(&NAK, 1), at);
            return;
        }
        if (m_keyReadAck)
            ack(at);
        // With a lag the line leaves apart from its ACK, which makes a tool wait between the two.
        line("KC:" + twoDigits(key) + ",\"" + entry.code + "\",DLM:" + QByteArray::number(entry.dlm) +
                 ",REP:" + QByteArray::number(entry.rep),
             at + m_keyLineLag);
        return;
    }
    // The code is taken by position, as the tool reads it back: from after the opening quote up to
    // the character before the first ",DLM:".
    // The delimiter is 0 CRLF, 1 CR, 2 LF, 3 ETX or 4 none, the repeat 0 or 1, and nothing follows:
    // any other form is refused and the key keeps what it held.
    const qsizetype b = cmd.indexOf(",DLM:");
    const auto digitIn = [&](qsizetype pos, char max) {
        return pos < cmd.size() && cmd.at(pos) >= '0' && cmd.at(pos) <= max;
    };
    // In KC:05,"AB",DLM:1,REP:0 the marker is at b = 10, the delimiter digit at 15, the repeat
    // digit at 21, and the length is 22, which is b + 12.
    if (b < 0 || !digitIn(b + 5, '4') || cmd.mid(b + 6, 5) != ",REP:" || !digitIn(b + 11, '1') ||
        cmd.size() != b + 12) {
        emitBytes(QByteArrayView(&NAK, 1), at);
        return;
    }
    // With b = 10 this takes two characters from position 7, "AB". An empty code puts b at 8; the
    // test also keeps a negative length, which mid reads as "to the end", from being passed.
    entry.code = b <= 8 ? QByteArray() : cmd.mid(7, b - 8);
    entry.dlm = digitAt(cmd, b + 5);
    entry.rep = digitAt(cmd, b + 11);
    if (key == m_alterKey) {
        // A receiver that keeps something else than it acknowledged: its last byte changed.
        if (entry.code.isEmpty())
            entry.code = "?";
        else
            entry.code.back() = entry.code.back() == 'X' ? 'Y' : 'X';
    }
    ack(at);
}

// "Bps:9600,P_EVEN,S1,RTS_ON" gives 9600, EVEN, one stop bit and RTS on. The values go into a
// local copy first, so a refused command leaves m_line as it was.
void ReceiverModel::handleBps(const QByteArray& cmd, qint64 at)
{
    // "Bps:%d,P_%s,S%d,RTS_ON|RTS_OFF"
    const QList<QByteArray> parts = cmd.mid(4).split(',');
    LineSettings next;
    // The count is tested first and the other parts are read only if it holds, so a short command
    // never indexes past the list.
    bool ok = parts.size() == 4 && toNumber(parts[0], &next.bitRate) && next.bitRate > 0;
    if (ok) {
        const QByteArray parity = parts[1];
        ok = parity == "P_NONE" || parity == "P_ODD" || parity == "P_EVEN";
        next.parity = QString::fromLatin1(parity.mid(2));
        ok = ok && (parts[2] == "S1" || parts[2] == "S2");
        next.stopBits = parts[2] == "S2" ? 2 : 1;
        ok = ok && (parts[3] == "RTS_ON" || parts[3] == "RTS_OFF");
        next.rts = parts[3] == "RTS_ON";
    }
    // A refused change (malformed, or every command refused) changes nothing.
    if (!ok || (m_nak && !m_noAck)) {
        emitBytes(QByteArrayView(&NAK, 1), at);
        return;
    }
    ack(at);
    restart();
    line("SystemReset", at + m_restartReportDelay);
    // The new parameters hold from the restart on.
    m_line = next;
    ++m_lineGeneration;
    // Pacing follows the new rate only if it was on; an unpaced line stays unpaced.
    if (m_paceBps > 0)
        m_paceBps = next.bitRate;
}

void ReceiverModel::handleDev(const QByteArray& cmd, qint64 at)
{
    if (cmd == "Dev:?") {
        ack(at);
        for (int i = 0; i < registrySize; ++i) {
            // The lines share one time. Unpaced they join into a single write, while on a paced
            // line they leave one after another.
            if (m_listEmptyEntries || !m_registry.at(i).isEmpty())
                line(registryLine(i), at);
        }
        return;
    }
    // "Dev:nnn=XXXX-XXXX,CC,SS": pause has "." before "00", resume "," before "01".
    int index = -1;
    int channel = 0;
    const QByteArray id = cmd.mid(8, 9);
    // In "Dev:003=8341-1004,18,01" the "=" is at 7, the ID at 8 to 16, the channel at 18, the
    // state at 21, and the length is 23. The channel is hex, so 18 means 24. The length test comes
    // first and guards the fixed positions.
    const bool ok = cmd.size() == 23 && cmd.at(7) == '=' && toNumber(cmd.mid(4, 3), &index) && index >= 0 &&
                    index < registrySize && cmd.at(17) == ',' && toNumber(cmd.mid(18, 2), &channel, 16) &&
                    (cmd.at(20) == ',' || cmd.at(20) == '.');
    if (!ok) {
        emitBytes(QByteArrayView(&NAK, 1), at);
        return;
    }
    const QByteArray state = cmd.mid(21, 2);
    RegistryEntry& e = m_registry[index];
    // This ID empties the slot, whatever state is given.
    if (id == "FFFF-FFFF") {
        e = RegistryEntry();
    } else if (isIdPair(id) && (state == "00" || state == "01")) {
        e.deviceId = id;
        e.channel = channel;
        e.state = state;
    } else {
        emitBytes(QByteArrayView(&NAK, 1), at);
        return;
    }
    ack(at);
    // Built from the stored entry, so the reply shows what the receiver now holds.
    line(registryLine(index), at);
}

// Handles a key press of a remote. What it does depends on the mode, and outside both modes, or
// with a malformed ID, nothing is sent. The mode stays on afterwards, so several remotes can
// follow one another.
void ReceiverModel::completePairing(const QByteArray& deviceId, qint64 at)
{
    if (!isIdPair(deviceId))
        return;
    const QByteArray id = deviceId.toUpper();
    qsizetype known = -1;
    for (qsizetype i = 0; i < m_registry.size(); ++i) {
        if (m_registry.at(i).deviceId == id) {
            known = i;
            break;
        }
    }
    if (m_channelChange) {
        if (known < 0)
            return; // only registered remotes take a new channel
        m_registry[known].channel = m_channel;
        line(registryLine(int(known)) + " Set RFch:" + twoDigits(m_channel), at);
        return;
    }
    if (!m_pairing)
        return;
    if (known >= 0) {
        line("DID:" + id + " Already", at);
        return;
    }
    // The first free slot is taken, so a gap left by a deleted remote is filled before the end of
    // the list.
    for (int i = 0; i < registrySize; ++i) {
        if (m_registry.at(i).isEmpty()) {
            m_registry[i] = {id, m_channel, "01"};
            line(registryLine(i) + " Saved", at);
            if (id == m_autoPairingId)
                m_autoPairingId = nextId(m_autoPairingId);
            return;
        }
    }
    line("Registry full", at);
}

// Stores the entry as given, without the checks a KC command gets; a key number out of range is
// ignored.
void ReceiverModel::setKey(int key, const KeyEntry& entry)
{
    if (key >= 1 && key <= keyCount)
        m_keys[key - 1] = entry;
}

void ReceiverModel::setRegistryEntry(int index, const RegistryEntry& entry)
{
    if (index >= 0 && index < registrySize)
        m_registry[index] = entry;
}

// Overwrites slots from 0 up and leaves those beyond count alone. IDs start at 8341-1001, and
// every third entry is paused. A count above the registry size is cut to it.
void ReceiverModel::fillDemoRegistry(int count)
{
    for (int i = 0; i < std::min(count, int(registrySize)); ++i) {
        m_registry[i] = {"8341-" + QByteArray::number(0x1001 + i, 16).toUpper(), m_channel,
                         i % 3 == 2 ? "00" : "01"};
    }
}

// ---- boot loader -------------------------------------------------------------------------------

void ReceiverModel::enterLoader(qint64 at)
{
    m_loader = true;
    m_hexRequested = false;
    m_erasePages = 0;
    ++m_loaderStarts;
    line(loaderBanner(), at + m_bannerDelay);
}

QByteArray ReceiverModel::loaderBanner() const
{
    return "K-SERLNK-" + modelTag(m_model) + "-Loader " + m_loaderVersion;
}

// A download runs in order: ErasePage sets the page count, "Download Ready ?" erases, the hex
// records follow, and Reset starts the program.
void ReceiverModel::handleLoaderCommand(const QByteArray& cmd, qint64 at)
{
    // While records are expected, blank lines go there too, because they count towards the
    // acknowledgement interval. Other commands still work in between.
    if (m_hexRequested && (cmd.startsWith(':') || cmd.isEmpty())) {
        handleHexRecord(cmd, at);
        return;
    }
    if (cmd.isEmpty())
        return;
    if (cmd == "Reset") {
        ack(at);
        m_loader = false;
        m_hexRequested = false;
        ++m_resets;
        // The loader starts whatever the flash holds. Erased or half-written, that program never
        // answers again; only a whole image brings the receiver back.
        if (!m_programIntact) {
            m_bricked = true;
            return;
        }
        line(versionLine(false), at);
        return;
    }
    if (cmd == "Ver") {
        ack(at);
        line(loaderBanner(), at);
        return;
    }
    if (cmd.startsWith("ErasePage:")) {
        int pages = 0;
        if (!toNumber(cmd.mid(10), &pages) || pages < 1 || pages > 128) {
            // A bad page count is acknowledged and then reported as text, and an earlier valid
            // count stays in force.
            ack(at);
            line("ErasePage error", at);
            return;
        }
        m_erasePages = pages;
        ack(at);
        return;
    }
    if (cmd == "Download Ready ?") {
        ack(at);
        if (m_erasePages < 1) {
            line("Download error: no page count", at);
            return;
        }
        qint64 t = at;
        // From here the old program is gone. Only an end record after a clean download sets this
        // again, so a Reset before that leaves the receiver mute.
        m_programIntact = false;
        std::fill(std::begin(m_flash.erased), std::end(m_flash.erased), false);
        m_flash.unerasedWrites = 0;
        const qint64 pullAt = m_pullIntoEraseMs >= 0 ? at + m_pullIntoEraseMs : -1;
        for (int p = 0; p < m_erasePages; ++p) {
            t += m_erasePageMs;
            // The pull goes in before the first page line later than it, so the queue stays in
            // time order. With 20 ms per page and a pull after 50 ms, pages end at 20 and 40, the
            // cable goes at 50, and the next page follows at 60.
            if (m_pullIntoEraseMs >= 0 && t > pullAt) {
                m_pullIntoEraseMs = -1;
                pullCable(pullAt, m_pullIntoEraseDownMs);
            }
            line("Erase Page No." + threeDigits(p), t);
            m_flash.erasePage(p);
        }
        // Results of an earlier download are cleared, since old errors or records would distort
        // the verdict on this one.
        m_records.clear();
        m_imageBytes.clear();
        m_extAddress = 0;
        m_recordsSinceAck = 0;
        m_hexErrors = 0;
        m_eofSeen = false;
        m_hexRequested = true;
        line("Please send [.hex] file", t);
        if (m_pullIntoEraseMs >= 0) { // asked for later than the erase lasts
            m_pullIntoEraseMs = -1;
            pullCable(pullAt, m_pullIntoEraseDownMs);
        }
        return;
    }
    if (cmd.startsWith("AckLno:")) {
        int n = 0;
        if (!toNumber(cmd.mid(7), &n) || n < 1) {
            emitBytes(QByteArrayView(&NAK, 1), at);
            return;
        }
        m_ackInterval = n;
        // A new interval starts counting from zero.
        m_recordsSinceAck = 0;
        ack(at);
        return;
    }
    ack(at);
    line(cmd, at);
}

void ReceiverModel::handleHexRecord(const QByteArray& cmd, qint64 at)
{
    // The size plus one is the number of the record now arriving. It is kept as invalid and gets
    // no acknowledgement, and the records after it meet a loader that no longer expects them.
    if (m_restartAtRecord > 0 && !cmd.isEmpty() && m_records.size() + 1 == m_restartAtRecord) {
        // A watchdog or a brown-out: the loader starts over and knows nothing of this image.
        m_restartAtRecord = 0;
        m_records.append({cmd, false});
        enterLoader(at);
        return;
    }
    HexRecord rec{cmd, false};
    // ":" LL AAAA TT data.. CC, all hex, the byte sum of everything after ":" is 0 mod 256.
    const QByteArray body = cmd.mid(1);
    int type = -1;
    // Ten digits are the shortest record, one without data. ":00000001FF" has five bytes, their
    // sum is 0x100 and so 0 modulo 256, and its type 1 ends the image.
    if (!cmd.isEmpty() && body.size() >= 10 && body.size() % 2 == 0 && isHex(body)) {
        const QByteArray raw = QByteArray::fromHex(body);
        const int len = quint8(raw.at(0));
        quint8 sum = 0;
        for (char c : raw)
            sum += quint8(c);
        // Length and checksum are confirmed before any byte is written, so a damaged record leaves
        // image and flash alone.
        if (raw.size() == len + 5 && sum == 0) {
            rec.valid = true;
            type = quint8(raw.at(3));
            const quint32 offset = (quint8(raw.at(1)) << 8) | quint8(raw.at(2));
            const QByteArray data = raw.mid(4, len);
            if (type == 0) {
                for (int i = 0; i < len; ++i) {
                    // The base from the last type 2 or type 4 record applies to the data records
                    // after it. A type 2 value is shifted by 4 and a type 4 value by 16, so 1000
                    // in the first and 0001 in the second both give 0x10000.
                    const quint32 address = m_extAddress + offset + i;
                    m_imageBytes.insert(address, quint8(data.at(i)));
                    m_flash.write(address, quint8(data.at(i)));
                }
            } else if (type == 2 && len == 2) {
                m_extAddress = ((quint8(data.at(0)) << 8) | quint8(data.at(1))) << 4;
            } else if (type == 4 && len == 2) {
                m_extAddress = quint32((quint8(data.at(0)) << 8) | quint8(data.at(1))) << 16;
            }
        }
    }
    if (!cmd.isEmpty()) {
        m_records.append(rec);
        if (!rec.valid) {
            ++m_hexErrors;
            // Record numbers count from 1 and leave out blank lines, unlike the acknowledgement
            // count below.
            line("Hex record error Lno:" + QByteArray::number(m_records.size()), at);
        } else if (m_failRecord > 0 && m_records.size() == m_failRecord) {
            ++m_hexErrors;
            line("Flash write error Lno:" + QByteArray::number(m_records.size()), at);
        }
    }
    // The tool counts every line it sends, blank ones too, and waits after each AckLno-th.
    ++m_recordsSinceAck;
    bool acked = false;
    // With an interval of 3 the ACK follows the third, sixth and ninth line, including lines that
    // were reported as faulty.
    if (m_recordsSinceAck >= m_ackInterval) {
        m_recordsSinceAck = 0;
        ack(at);
        acked = true;
    }
    if (type == 1) {
        m_eofSeen = true;
        // One faulty record, or one byte written to a page that was not erased, is enough to make
        // the image unusable.
        m_programIntact = m_hexErrors == 0 && m_flash.unerasedWrites == 0;
        m_hexRequested = false;
        // The end record gets its own ACK only if the interval has not just produced one; a second
        // would pass for the answer to the next command.
        if (!acked && m_endRecordAck)
            ack(at);
        m_recordsSinceAck = 0;
    }
}

// Returns the records as they were received, faulty ones included but without blank lines.
QList<QByteArray> ReceiverModel::receivedImage() const
{
    QList<QByteArray> lines;
    for (const HexRecord& r : m_records)
        lines.append(r.line);
    return lines;
}

// Pages outside the flash are skipped without an error. Erasing sets every bit, which is what lets
// a later write store any value.
void ReceiverModel::Flash::erasePage(int page)
{
    if (page < 0 || page >= pages)
        return;
    std::fill(bytes.begin() + page * pageSize, bytes.begin() + (page + 1) * pageSize, quint8(0xFF));
    erased[page] = true;
}

void ReceiverModel::Flash::write(quint32 address, quint8 value)
{
    // Like the part's address decoder: only the low 17 bits reach the flash.
    const quint32 at = address % size;
    if (!erased[at / pageSize])
        ++unerasedWrites;
    // Programming can only clear bits: an unerased cell keeps what it held.
    bytes[at] = char(quint8(bytes[at]) & value);
}
