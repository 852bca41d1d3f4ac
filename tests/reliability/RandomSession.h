// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// A seeded random session of the whole tool against the simulated receiver: random clicks, menu
// items, keys, closes and a signal in the main window, the setup window and the update window
// (and in whatever dialog is up), while the simulator delays, drops or repeats its answers and the
// cable is pulled and put back. After every step the rules that must always hold are checked:
//  - at most one exchange with the receiver runs, and no command reaches it outside one;
//  - "完了" or "Completed" only when the receiver holds (or gave) what was reported;
//  - after a read reported complete the grid holds what the receiver has, and the autosave at the
//    end holds the grid;
//  - the status bar tells the truth about the port;
//  - the key test counts no more presses than the receiver's remote made (it never takes a reply
//    for a key) and sends nothing (the rule of commands above).
// A seed draws the same choices; what they meet depends on the timing, so a failure names its step
// and lists every step before it (and what each one did).
// Used by tst_randomsession (a fixed list of seeds, bounded in time) and bench_randomsession (a
// longer run).

#include "MakeHexImage.h"
#include "ModalAnswer.h"
#include "QuickTiming.h"
#include "SimLine.h"

#include "firmware/D_Download.h"
#include "firmware/FirmwareDownload.h"
#include "firmware/FirmwarePart.h"
#include "keycodes/KeyCodeFile.h"
#include "keycodes/KeyCodesPart.h"
#include "keycodes/KeyGrid.h"
#include "keycodes/KeyTestPart.h"
#include "link/AppContext.h"
#include "link/AppPaths.h"
#include "link/Codec.h"
#include "link/IniFile.h"
#include "link/PortCatalog.h"
#include "link/SerialLink.h"
#include "link/SignalBridge.h"
#include "setup/D_Setup.h"
#include "setup/SetupPart.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"
#include "ui/D_Com.h"
#include "ui/D_Msg.h"
#include "ui/D_PopupMenu.h"
#include "ui/Sounds.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <functional>
#include <memory>

class RandomSession
{
public:
    struct Figures
    {
        int steps = 0;
        qint64 checks = 0; // invariant checks made
        int cablePulls = 0;
        int commands = 0;    // commands the receiver took
        int completions = 0; // "完了" / "Completed" notices checked against the receiver
    };

    RandomSession(quint32 seed, int steps) : m_seed(seed), m_steps(steps), m_rng(seed)
    {
        m_radio = seed % 2 == 1;
    }

    // Runs the session; empty when every rule held, else the failure and the steps before it.
    QString run()
    {
        const ReceiverModel::Model kind = m_radio ? ReceiverModel::Model::QVRA : ReceiverModel::Model::LX;
        const QString title =
            m_radio ? QStringLiteral("VORNEK K-SERLNK-QVRA Tool") : QStringLiteral("VORNEK K-SERLNK-LX Tool");
        m_sim = std::make_unique<SimLine>(kind, m_portDir.path() + QStringLiteral("/ttyUSB-random"));
        if (!m_sim->opened)
            return QStringLiteral("seed %1: no pseudo-terminal").arg(m_seed);
        ReceiverModel& model = m_sim->model();
        model.setErasePageMs(2);
        model.setPairingDelay(int(m_rng.bounded(100, 900)));
        if (m_radio)
            model.fillDemoRegistry(3);
        IniFile ini(m_dir.path() + QLatin1Char('/') +
                    AppPaths::programName(TfrmMain::DeviceModelFromCaption(title)) + QStringLiteral(".ini"));
        ini.writeString("COMPORT", "PortName", m_sim->path());
        ini.save();
        m_imageText = MakeHex::image(2048, 16, m_seed, &m_imageData);
        m_imagePath = m_dir.filePath(QStringLiteral("image.Hex"));
        {
            QFile f(m_imagePath);
            if (f.open(QIODevice::WriteOnly))
                f.write(m_imageText);
        }
        m_catalog.setPortNames({});
        m_app = std::make_unique<ToolApp>(title, m_dir.path(), &m_catalog);
        ctx().timing = quickTiming();
        tool().sounds->setMuted(true);
        ctx().Hex_File = m_imagePath;
        watch();
        main().show();
        if (!QTest::qWaitFor([this] { return main().firstShowDone(); }, 20000))
            return report(QStringLiteral("the first show did not end"));

        // The remote's first twelve keys, in the receiver and in the grid alike, one delimiter of
        // each kind, so that the key test has presses to match.
        for (int key = 1; key <= 12; ++key) {
            const int dlm = (key - 1) % 5;
            const QString code = QStringLiteral("R%1").arg(key);
            model.setKey(key, {code.toLatin1(), dlm, 0});
            KeyGrid::setCell(main().sGrid(), key, KeyTable::ColCode, code);
            KeyGrid::setCell(main().sGrid(), key, KeyTable::ColDelimiter,
                             DelimiterNames[size_t(dlm)].toString());
            KeyGrid::setCell(main().sGrid(), key, KeyTable::ColRepeat, RepeatMarks[0].toString());
        }
        SignalBridge bridge;
        QObject::connect(&bridge, &SignalBridge::terminationRequested, &main(), [this] {
            ctx().unattended = true;
            main().close();
        });
        QTimer stepper;
        stepper.setInterval(25);
        QObject::connect(&stepper, &QTimer::timeout, [this] { tick(); });
        stepper.start();
        m_clock.start();
        // The steps run from the timer, also inside the dialogs' own loops; this loop only waits
        // for the session's end (after a failure: for everything to be closed).
        while (!m_closed && m_clock.elapsed() < limitMs() + 30000)
            QTest::qWait(20);
        stepper.stop();
        if (m_failure.isEmpty())
            checkAfterClose();
        // Whatever is left open is closed, so the next session starts clean.
        for (int i = 0; i < 50 && QApplication::activeModalWidget(); ++i) {
            if (QWidget* w = QApplication::activeModalWidget())
                closeModal(w);
            QTest::qWait(20);
        }
        m_figures.commands = int(model.commands().size());
        m_app.reset();
        return m_failure;
    }

    const Figures& figures() const { return m_figures; }
    const QStringList& steps() const { return m_log; }

private:
    Tool& tool() { return m_app->tool(); }
    AppContext& ctx() { return *tool().context; }
    TfrmMain& main() { return *tool().frmMain; }
    SerialLink& link() { return *tool().link; }

    int pick(int n) { return int(m_rng.bounded(n)); }
    bool chance(int percent) { return int(m_rng.bounded(100)) < percent; }

    void step(const QString& what) { m_log << QStringLiteral("%1 %2").arg(m_step, 3).arg(what); }

    QString report(const QString& what)
    {
        return QStringLiteral("seed %1, step %2: %3\nsteps:\n%4")
            .arg(m_seed)
            .arg(m_step)
            .arg(what, m_log.join(QLatin1Char('\n')));
    }

    void fail(const QString& what)
    {
        if (m_failure.isEmpty())
            m_failure = report(what);
    }

    // The rules watched as they happen: exchanges, commands and the receiver's side.
    void watch()
    {
        QObject::connect(&ctx().exchange, &ExchangeGuard::busyChanged, [this](bool busy) {
            ++m_figures.checks;
            if (busy && m_exchangeRuns)
                fail(QStringLiteral("a second exchange started inside \"%1\"").arg(ctx().exchange.running()));
            m_exchangeRuns = busy;
        });
        // The key test starts over each time its button is switched on.
        QObject::connect(main().btnKeyTest(), &QAbstractButton::toggled, [this](bool on) {
            if (on)
                m_pressesAtStart = m_sim->model().keyPresses();
        });
        QObject::connect(
            &link(), &SerialLink::commandSent, [this](const QByteArray& text, const QString& exchange) {
                ++m_figures.checks;
                if (exchange.isEmpty() || !ctx().exchange.busy())
                    fail(
                        QStringLiteral("\"%1\" was sent outside an exchange").arg(QString::fromLatin1(text)));
                m_sent << text;
            });
    }

    // Every command the receiver took was sent by the tool, in order, inside an exchange (some may
    // be lost with a pulled cable); nothing refused as sent outside one.
    void checkCommands()
    {
        ++m_figures.checks;
        const QList<QByteArray> taken = m_sim->model().commands();
        for (; m_checkedCommands < taken.size(); ++m_checkedCommands) {
            const QByteArray& command = taken.at(m_checkedCommands);
            while (m_sentIndex < m_sent.size() && m_sent.at(m_sentIndex) != command)
                ++m_sentIndex;
            if (m_sentIndex >= m_sent.size()) {
                fail(QStringLiteral("the receiver took \"%1\", which no exchange sent")
                         .arg(QString::fromLatin1(command)));
                return;
            }
            ++m_sentIndex;
        }
        if (link().sendsRefused() != 0)
            fail(QStringLiteral("a command was asked for outside the running exchange"));
        // Loader lines out of turn never start an erase or a send: no record lands in flash
        // that this update's erase did not clear.
        if (m_sim->model().flash().unerasedWrites != 0)
            fail(QStringLiteral("image records went into flash that was not erased"));
    }

    // The status bar names the port and whether it is open, as the link has it (a port search
    // draws each port it tries and is left alone).
    void checkStatusBar()
    {
        if (!main().firstShowDone() || !main().isVisible() ||
            ctx().exchange.running() == QStringLiteral("ポート検索"))
            return;
        ++m_figures.checks;
        const LinkState& s = link().state();
        const QString expected =
            ctx().CommSettings.PortName +
            (s.portOpen && !s.linkError ? QStringLiteral(":OK") : QStringLiteral(":OFF"));
        if (main().statusPanel(0)->text() != expected)
            fail(QStringLiteral("the status bar says \"%1\", the port is \"%2\"")
                     .arg(main().statusPanel(0)->text(), expected));
    }

    // The key test takes only what the remote sent: never more presses than the receiver made
    // since the test started (each press in the session sends its code once, without repeats).
    void checkKeyTest()
    {
        const KeyTestPart& test = *tool().keyTest;
        if (!test.running())
            return;
        ++m_figures.checks;
        int counted = 0;
        for (int key = 1; key <= KeyTable::KeyCount; ++key)
            counted += test.test().matcher().presses(key);
        const int made = m_sim->model().keyPresses() - m_pressesAtStart;
        if (counted > made)
            fail(
                QStringLiteral("the key test counted %1 presses, the remote made %2").arg(counted).arg(made));
    }

    // Every key command of the transfer that just ended (the last one of each key from first
    // on) was answered by the receiver: none of its answers was dropped.
    QString unansweredKey(int first, bool reading)
    {
        const ReceiverModel& model = m_sim->model();
        const QList<QByteArray> commands = model.commands();
        const QList<bool> answered = model.answered();
        int key = KeyTable::KeyCount;
        for (qsizetype i = commands.size() - 1; i >= m_transferFrom && key >= first; --i) {
            const QByteArray prefix = "KC:" + QByteArray::number(key).rightJustified(2, '0') + ',';
            if (!commands.at(i).startsWith(prefix) || commands.at(i).endsWith(",?") != reading)
                continue;
            ++m_figures.checks;
            if (!answered.value(i))
                return QString::fromLatin1(commands.at(i));
            --key;
        }
        return key >= first ? QStringLiteral("KC:%1 (never received)").arg(key) : QString();
    }

    // A notice of success is checked against the receiver the moment it shows.
    void checkNotice(const QString& caption, const QString& text)
    {
        const ReceiverModel& model = m_sim->model();
        const KeyTable grid = KeyGrid::read(main().sGrid());
        // A write read back says so; its read-back's answers are checked as a read's are.
        const bool written =
            text == QStringLiteral("登録完了！") || text == QStringLiteral("登録完了！ (照合済み)");
        if (written || text == QStringLiteral("読込完了！")) {
            const bool reading = !written;
            QString missing = unansweredKey(reading ? m_readFrom : 1, reading);
            if (missing.isEmpty() && text == QStringLiteral("登録完了！ (照合済み)"))
                missing = unansweredKey(1, true);
            if (!missing.isEmpty())
                return fail(
                    QStringLiteral("\"%1\" but the receiver never answered \"%2\"").arg(text, missing));
        }
        if (written) {
            ++m_figures.completions;
            // A receiver left in its boot loader (an update given up) acknowledges the commands
            // without storing them; only the read-back tells it (its echo of a key read is no key),
            // or the link once it has heard the loader's banner: a write is refused then. Without
            // the banner (lost while the cable was out) nothing else tells the tool.
            if (model.inLoader()) {
                if (tool().link->state().inLoader)
                    return fail(QStringLiteral(
                        "\"登録完了！\" although the link knew the receiver in its boot loader"));
                if (text == QStringLiteral("登録完了！"))
                    return;
            }
            for (int key = 1; key <= KeyTable::KeyCount; ++key) {
                ++m_figures.checks;
                const KeyRow row = grid.row(key);
                const ReceiverModel::KeyEntry& e = model.keyTable().at(key - 1);
                if (e.code != Codec::toLocal(row.code) || e.dlm != DelimiterCode(row.delimiter) ||
                    e.rep != RepeatCode(row.repeat))
                    return fail(
                        QStringLiteral("\"%1\" but the receiver holds \"%2\" for key %3, the grid \"%4\"")
                            .arg(text, QString::fromLatin1(e.code))
                            .arg(key)
                            .arg(row.code));
            }
        } else if (text == QStringLiteral("読込完了！")) {
            ++m_figures.completions;
            for (int key = m_readFrom; key <= KeyTable::KeyCount; ++key) {
                ++m_figures.checks;
                const KeyRow row = grid.row(key);
                const ReceiverModel::KeyEntry& e = model.keyTable().at(key - 1);
                const QString code = Codec::fromLocal(e.code);
                const bool same = e.code.isEmpty()
                                      ? row.code.isEmpty() && row.delimiter.isEmpty() && row.repeat.isEmpty()
                                      : row.code == code && DelimiterCode(row.delimiter) == e.dlm &&
                                            RepeatCode(row.repeat) == e.rep;
                if (!same)
                    return fail(QStringLiteral(
                                    "\"読込完了！\" but key %1 shows \"%2\" where the receiver holds \"%3\"")
                                    .arg(key)
                                    .arg(row.code, code));
            }
        } else if (caption == QStringLiteral("Download") && text == FirmwareDownload::textCompleted) {
            ++m_figures.completions;
            ++m_figures.checks;
            if (model.bricked() || !model.downloadEnded() || model.hexErrors() != 0 ||
                model.flash().bytes.left(m_imageData.size()) != m_imageData)
                fail(QStringLiteral("\"Completed\" but the receiver's flash does not hold the image"));
        }
    }

    void checkAfterClose()
    {
        // The table the user sees is the one kept for the next start.
        ++m_figures.checks;
        KeyTable saved;
        const KeyCodeFile::ReadResult r = KeyCodeFile::read(ctx().autosavePath(), saved);
        if (r.failed())
            return fail(QStringLiteral("the autosave could not be read back"));
        const KeyTable grid = KeyGrid::read(main().sGrid());
        for (int key = 1; key <= KeyTable::KeyCount; ++key) {
            if (!(saved.row(key) == grid.row(key)))
                return fail(QStringLiteral("the autosave holds \"%1\" for key %2, the grid \"%3\"")
                                .arg(saved.row(key).code)
                                .arg(key)
                                .arg(grid.row(key).code));
        }
    }

    qint64 limitMs() const { return qint64(m_steps) * 1000 + 30000; }

    // After a failure (or a session that does not end): every dialog closed and the window too,
    // so the loops it runs in unwind.
    void abort()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            QTimer::singleShot(0, modal, [modal] { closeModal(modal); });
        } else if (main().isVisible()) {
            ctx().unattended = true;
            QTimer::singleShot(0, &main(), [this] { main().close(); });
        } else {
            m_closed = true;
        }
    }

    void tick()
    {
        if (m_closed)
            return;
        if (m_failure.isEmpty() && m_clock.elapsed() > limitMs())
            fail(QStringLiteral("the session did not end within its time (running: \"%1\")")
                     .arg(ctx().exchange.running()));
        if (!m_failure.isEmpty())
            return abort();
        checkCommands();
        checkStatusBar();
        checkKeyTest();
        if (!m_failure.isEmpty())
            return;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // A notice is checked the first time it shows.
            if (auto* msg = qobject_cast<TfrmMsg*>(modal); msg && msg != m_noticeSeen) {
                m_noticeSeen = msg;
                const QString text = msg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
                if (text == QStringLiteral("Tx Code を読込みます。"))
                    m_readFrom = KeyGrid::selectedKey(main().sGrid());
                // What the receiver takes from now on belongs to the transfer being confirmed.
                if (text == QStringLiteral("Tx Code を読込みます。") ||
                    text == QStringLiteral("Tx Code を登録します。"))
                    m_transferFrom = m_sim->model().commands().size();
                checkNotice(msg->windowTitle(), text);
                QObject::connect(
                    msg, &QDialog::finished, msg, [this] { m_noticeSeen = nullptr; },
                    Qt::SingleShotConnection);
            }
        }
        if (m_step >= m_steps) {
            if (!m_ending) {
                m_ending = true;
                step(QStringLiteral("end: SIGTERM"));
                ::raise(SIGTERM);
            }
            // While ending, dialogs are answered as a user would, nothing new is started. Once the
            // main window has gone, what is left open is closed as the ending application does.
            if (!main().isVisible())
                return abort();
            if (modal && modal->isVisible() && chance(40))
                answerModal(modal, true);
            return;
        }
        // A step every few ticks, so waits run and answers arrive in between.
        if (!chance(40))
            return;
        ++m_step;
        ++m_figures.steps;
        if (chance(4))
            return pullCable();
        if (chance(5))
            return changeFaults();
        if (!main().isVisible())
            return abort(); // closed by the user's action
        if (m_step > 10 && chance(1)) {
            step(QStringLiteral("SIGTERM"));
            m_ending = true;
            m_step = m_steps;
            ::raise(SIGTERM);
            return;
        }
        if (modal && modal->isVisible())
            return answerModal(modal, false);
        if (tool().frmSetup.built() && tool().frmSetup->isVisible() && chance(50))
            return actInSetupWindow(tool().frmSetup.get());
        actInMainWindow();
    }

    void pullCable()
    {
        const int down = int(m_rng.bounded(50, 1500));
        step(QStringLiteral("cable pulled for %1 ms").arg(down));
        if (!m_sim->transport->unplugged())
            ++m_figures.cablePulls;
        m_sim->pullCable(down);
    }

    void changeFaults()
    {
        ReceiverModel& model = m_sim->model();
        // Late answers stay inside most waits; now and then one comes after its wait has ended.
        const int delay = chance(80) ? pick(40) : pick(250);
        const int drop = chance(70) ? 0 : pick(20);
        const int repeat = chance(60) ? 0 : pick(30);
        step(QStringLiteral("receiver: answers %1 ms late, %2 % dropped, %3 % repeated")
                 .arg(delay)
                 .arg(drop)
                 .arg(repeat));
        model.setReplyDelay(delay);
        model.setAnswerFaults(drop, repeat, m_rng.generate());
    }

    // A window the user can reach now: none is modal, or it is the modal one (a dialog blocks
    // every window below it).
    static bool reachable(const QWidget* w)
    {
        const QWidget* modal = QApplication::activeModalWidget();
        return !modal || modal == w->window();
    }

    // Clicks later, from a fresh event (a click may open a modal loop of its own), unless a
    // dialog came up in between.
    void click(QAbstractButton* button, const QString& what)
    {
        if (!button->isVisible() || !button->isEnabled()) {
            step(what + QStringLiteral(" (disabled: nothing)"));
            return;
        }
        step(what);
        QTimer::singleShot(0, button, [this, button, what] {
            if (!reachable(button) || !button->isVisible() || !button->isEnabled())
                return;
            m_log << QStringLiteral("    clicked: %1").arg(what);
            button->click();
        });
    }
    void later(QWidget* in, const QString& what, std::function<void()> action)
    {
        step(what);
        QTimer::singleShot(0, in, [this, in, what, action = std::move(action)] {
            if (!reachable(in))
                return;
            action();
            m_log << QStringLiteral("    done: %1").arg(what);
        });
    }

    void actInMainWindow()
    {
        TfrmMain& m = main();
        if (!reachable(&m)) {
            step(QStringLiteral("wait"));
            return;
        }
        switch (pick(18)) {
        case 0:
            return click(m.btnConnect(), QStringLiteral("connect button"));
        case 1:
        case 2:
            return click(m.btnKCWrite(), QStringLiteral("登録 (write)"));
        case 3:
        case 4:
            return click(m.btnKCRead(), QStringLiteral("読込 (read)"));
        case 5:
            return click(m.btnBps(), QStringLiteral("通信設定 (parameters)"));
        case 6:
            return later(&m, QStringLiteral("menu 設定モード"), [&m] { m.mmSetupMode()->trigger(); });
        case 7:
            return later(&m, QStringLiteral("menu リモコン設定"), [&m] {
                if (auto* a = m.findChild<QAction*>(QStringLiteral("mmRemSetup")); a && a->isEnabled())
                    a->trigger();
            });
        case 8:
            return later(&m, QStringLiteral("menu ファームウェア更新"), [&m] {
                if (auto* a = m.findChild<QAction*>(QStringLiteral("mmUpdate")); a && a->isEnabled())
                    a->trigger();
            });
        case 9:
            return later(&m, QStringLiteral("menu 通信設定"), [&m] {
                if (auto* a = m.findChild<QAction*>(QStringLiteral("mmComPort")); a && a->isEnabled())
                    a->trigger();
            });
        case 10:
            return later(&m, QStringLiteral("status bar double click"),
                         [&m] { QTest::mouseDClick(m.statusPanel(0), Qt::LeftButton); });
        case 11: {
            const int entry = pick(std::max(1, m.cmbSend()->count()));
            m.cmbSend()->setCurrentIndex(entry);
            return click(m.btnSend(), QStringLiteral("Send \"%1\"").arg(m.cmbSend()->currentText()));
        }
        case 12:
            return later(&m, QStringLiteral("menu 新規作成"), [&m] {
                if (auto* a = m.findChild<QAction*>(QStringLiteral("mmNew")); a && a->isEnabled())
                    a->trigger();
            });
        case 13: {
            // Typing codes: only into an enabled grid, as the user can.
            if (!m.sGrid()->isEnabled()) {
                step(QStringLiteral("type a code (grid disabled: nothing)"));
                return;
            }
            const int key = 1 + pick(KeyTable::KeyCount);
            const QString code = QStringLiteral("C%1").arg(m_rng.bounded(1000));
            const QString dlm = DelimiterNames[size_t(pick(4))].toString();
            const QString rep = RepeatMarks[size_t(pick(2))].toString();
            step(QStringLiteral("key %1 typed: %2 %3 %4").arg(key).arg(code, dlm, rep));
            KeyGrid::setCell(m.sGrid(), key, KeyTable::ColCode, code);
            KeyGrid::setCell(m.sGrid(), key, KeyTable::ColDelimiter, dlm);
            KeyGrid::setCell(m.sGrid(), key, KeyTable::ColRepeat, rep);
            return;
        }
        case 14: {
            const int key = 1 + pick(KeyTable::KeyCount);
            step(QStringLiteral("select key %1").arg(key));
            if (m.sGrid()->isEnabled())
                KeyGrid::select(m.sGrid(), key, KeyTable::ColCode);
            return;
        }
        case 15:
            return click(m.btnKeyTest(), QStringLiteral("キーテスト button"));
        case 16: {
            // A press of the remote: the receiver sends the key's code once (not in setup mode).
            const int key = 1 + pick(12);
            step(QStringLiteral("remote: key %1 pressed").arg(key));
            m_sim->model().pressKey(key, m_sim->transport->nowMs(), 0);
            m_sim->transport->service();
            return;
        }
        default:
            step(QStringLiteral("wait"));
            return;
        }
    }

    void actInSetupWindow(TfrmSetup* w)
    {
        switch (pick(8)) {
        case 0:
            return click(w->btnIRSet(), QStringLiteral("setup: Set"));
        case 1:
            return click(w->btnPairing(), QStringLiteral("setup: pairing"));
        case 2:
            return click(w->btnRFch(), QStringLiteral("setup: channel"));
        case 3:
            return click(w->btnPID(), QStringLiteral("setup: PID"));
        case 4:
            return click(w->ckRFack(), QStringLiteral("setup: Ack box"));
        case 5:
            return later(w, QStringLiteral("setup: Esc"), [w] { QTest::keyClick(w, Qt::Key_Escape); });
        case 6:
            return later(w, QStringLiteral("setup: close"), [w] { w->close(); });
        default:
            return actInMainWindow();
        }
    }

    void actInUpdateWindow(TfrmDownload* w)
    {
        switch (pick(8)) {
        case 6:
            // The boot loader speaks out of turn: its banner and its request for the image.
            step(QStringLiteral("update: loader banner and image request out of turn"));
            m_sim->transport->sendRaw("K-SERLNK-LX-Loader Ver1.00\r\nPlease send [.hex] file\r\n");
            return;
        case 0:
        case 1:
        case 2:
            return click(w->btnDownload(), QStringLiteral("update: Download"));
        case 3:
            return later(w, QStringLiteral("update: terminal"), [w] { w->sBarDblClick(); });
        case 4:
            w->cmbSend()->setEditText(QStringLiteral("Ver"));
            return click(w->btnSend(), QStringLiteral("update: terminal sends \"Ver\""));
        case 5:
            return later(w, QStringLiteral("update: Esc"), [w] { QTest::keyClick(w, Qt::Key_Escape); });
        default:
            return later(w, QStringLiteral("update: close"), [w] { w->close(); });
        }
    }

    // The active dialog, answered as a user might; ending: only towards closing it.
    void answerModal(QWidget* modal, bool ending)
    {
        const QString name = modal->objectName();
        if (auto* msg = qobject_cast<TfrmMsg*>(modal)) {
            auto* start = msg->findChild<QPushButton*>(QStringLiteral("btnStart"));
            auto* cancel = msg->findChild<QPushButton*>(QStringLiteral("btnCancel"));
            const QString text =
                msg->windowTitle() + QLatin1Char('|') +
                msg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text().section(u'\n', 0, 0);
            if (start->isVisible() && !ending && chance(75))
                return click(start, QStringLiteral("\"%1\": %2").arg(text, start->text()));
            if (!ending && chance(20))
                return later(msg, QStringLiteral("\"%1\": Enter").arg(text),
                             [msg] { QTest::keyClick(msg, Qt::Key_Return); });
            return click(cancel, QStringLiteral("\"%1\": %2").arg(text, cancel->text()));
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            step(QStringLiteral("box \"%1\": OK").arg(box->text().section(u'\n', 0, 0)));
            QTimer::singleShot(0, box, [box] { box->accept(); });
            return;
        }
        if (auto* panel = qobject_cast<TfrmPopupMenu*>(modal)) {
            if (ending || chance(30))
                return click(panel->btnClose, QStringLiteral("panel: Close"));
            switch (panel->mode) {
            case TfrmPopupMenu::ModeBps: {
                static const QStringList rates = {QStringLiteral("9600"), QStringLiteral("19200"),
                                                  QStringLiteral("38400"), QStringLiteral("115200")};
                panel->cmbBps->setCurrentText(rates.at(pick(int(rates.size()))));
                return click(panel->btnBps,
                             QStringLiteral("panel: rate %1").arg(panel->cmbBps->currentText()));
            }
            case TfrmPopupMenu::ModeNew:
                return click(panel->btnNew, QStringLiteral("panel: new table"));
            case TfrmPopupMenu::ModeDevice:
                (chance(50) ? panel->rbPause : panel->rbDelete)->setChecked(true);
                return click(panel->btnDevID, QStringLiteral("panel: registry action"));
            default:
                return click(panel->btnClose, QStringLiteral("panel: Close"));
            }
        }
        if (auto* com = qobject_cast<TfrmCom*>(modal)) {
            const char* button = !ending && chance(60) ? "btnOk" : "btnCancel";
            return click(com->findChild<QPushButton*>(QLatin1String(button)),
                         QStringLiteral("settings dialog: %1").arg(QLatin1String(button)));
        }
        if (auto* setup = qobject_cast<TfrmSetup*>(modal)) {
            if (ending)
                return later(setup, QStringLiteral("setup: close"), [setup] { setup->close(); });
            return actInSetupWindow(setup);
        }
        if (auto* update = qobject_cast<TfrmDownload*>(modal)) {
            if (ending)
                return later(update, QStringLiteral("update: close"), [update] { update->close(); });
            return actInUpdateWindow(update);
        }
        step(QStringLiteral("dialog %1: closed").arg(name));
        QTimer::singleShot(0, modal, [modal] { closeModal(modal); });
    }

    quint32 m_seed;
    int m_steps;
    QRandomGenerator m_rng;
    bool m_radio = false;
    QTemporaryDir m_portDir;
    QTemporaryDir m_dir;
    std::unique_ptr<SimLine> m_sim;
    PortCatalog m_catalog;
    std::unique_ptr<ToolApp> m_app;
    QByteArray m_imageText, m_imageData;
    QString m_imagePath;

    int m_step = 0;
    QStringList m_log;
    QString m_failure;
    bool m_ending = false;
    bool m_closed = false;
    bool m_exchangeRuns = false;
    QList<QByteArray> m_sent;
    qsizetype m_sentIndex = 0;
    qsizetype m_checkedCommands = 0;
    QPointer<TfrmMsg> m_noticeSeen;
    QElapsedTimer m_clock;
    int m_readFrom = 1;
    int m_pressesAtStart = 0; // the receiver's presses when the key test last started
    qsizetype m_transferFrom = 0;
    Figures m_figures;
};
