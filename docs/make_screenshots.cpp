// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Makes the README's pictures from the real windows, each against the receiver simulator on a
// pseudo-terminal:  make_screenshots OUTPUT_FOLDER   (run by scripts/screenshots)
#include "PtyTransport.h"
#include "ReceiverModel.h"

#include "firmware/D_Download.h"
#include "firmware/FirmwarePart.h"
#include "keycodes/KeyGrid.h"
#include "keycodes/KeyTestPart.h"
#include "link/AppContext.h"
#include "link/AppPaths.h"
#include "link/Codec.h"
#include "link/PortCatalog.h"
#include "link/SerialLink.h"
#include "setup/D_Setup.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"
#include "ui/D_Com.h"
#include "ui/Sounds.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <iterator>
#include <memory>

namespace {
// Each scene function builds its own Session, shows the main window, drives it through the same
// slots and buttons a user would reach, and passes a grab of the window to save(). Scenes that
// meet a blocking dialog arm a timer first and open the dialog last, so the picture is taken from
// inside the dialog's own event loop. Problems found along the way are printed or just counted in
// g_failures, and the remaining scenes still run. main() must set g_out and the style before the
// first scene, and turns the count into the exit status.
QString g_out;
int g_failures = 0;

// A null pixmap, an unwritable folder and an unsupported format all end the same way: one message,
// one more failure, and the run goes on.
void save(const QPixmap& picture, const QString& name)
{
    const QString path = QDir(g_out).filePath(name);
    if (picture.isNull() || !picture.save(path)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
}

// One tool with its own folder and a simulated receiver of the given model.
struct Session
{
    // The order here matters: the pseudo-terminal must be open before its slave path can be
    // written to the settings file, and that file must be closed, hence flushed, before ToolApp is
    // built on the folder.
    Session(const QString& title, ReceiverModel::Model model, QList<PortInfo> ports = {})
        : receiver(model), transport(&receiver)
    {
        QString error;
        if (!transport.open(&error))
            qFatal("pty: %s", qPrintable(error));
        // The settings file of the program the title makes (kserlnk-tool-qvra.ini for QVRA).
        QFile ini(dir.filePath(AppPaths::programName(TfrmMain::DeviceModelFromCaption(title)) +
                               QStringLiteral(".ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[COMPORT]\r\nPortName=" + transport.slavePath().toUtf8() + "\r\n");
        ini.close();
        catalog.setPorts(ports);
        app = std::make_unique<ToolApp>(title, dir.path(), &catalog);
        tool().sounds->setMuted(true);
    }
    Tool& tool() { return app->tool(); }
    TfrmMain* main() { return tool().frmMain; }
    // Waits up to 20 seconds while events keep running. A timeout is counted, but the scene
    // carries on and still takes its picture.
    void start()
    {
        main()->show();
        if (!QTest::qWaitFor([this] { return main()->firstShowDone(); }, 20000)) {
            std::fprintf(stderr, "the main window did not finish its first show\n");
            ++g_failures;
        }
    }

    // The members are built in this order and destroyed in reverse. The transport holds a pointer
    // to the receiver and the tool is given one to the catalog, so app must stay last: it goes
    // first, while the port, the catalog and the folder still exist.
    QTemporaryDir dir;
    ReceiverModel receiver;
    PtyTransport transport;
    PortCatalog catalog;
    std::unique_ptr<ToolApp> app;
};

void mainWindowAndPortChooser()
{
    // Three adapters as a technician's desk has them; the simulator's port is the configured one.
    Session s(QStringLiteral("VORNEK K-SERLNK-LX Tool"), ReceiverModel::Model::LX,
              {{"/dev/ttyS0"},
               {"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10K1Z7Q", 0x0403, 0x6001},
               {"/dev/ttyUSB1", "FT232R USB UART", "FTDI", "A50285BI", 0x0403, 0x6001},
               {"/dev/ttyACM0", "USB-Serial Controller", "Prolific Technology Inc.", "", 0x067b, 0x23a3}});
    s.start();
    TfrmMain* w = s.main();
    w->sBarDblClick(); // setup mode: the buttons and the send line
    // These waits run the event loop; a plain sleep would leave the window unpainted and the
    // replies unread.
    QTest::qWait(400);
    w->ckTimeStamp()->setChecked(true);
    w->ckHex()->setChecked(true);
    for (const char* command : {"Ver", "Dump:1", "CUSTOM:8341"}) {
        w->cmbSend()->setEditText(QString::fromLatin1(command));
        w->btnSendClick();
        QTest::qWait(250);
    }
    QTest::qWait(300);
    save(w->grab(), QStringLiteral("main-window.png"));

    // The settings dialog with its port chooser open, drawn as one picture.
    QTimer::singleShot(600, w, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        auto* box = dialog ? dialog->findChild<QComboBox*>(QStringLiteral("cmbPort")) : nullptr;
        // Without the combo box there is nothing to draw, but the dialog must still be closed or
        // the run would hang in it.
        if (!box) {
            ++g_failures;
            if (dialog)
                dialog->close();
            return;
        }
        box->showPopup();
        // Gives the list time to appear. With the dialog as context, the timer is dropped if the
        // dialog is destroyed first.
        QTimer::singleShot(300, dialog, [dialog, box] {
            // The list is a top-level window of its own, so grabbing the dialog leaves it out and
            // it has to be grabbed separately.
            QWidget* popup = box->view()->window();
            QPixmap picture = dialog->grab();
            // The difference of the two global origins is the list's place in dialog coordinates.
            const QRect area =
                QRect(popup->mapToGlobal(QPoint(0, 0)) - dialog->mapToGlobal(QPoint(0, 0)), popup->size());
            // QRect's right() and bottom() name the last pixel inside, hence the + 1. For a
            // 400x300 dialog and a 250x260 list at (120, 90) they are 369 and 349, so the canvas
            // becomes 400x350.
            QPixmap canvas(picture.size().expandedTo(QSize(area.right() + 1, area.bottom() + 1)));
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            painter.drawPixmap(0, 0, picture);
            painter.drawPixmap(area.topLeft(), popup->grab());
            // The painter has to let go of the canvas before it is saved.
            painter.end();
            save(canvas, QStringLiteral("port-chooser.png"));
            box->hidePopup();
            static_cast<QDialog*>(dialog)->reject();
        });
    });
    w->mmComPortClick();
}

void setupWindow()
{
    Session s(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
    // Filled before the window starts, so the entries are there whenever the tool asks for them.
    s.receiver.fillDemoRegistry(12);
    s.start();
    s.tool().context->ExtendedMode = Extended::On; // modeless, as a technician in setup mode opens it
    s.main()->findChild<QAction*>(QStringLiteral("mmRemSetup"))->trigger();
    QTest::qWait(2500);
    save(s.tool().frmSetup->grab(), QStringLiteral("setup-window.png"));
    s.tool().frmSetup->close();
}

void keyTest()
{
    Session s(QStringLiteral("VORNEK K-SERLNK-LX Tool"), ReceiverModel::Model::LX);
    s.start();
    TfrmMain* w = s.main();
    // A television remote's table, in the grid and in the receiver alike.
    struct Row
    {
        const char* code;
        int dlm;
        int rep;
        const char* comment;
    };
    // Row i describes key i + 1. dlm and rep are indexes into DelimiterNames and RepeatMarks, and
    // go to the receiver as the same numbers.
    const Row rows[] = {
        {"PWR", 0, 0, "電源"},
        {"CH+", 0, 1, "チャンネル＋"},
        {"CH-", 0, 1, "チャンネル－"},
        {"VOL+", 0, 1, "音量＋"},
        {"VOL-", 0, 1, "音量－"},
        {"MUTE", 0, 0, "消音"},
        {"\x1b[A", 1, 1, "上"},
        {"\x1b[B", 1, 1, "下"},
        {"メニュー", 2, 0, "メニュー"},
        {"OK", 3, 0, "決定"},
        {"BACK", 4, 0, "戻る"},
        {"IN", 0, 0, "入力切替"},
        {"1", 0, 0, "1"},
        {"2", 0, 0, "2"},
        {"3", 0, 0, "3"},
        {"4", 0, 0, "4"},
    };
    QTableWidget* grid = w->sGrid();
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const int key = i + 1;
        // The text is encoded once and the grid gets the decoded bytes, so grid and receiver hold
        // the same code even for the Japanese one.
        const QByteArray code = Codec::toLocal(QString::fromUtf8(rows[i].code));
        KeyGrid::setCell(grid, key, KeyTable::ColCode, Codec::fromLocal(code));
        KeyGrid::setCell(grid, key, KeyTable::ColDelimiter, DelimiterNames[rows[i].dlm].toString());
        KeyGrid::setCell(grid, key, KeyTable::ColRepeat, RepeatMarks[rows[i].rep].toString());
        KeyGrid::setCell(grid, key, KeyTable::ColComment, QString::fromUtf8(rows[i].comment));
        s.receiver.setKey(key, {code, rows[i].dlm, rows[i].rep});
    }
    w->btnKeyTest()->click();
    // A technician presses through the remote; the last key is still lit in the picture.
    for (int key : {1, 2, 4, 6, 7, 10, 12, 9}) {
        s.receiver.pressKey(key, s.transport.nowMs());
        s.transport.service();
        QTest::qWait(450);
    }
    s.receiver.sendRaw("SLEEP\r\n", s.transport.nowMs());
    s.transport.service();
    QTest::qWait(300);
    // Key 4 is pressed again after the raw line, so it, not key 9, is the last key before the
    // picture.
    s.receiver.pressKey(4, s.transport.nowMs());
    s.transport.service();
    QTest::qWait(250);
    save(w->grab(), QStringLiteral("key-test.png"));
    w->btnKeyTest()->click();
}

// A small Intel HEX image: 256 bytes in 16-byte records, and the end record.
QByteArray hexImage()
{
    QByteArray text;
    for (int address = 0; address < 256; address += 16) {
        QByteArray record;
        // The record header: data length 16, the address with its high byte first, and type 0 for
        // data.
        record.append(char(16)).append(char(address >> 8)).append(char(address & 0xFF)).append(char(0));
        for (int i = 0; i < 16; ++i)
            record.append(char((address + i) * 7));
        int sum = 0;
        // uchar keeps bytes above 0x7F from being added as negative numbers.
        for (char c : record)
            sum += uchar(c);
        // The checksum brings the record's byte sum to 0 modulo 256. At address 0 the header gives
        // 16 and the data 7 * 120 = 840, together 856 or 0x358, so the byte is 0xA8. The outer
        // mask turns 0x100 into 0 when the low byte of the sum is already 0.
        record.append(char((0x100 - (sum & 0xFF)) & 0xFF));
        text += ':' + record.toHex().toUpper() + "\r\n";
    }
    return text + ":00000001FF\r\n";
}

void updateWindow()
{
    Session s(QStringLiteral("VORNEK K-SERLNK-LX Tool"), ReceiverModel::Model::LX);
    const QString image = s.dir.filePath(QStringLiteral("K-SERLNK-LX_V211.Hex"));
    QFile file(image);
    file.open(QIODevice::WriteOnly);
    file.write(hexImage());
    file.close();
    s.start();
    s.tool().context->Hex_File = image;
    TfrmDownload* w = s.tool().frmDownload.get();
    // Once the window is up, unfold its terminal, then take the picture.
    auto* poll = new QTimer(w);
    // Started before the update is, as the window appears only during that call. Polling stops at
    // the first visible tick so the steps below run once, and reject() at their end lets the call
    // return.
    QObject::connect(poll, &QTimer::timeout, w, [w, poll] {
        if (!w->isVisible())
            return;
        poll->stop();
        QTimer::singleShot(600, w, [w] {
            if (!w->terminalShown())
                w->sBarDblClick();
            QTimer::singleShot(400, w, [w] {
                save(w->grab(), QStringLiteral("update-window.png"));
                w->reject();
            });
        });
    });
    poll->start(50);
    s.tool().firmware->mmUpdateClick();
}
} // namespace

int main(int argc, char** argv)
{
    // Qt takes its own options, such as -platform, out of argc and argv, so the check below counts
    // only what is left.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    ApplyToolStyle();
    mainWindowAndPortChooser();
    keyTest();
    setupWindow();
    updateWindow();
    return g_failures == 0 ? 0 : 1;
}
