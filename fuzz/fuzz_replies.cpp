// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/DeviceParameters.h"
#include "link/Commands.h"
#include "link/RS232C.h"
#include "link/ReplyText.h"
#include "setup/Identity.h"
#include "setup/RegistryActions.h"
#include "setup/RegistryTable.h"

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A command built from reply fields must stay one command: no framing byte (CR, LF, ETX, SOH,
// ACK, ...) may reach it. DEL can: a byte sequence that is no CP932 text decodes to U+001A, which
// the codec writes back as 0x7F; the receiver then only sees a wrong ID.
void checkCommand(const QByteArray& command)
{
    for (const char c : command)
        check(static_cast<unsigned char>(c) >= 0x20);
}

// Every field take of every reply handler on one line. printable: the line is in the form the
// router hands over, so commands built from its fields must hold no control byte.
void takeFields(QByteArrayView line, bool printable)
{
    (void)ClassifyMainReply(line);
    (void)ClassifyLoaderReply(line);

    const KeyReply key = ParseKeyReply(line);
    check(key.key >= -9 && key.key <= 99);
    check(key.dlm >= 0 && key.dlm <= 9 && key.rep >= 0 && key.rep <= 9);
    check(key.code.size() <= line.size());
    check(!key.clears || (key.hasDlm && key.code.isEmpty()));

    const IdentityReply id = ParseIdentityReply(line);
    check(id.maker.size() <= 4 && id.id.size() <= 4);
    check(!id.pid || id.pid->size() <= 9);
    check(!id.did || id.did->size() <= 9);
    check(!id.channels || id.channelItem.endsWith(QStringLiteral("ch")));
    const qsizetype channels = ChannelList(line).size();
    check(channels == 0 || channels == 16 || channels == 13);
    (void)MyDevIdText(Model(line.isEmpty() ? 0 : static_cast<unsigned char>(line[0]) % 6),
                      id.did.value_or(QString()));

    RegistryTable table;
    if (const auto record = ParseRegistryRecord(line)) {
        check(RegistryTable::isRow(record->row));
        check(record->cells.deviceId.size() <= 9 && record->cells.channel.size() <= 3);
        table.apply(*record);
        const int row = record->row;
        check(table.channelOf(row) >= 0);
        for (const auto& request :
             {PauseRequest(table, row), ResumeRequest(table, row), DeleteRequest(table, row)}) {
            if (request && printable)
                checkCommand(request->command);
        }
        check(table.findDeviceId(record->cells.deviceId) >= 0);
    }
    for (Extended extendedMode : {Extended::Off, Extended::On}) {
        const RegistryReplyAction action = ClassifyRegistryReply(line, extendedMode);
        check(action.kind != RegistryReplyAction::Kind::Record || RegistryTable::isRow(action.record.row));
        check(action.deviceId.size() <= 9);
    }
    (void)ChannelFromChooser(QString::fromLatin1(line));

    check(ReportedBitRate(line) >= 0);
    RS232C current;
    const DeviceParameters reported = ReportedParameters(line, current);
    check(reported.stopBits == 1 || reported.stopBits == 2);
    checkCommand(reported.text());

    for (const QByteArrayView marker : {"RFch:", "PID:", "DID:", "Bps:", "Dev:", "KC:"}) {
        for (const qsizetype count : {0, 1, 2, 9, 4097}) {
            if (const auto field = Field::after(line, marker, count))
                check(field->size() <= count);
        }
    }
    (void)Field::toInt(Field::mid(line, 4, 3), -1);
    (void)Field::toInt(line.first(std::min<qsizetype>(line.size(), 12)), 0, 16);
}
} // namespace

// One received line: the router's printable form, then every handler's field takes on it. The raw
// bytes go through the takes as well, as a handler may one day be reached before the conversion.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray text = ReplyText(raw);
    for (const char c : text)
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    takeFields(text, true);
    takeFields(raw, false);
    return 0;
}
