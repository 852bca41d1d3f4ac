// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Key table transfer figures: a full 70-key write, the same write read back and compared, and a
// read, through the tool's transfer procedure, SerialLink and reply router, against a minimal
// client doing the same exchanges with plain POSIX reads and writes. Both talk to the same
// simulator (no reply delay), which runs on its own thread so the minimal client can block in
// read().
#include "PtyTransport.h"
#include "ReceiverModel.h"

#include "keycodes/KeyCodeTransfer.h"
#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

class SimThread : public QThread
{
public:
    QString path;
    QSemaphore ready;

protected:
    void run() override
    {
        ReceiverModel model;
        PtyTransport transport(&model);
        QString error;
        if (transport.open(&error))
            path = transport.slavePath();
        else
            std::fprintf(stderr, "pty: %s\n", qPrintable(error));
        ready.release();
        if (!path.isEmpty())
            exec();
    }
};

// Key k's settings: a Japanese code on every other key, all four delimiters, both repeat marks.
KeyRow keyRow(int key)
{
    const QString code = key % 2 ? QStringLiteral("電源%1").arg(key) : QStringLiteral("CODE-%1").arg(key);
    return {code, DelimiterNames[key % 4].toString(), RepeatMarks[key % 2].toString(), QString()};
}

QByteArray writeCommand(int key)
{
    const KeyRow r = keyRow(key);
    const ReceiverKey k = ReceiverKey::fromRow(r);
    return Cmd::KeyWrite(key, k.code, k.delimiter, k.repeat);
}

// The reference: one blocking write and reads until the ACK per key; a read also waits for the
// whole reply line, which the tool takes within the same wait.
class MinimalClient
{
public:
    explicit MinimalClient(const QString& path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (m_fd < 0)
            return;
        termios t{};
        tcgetattr(m_fd, &t);
        cfmakeraw(&t);
        tcsetattr(m_fd, TCSANOW, &t);
        tcflush(m_fd, TCIOFLUSH);
    }
    ~MinimalClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    bool exchange(const QByteArray& command, bool wantLine)
    {
        const QByteArray frame = command + "\r\n";
        if (::write(m_fd, frame.constData(), frame.size()) != frame.size())
            return false;
        bool ack = false;
        bool line = !wantLine;
        while (!ack || !line) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            char buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\x06')
                    ack = true;
                else if (buf[i] == '\n')
                    line = true;
            }
        }
        return true;
    }

private:
    int m_fd = -1;
};

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    SimThread sim;
    sim.start();
    sim.ready.acquire();
    if (sim.path.isEmpty())
        return 1;

    // The tool's side: the transfer procedure with its hooks on a table, as a front end without
    // windows uses it, over the real link and router.
    AppContext context;
    context.CommSettings.PortName = sim.path;
    context.ExtendedMode = Extended::On; // no "Setup:EXIT": only the 70 exchanges are timed
    SerialLink link(context);
    ReplyRouter router(link);
    KeyCodeTransfer transfer(context, link);
    router.main.HandleKeyCodeReply = [&](const QByteArray& text) { transfer.HandleKeyCodeReply(text); };
    KeyTable table;
    transfer.confirm = [](const QString&, const QString&) { return true; };
    transfer.keyRow = [](int key) { return keyRow(key); };
    transfer.readCompleted = [&](const KeyCodeTransfer::KeysRead& read) { read.applyTo(table); };

    QList<double> toolWrite, toolRead, toolVerified, clientWrite, clientRead;
    for (int round = 0; round < rounds; ++round) {
        if (!link.OpenPort()) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(sim.path));
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        context.VerifyWrite = false;
        if (transfer.write() != KeyCodeTransfer::Result::Completed) {
            std::fprintf(stderr, "tool write failed\n");
            return 1;
        }
        toolWrite << clock.nsecsElapsed() / 1e6;
        // The same write read back and compared, in the same exchange.
        context.VerifyWrite = true;
        clock.restart();
        if (transfer.write() != KeyCodeTransfer::Result::Completed || !transfer.verification().passed()) {
            std::fprintf(stderr, "tool write and verify failed\n");
            return 1;
        }
        toolVerified << clock.nsecsElapsed() / 1e6;
        clock.restart();
        if (transfer.read(1) != KeyCodeTransfer::Result::Completed) {
            std::fprintf(stderr, "tool read failed\n");
            return 1;
        }
        toolRead << clock.nsecsElapsed() / 1e6;
        if (table.row(70).code != keyRow(70).code) {
            std::fprintf(stderr, "tool read lost key 70\n");
            return 1;
        }
        idle(20);
        link.ClosePort();

        MinimalClient client(sim.path);
        if (!client.isOpen())
            return 1;
        clock.restart();
        for (int key = 1; key <= KeyTable::KeyCount; ++key) {
            if (!client.exchange(writeCommand(key), false)) {
                std::fprintf(stderr, "client write failed at key %d\n", key);
                return 1;
            }
        }
        clientWrite << clock.nsecsElapsed() / 1e6;
        clock.restart();
        for (int key = 1; key <= KeyTable::KeyCount; ++key) {
            if (!client.exchange(Cmd::KeyRead(key), true)) {
                std::fprintf(stderr, "client read failed at key %d\n", key);
                return 1;
            }
        }
        clientRead << clock.nsecsElapsed() / 1e6;
    }
    sim.quit();
    sim.wait();

    const double write = median(toolWrite), read = median(toolRead);
    std::printf("figure: keytable_write_ms %.2f ms\n", write);
    std::printf("figure: keytable_read_ms %.2f ms\n", read);
    std::printf("figure: keytable_client_write_ms %.2f ms\n", median(clientWrite));
    std::printf("figure: keytable_client_read_ms %.2f ms\n", median(clientRead));
    std::printf("figure: keytable_write_ratio %.2f x\n", write / median(clientWrite));
    std::printf("figure: keytable_read_ratio %.2f x\n", read / median(clientRead));
    std::printf("figure: keytable_write_verify_ms %.2f ms\n", median(toolVerified));
    std::printf("figure: keytable_write_verify_ratio %.2f x\n", median(toolVerified) / write);
    return 0;
}
