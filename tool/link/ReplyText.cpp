// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/ReplyText.h"

// Turns a received line into printable text and finds, by fixed markers in that text, which
// handler it belongs to. For example, "A", CR, LF, "B" becomes "A 0Dh 0Ah B".
QByteArray ReplyText(QByteArrayView raw)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(raw.size() + 8);
    bool afterControl = false;
    for (char c : raw) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control bytes; the cast keeps CP932 text out of it.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            text.append(' ');
            text.append(hex[byte >> 4]);
            text.append(hex[byte & 0x0F]);
            text.append('h');
            afterControl = true;
        } else {
            if (afterControl)
                text.append(' ');
            text.append(c);
            afterControl = false;
        }
    }
    return text;
}

MainRoute ClassifyMainReply(QByteArrayView text)
{
    // The tests at the start see the printable form: a line that begins with a control byte begins
    // with a blank here and does not match them.
    if (text.startsWith("SystemReset"))
        return MainRoute::SystemReset;
    if (text.contains("Dev:"))
        return MainRoute::Registry;
    if (text.startsWith("RF:"))
        return MainRoute::Identity;
    if (text.startsWith("K-SERLNK-"))
        return MainRoute::Version;
    if (text.contains("CUSTOM:") || text.contains("MKID:"))
        return MainRoute::Identity;
    // Tested after the identity and version markers, so a line with both "CUSTOM:" and "DID:" goes
    // to Identity.
    if (text.contains("DID:"))
        return MainRoute::Registry;
    if (text.startsWith("KC:"))
        return MainRoute::KeyCode;
    return MainRoute::Monitor;
}

LoaderRoute ClassifyLoaderReply(QByteArrayView text)
{
    if (text.contains("-Loader"))
        return LoaderRoute::Banner;
    if (text.contains("Erase Page No."))
        return LoaderRoute::EraseProgress;
    if (text.contains("Please send [.hex] file"))
        return LoaderRoute::HexRequest;
    // Tested last, so a banner or an erase line that also holds "error" keeps its own route.
    if (text.contains("error"))
        return LoaderRoute::Failure;
    return LoaderRoute::Monitor;
}
