// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The reference for bench_startup: the least a Qt window program does to talk to the receiver.
// Shows a window, then opens the port given and writes "Ver" as the tool frames it.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSerialPort>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("K-SERLNK"), &window));
    window.resize(500, 500);
    window.show();
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    QTimer::singleShot(0, &window, [&] {
        if (!port.open(QIODevice::ReadWrite)) {
            QApplication::exit(1);
            return;
        }
        port.setBaudRate(19200);
        port.write("Ver\r\n");
        port.flush();
    });
    return app.exec();
}
