// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Firmware update of a 128 KiB image (16-byte data records, extended linear address records)
// through the download procedure against the simulated boot loader on a pty.
//
// Paced at 115200 bit/s the simulator takes line time for every byte, so the sending phase can
// be compared with the time its bytes need on the wire:
//   firmware_total_s    from "Now Downloading ..." until the loader has taken the last record
//   firmware_wire_s     bytes sent in that phase x 10 / 115200
//   firmware_wire_ratio total / wire (target: at most 1.03), with AckLno 15 (the default)
//   firmware_wire_ratio_ack300  the same with AckLno 300: 13 KiB between two ACKs, more than a
//                       UART's transmit buffer (the run prints how often a write found it full)
//   firmware_update_ratio  the whole update, from Download to the receiver's greeting after
//                       "Reset", against the wire time of every byte both ways plus the loader's
//                       erase time (target: at most 1.05)
// Unpaced the same phase gives firmware_records_per_s.
//   hex_check_ms        the image check and analysis of the 128 KiB image (median of 21 runs)

#include "MakeHexImage.h"
#include "PtyTransport.h"
#include "ReceiverModel.h"

#include "firmware/FirmwareDownload.h"
#include "firmware/HexImage.h"
#include "link/AppContext.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int bitRate = 115200;
constexpr int erasePageMs = 5; // the simulated loader's time per page

struct Outcome
{
    QString result;
    double seconds = 0;
    double updateSeconds = 0; // Download to the greeting after "Reset"
    qint64 updateBytes = 0;   // every byte on the line in that time, both ways
    double eraseSeconds = 0;
    qint64 bytes = 0;
    int records = 0;
    bool intact = false;
    int fullBufferWaits = 0;
};

Outcome runUpdate(const QString& imagePath, const QByteArray& data, int paceBps, int ackLines)
{
    Outcome out;
    ReceiverModel model;
    model.setPaceBitRate(paceBps);
    model.setErasePageMs(erasePageMs);
    PtyTransport transport(&model);
    QString error;
    if (!transport.open(&error)) {
        std::fprintf(stderr, "pty: %s\n", qPrintable(error));
        return out;
    }

    QTemporaryDir dir;
    AppContext context;
    context.baseDir = dir.path();
    context.CommSettings.PortName = transport.slavePath();
    context.CommSettings.BaudRate = bitRate;
    context.ErasePageCount = AnalyseHexImage(imagePath).erasePageCount;
    SerialLink link(context);
    ReplyRouter router(link);
    FirmwareDownload download(context, link);

    QElapsedTimer clock;
    QElapsedTimer update;
    bool counting = false;
    bool greeted = false;
    QObject::connect(&transport, &PtyTransport::received, [&](const QByteArray& bytes) {
        if (counting)
            out.bytes += bytes.size();
        if (update.isValid() && !greeted)
            out.updateBytes += bytes.size();
    });
    QObject::connect(&transport, &PtyTransport::written, [&](const QByteArray& bytes) {
        if (update.isValid() && !greeted)
            out.updateBytes += bytes.size();
    });

    QEventLoop done;
    FirmwareDownload::Hooks& h = download.hooks;
    h.detectPort = [&] { return link.OpenPort(); };
    h.confirmStart = [&] {
        QEventLoop confirmation;
        QTimer::singleShot(0, &confirmation, [&] { download.LoaderEntry(); });
        h.closeConfirmation = [&confirmation] { confirmation.quit(); };
        confirmation.exec();
        h.closeConfirmation = nullptr;
        return false;
    };
    h.showStatus = [&](const QString& text) {
        if (text == QLatin1String("Now Downloading ...")) {
            clock.start();
            counting = true;
        }
    };
    h.notifyResult = [&](const QString& text) {
        // The send loop has awaited the loader's answer to the end record.
        out.seconds = clock.nsecsElapsed() / 1e9;
        counting = false;
        out.result = text;
    };
    h.imagePath = [&] { return imagePath; };
    h.ackIntervalText = [ackLines] { return QString::number(ackLines); };
    router.loader.visible = [] { return true; };
    download.attachTo(router);
    // The restarted receiver's greeting after "Reset" ends the update as the user sees it.
    QObject::connect(&link, &SerialLink::lineReceived, [&](const QByteArray& raw) {
        if (!greeted && !out.result.isEmpty() && raw.contains("Ver2.10")) {
            greeted = true;
            out.updateSeconds = update.nsecsElapsed() / 1e9;
            done.quit();
        }
    });
    // A failed update leaves the window open: end the run all the same.
    QObject::connect(&download, &FirmwareDownload::finished, [&] {
        if (download.result().kind != FirmwareDownload::Result::Completed)
            done.quit();
    });

    QTimer::singleShot(0, &download, [&] {
        update.start();
        download.btnDownloadClick();
    });
    QTimer::singleShot(600000, &done, &QEventLoop::quit);
    done.exec();

    out.eraseSeconds = model.erasePages() * erasePageMs / 1000.0;
    out.records = int(model.receivedRecords().size());
    out.fullBufferWaits = link.fullBufferWaits();
    const QMap<quint32, quint8>& image = model.imageBytes();
    out.intact = image.size() == data.size() && model.hexErrors() == 0 && model.flash().unerasedWrites == 0;
    for (auto it = image.cbegin(); it != image.cend() && out.intact; ++it)
        out.intact = quint8(data.at(it.key())) == it.value();
    return out;
}

bool report(const char* what, const Outcome& o)
{
    std::printf("# %s: %s, %d records, %lld bytes, %.3f s, image %s, %d full-buffer waits\n", what,
                qPrintable(o.result), o.records, static_cast<long long>(o.bytes), o.seconds,
                o.intact ? "intact" : "NOT intact", o.fullBufferWaits);
    return o.result == FirmwareDownload::textCompleted && o.intact;
}

double hexCheckMs(const QByteArray& text)
{
    QList<double> runs;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer clock;
        clock.start();
        const HexAnalysis a = AnalyseHexData(text);
        runs << clock.nsecsElapsed() / 1e6;
        if (!a.valid)
            return -1;
    }
    std::sort(runs.begin(), runs.end());
    return runs.at(runs.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QByteArray data;
    const QByteArray text = MakeHex::image(128 * 1024, 16, 2024, &data);
    const QString path = dir.filePath(QStringLiteral("bench.hex"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    file.close();
    std::printf("# image: 128 KiB, %d lines, %lld bytes of text\n", MakeHex::lineCount(text),
                static_cast<long long>(text.size()));

    const Outcome fast = runUpdate(path, data, 0, 15);
    const Outcome paced = runUpdate(path, data, bitRate, 15);
    const Outcome paced300 = runUpdate(path, data, bitRate, 300);
    const bool ok = report("unpaced", fast) & report("paced", paced) & report("paced, AckLno 300", paced300);

    const double wire = paced.bytes * 10.0 / bitRate;
    const double wire300 = paced300.bytes * 10.0 / bitRate;
    std::printf("figure: firmware_total_s %.2f s\n", paced.seconds);
    std::printf("figure: firmware_wire_s %.2f s\n", wire);
    std::printf("figure: firmware_wire_ratio %.3f x\n", wire > 0 ? paced.seconds / wire : 0.0);
    std::printf("figure: firmware_wire_ratio_ack300 %.3f x\n",
                wire300 > 0 ? paced300.seconds / wire300 : 0.0);
    const double reference = paced.updateBytes * 10.0 / bitRate + paced.eraseSeconds;
    std::printf("# update: %.3f s from Download to the greeting, %lld bytes both ways, erase %.2f s\n",
                paced.updateSeconds, static_cast<long long>(paced.updateBytes), paced.eraseSeconds);
    std::printf("figure: firmware_update_ratio %.3f x\n",
                reference > 0 ? paced.updateSeconds / reference : 0.0);
    std::printf("figure: hex_check_ms %.2f ms\n", hexCheckMs(text));
    std::printf("figure: firmware_records_per_s %.0f records/s\n",
                fast.seconds > 0 ? fast.records / fast.seconds : 0.0);
    return ok ? 0 : 1;
}
