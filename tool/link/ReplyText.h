// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>

// The printable form of a received line: each control byte (0x00-0x1F, 0x7F) becomes a blank,
// two upper-case hex digits and "h"; a byte after a control byte gets a blank before it. Other
// bytes, CP932 double-byte characters included, pass unchanged.
QByteArray ReplyText(QByteArrayView raw);

// Who takes a line while the main window and setup window own the link. The first matching
// marker wins, in this order.
enum class MainRoute
{
    SystemReset, // "SystemReset" at the start
    Registry,    // "Dev:" anywhere, or "DID:" anywhere (after the identity markers)
    Identity,    // "RF:" at the start, "CUSTOM:" or "MKID:" anywhere
    Version,     // "K-SERLNK-" at the start
    KeyCode,     // "KC:" at the start: the key-code handler, then the monitor
    Monitor,     // none of the above: the monitor only
};
MainRoute ClassifyMainReply(QByteArrayView text);

// Who takes a line while the firmware update window owns the link.
enum class LoaderRoute
{
    Banner,        // "-Loader"
    EraseProgress, // "Erase Page No."
    HexRequest,    // "Please send [.hex] file"
    Failure,       // "error" (case-sensitive)
    Monitor,
};
LoaderRoute ClassifyLoaderReply(QByteArrayView text);
