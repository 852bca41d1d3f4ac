// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "D_Main.h"

#include "ImageBox.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Builds the menu window and runs its buttons. The constructor creates the widgets and layouts,
// wires the signals and calls FormCreate for the fixed sizes; each non-spontaneous show then runs
// FormShow, which has the model read the settings again and fills the widgets from its answers.
// The USB, application and document buttons all end in LaunchAndWait, where a nested event loop
// runs until the program ends. m_running is set during that wait: it turns away a second start and
// makes closeEvent refuse to close. m_logShown records which of the two window heights is in use.
constexpr int baseWidth = 693;
constexpr int baseHeight = 326;
constexpr int logHeight = 135;

// Read-only, and kept out of the tab order by NoFocus, so the keyboard moves between buttons only.
// The object name comes from Latin-1, so it must stay plain ASCII or Latin-1 text.
QPlainTextEdit* commentBox(const char* name, QWidget* parent)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setFocusPolicy(Qt::NoFocus);
    // Comment boxes take the button face of the style, not the white of an edit field.
    QPalette palette = memo->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    memo->setPalette(palette);
    return memo;
}

QPushButton* button(const char* name, const QString& text, QWidget* parent)
{
    auto* btn = new QPushButton(text, parent);
    btn->setObjectName(QString::fromLatin1(name));
    btn->setMinimumSize(104, 30);
    return btn;
}

QFrame* panel(const char* name, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    return frame;
}

} // namespace

// The widgets are created with parents, so Qt deletes them with the window and the raw member
// pointers own nothing. FormCreate has to come last because it uses the panel, the title and the
// log made here. Settings are not read from the file yet; that waits for the first show.
TfrmMain::TfrmMain(const QString& settingsPath, const QString& launcherFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_model(settingsPath, launcherFolder)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(LauncherModel::ApplicationTitle);

    m_pnlBase = panel("pnlBase", this);
    m_pnlBase->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_pnlBase->setLineWidth(4);
    m_pnlBase->setAutoFillBackground(true);
    m_pnlBase->setBackgroundRole(QPalette::Window);

    m_lblTitle = new QLabel(m_pnlBase);
    m_lblTitle->setObjectName(QStringLiteral("lblTitle"));
    m_lblTitle->setTextFormat(Qt::PlainText); // from the settings file
    QFont titleFont;
    titleFont.setFamilies({QStringLiteral("Impact"), QStringLiteral("Haettenschweiler"),
                           QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
    // Set in pixels, not points, so the title keeps its height in a window whose own size is fixed
    // in pixels.
    titleFont.setPixelSize(32);
    // Impact is heavy by design; its stand-ins need bold to look alike.
    if (QFontInfo(titleFont).family() != QLatin1String("Impact"))
        titleFont.setBold(true);
    m_lblTitle->setFont(titleFont);
    QPalette titlePalette = m_lblTitle->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::blue);
    m_lblTitle->setPalette(titlePalette);
    // QLabel has no double-click signal, so the window watches the label's events in eventFilter.
    m_lblTitle->installEventFilter(this);

    m_imgLogo = new ImageBox(m_pnlBase);
    m_imgLogo->setObjectName(QStringLiteral("imgLogo"));
    m_imgLogo->setFixedSize(121, 43);

    m_gboxUSB = new QGroupBox(QStringLiteral(" USB Driver "), m_pnlBase);
    m_gboxUSB->setObjectName(QStringLiteral("gboxUSB"));
    m_gboxUSB->setFixedWidth(200);
    m_memoUSB = commentBox("memoUSB", m_gboxUSB);
    m_rbWin11 = new QRadioButton(QStringLiteral("Win11"), m_gboxUSB);
    m_rbWin11->setObjectName(QStringLiteral("rbWin11"));
    // Radio buttons with the same parent exclude each other, so one of the two is set from the
    // start and btnUSBClick need only ask m_rbWin10.
    m_rbWin11->setChecked(true);
    m_rbWin10 = new QRadioButton(QStringLiteral("~Win10"), m_gboxUSB);
    m_rbWin10->setObjectName(QStringLiteral("rbWin10"));
    m_btnUSB = button("btnUSB", QStringLiteral("Driver Install"), m_gboxUSB);

    m_gboxApp = new QGroupBox(LauncherModel::DefaultGroupCaption, m_pnlBase);
    m_gboxApp->setObjectName(QStringLiteral("gboxApp"));
    // A panel's caption shows where its picture does not cover it.
    m_pnlTJ = new QLabel(QStringLiteral("None Image"), m_gboxApp);
    m_pnlTJ->setObjectName(QStringLiteral("pnlTJ"));
    m_pnlTJ->setTextFormat(Qt::PlainText);
    m_pnlTJ->setAlignment(Qt::AlignCenter);
    m_pnlTJ->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pnlTJ->setFixedWidth(140);
    m_imgApp = new ImageBox(m_pnlTJ);
    m_imgApp->setObjectName(QStringLiteral("imgApp"));
    m_imgApp->setStretch(true);
    // The filled background hides the label's caption also in the strips that a picture of other
    // proportions leaves free.
    m_imgApp->setAutoFillBackground(true);
    auto* tjLayout = new QVBoxLayout(m_pnlTJ);
    // The margin keeps the picture off the sunken frame drawn by the label.
    tjLayout->setContentsMargins(2, 2, 2, 2);
    tjLayout->addWidget(m_imgApp);

    m_pnlApp = panel("pnlApp", m_gboxApp);
    m_memoAppCmt = commentBox("memoAppCmt", m_pnlApp);
    m_btnApp = button("btnApp", QStringLiteral("App. Install"), m_pnlApp);
    m_pnlDoc = panel("pnlDoc", m_gboxApp);
    m_memoDocCmt = commentBox("memoDocCmt", m_pnlDoc);
    m_btnDoc = button("btnDoc", QStringLiteral("Documents"), m_pnlDoc);

    m_btnClose = button("btnClose", QStringLiteral("閉じる"), m_pnlBase);

    // A child of the window itself, not of the base panel, and in no layout: FormCreate places it
    // by hand below the panel.
    m_memoLog = new QPlainTextEdit(this);
    m_memoLog->setObjectName(QStringLiteral("memoLog"));
    m_memoLog->setReadOnly(true);
    m_memoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // Layouts
    auto* usbLayout = new QVBoxLayout(m_gboxUSB);
    usbLayout->addWidget(m_memoUSB, 1);
    auto* choice = new QHBoxLayout;
    choice->addWidget(m_rbWin11);
    choice->addWidget(m_rbWin10);
    usbLayout->addLayout(choice);
    usbLayout->addWidget(m_btnUSB);

    // Both panels get the same row, a stretching comment box with its button at the right. The
    // members are copied into the tuples here, so all six widgets must exist before this loop.
    for (auto [frame, memo, btn] :
         {std::tuple{m_pnlApp, m_memoAppCmt, m_btnApp}, std::tuple{m_pnlDoc, m_memoDocCmt, m_btnDoc}}) {
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(memo, 1);
        row->addWidget(btn, 0, Qt::AlignVCenter);
    }
    auto* appLayout = new QHBoxLayout(m_gboxApp);
    appLayout->addWidget(m_pnlTJ);
    auto* appRight = new QVBoxLayout;
    appRight->addWidget(m_pnlApp, 1);
    appRight->addWidget(m_pnlDoc, 1);
    appLayout->addLayout(appRight, 1);

    auto* baseLayout = new QVBoxLayout(m_pnlBase);
    baseLayout->setContentsMargins(12, 8, 12, 10);
    auto* head = new QHBoxLayout;
    head->addWidget(m_lblTitle, 1);
    head->addWidget(m_imgLogo);
    baseLayout->addLayout(head);
    auto* groups = new QHBoxLayout;
    groups->addWidget(m_gboxUSB);
    groups->addWidget(m_gboxApp, 1);
    baseLayout->addLayout(groups, 1);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    foot->addWidget(m_btnClose);
    baseLayout->addLayout(foot);

    connect(m_btnUSB, &QPushButton::clicked, this, &TfrmMain::btnUSBClick);
    connect(m_btnApp, &QPushButton::clicked, this, &TfrmMain::btnAppClick);
    connect(m_btnDoc, &QPushButton::clicked, this, &TfrmMain::btnDocClick);
    connect(m_btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);

    FormCreate();
}

// The log starts at y = 2 + 326 + 2 = 330, exactly where the window of height 326 + 4 = 330 ends.
// It is therefore never hidden as a widget, merely cut off until the window grows.
void TfrmMain::FormCreate()
{
    m_pnlBase->setGeometry(2, 2, baseWidth, baseHeight);
    setFixedSize(baseWidth + 4, baseHeight + 4);
    m_memoLog->setGeometry(2, 2 + baseHeight + 2, baseWidth, logHeight);
    m_memoLog->clear();
    m_lblTitle->setText(LauncherModel::ApplicationTitle);
}

// Loading comes first, since every model getter below answers from the settings it stores. A
// comment box without a text keeps what it had, and so does the logo without a file.
void TfrmMain::FormShow()
{
    m_model.LoadLauncherSettings();
    setFixedHeight(baseHeight + 4);
    m_logShown = false;

    m_lblTitle->setText(m_model.title());
    const QString logo = m_model.logoFile();
    if (!logo.isEmpty())
        m_imgLogo->loadPicture(logo);
    m_gboxApp->setTitle(m_model.groupCaption());
    // A picture that cannot be read is treated like a missing one.
    const QString picture = m_model.appImageFile();
    // The path is tested first, so no load is tried for an empty one. Hiding the picture alone
    // lets the caption of m_pnlTJ show through.
    m_imgApp->setVisible(!picture.isEmpty() && m_imgApp->loadPicture(picture));
    if (const auto text = m_model.appComment())
        m_memoAppCmt->setPlainText(*text);
    else if (const auto notice = m_model.missingSettingsNotice())
        m_memoAppCmt->setPlainText(*notice);
    m_pnlDoc->setVisible(m_model.docPanelVisible());
    if (const auto text = m_model.docComment())
        m_memoDocCmt->setPlainText(*text);
    m_gboxUSB->setVisible(m_model.usbGroupVisible());
    if (const auto text = m_model.usbComment())
        m_memoUSB->setPlainText(*text);

    // Appended without clearing, so lines from an earlier showing and its started programs stay
    // above the new ones.
    for (const QString& line : m_model.logLines())
        m_memoLog->appendPlainText(line);
}

// Switches between the heights 330 and 326 + 135 + 6 = 467. The log ends at 330 + 135 = 465, which
// leaves 2 pixels for the frame below it.
void TfrmMain::lblTitleDblClick()
{
    if (m_logShown) {
        setFixedHeight(baseHeight + 4);
        m_logShown = false;
    } else {
        setFixedHeight(baseHeight + logHeight + 6);
        m_logShown = true;
    }
}

// Without an existing installer file for the choice, nothing starts and no message appears. The
// button is enabled again on that path too.
void TfrmMain::btnUSBClick()
{
    m_btnUSB->setEnabled(false);
    // The user's choice; the running system's version is not looked at.
    if (const auto installer = m_model.usbInstaller(m_rbWin10->isChecked()))
        LaunchAndWait(*installer, QString());
    m_btnUSB->setEnabled(true);
}

void TfrmMain::btnAppClick()
{
    m_btnApp->setEnabled(false);
    LaunchAndWait(m_model.settings().appFile, QString());
    m_btnApp->setEnabled(true);
}

// The program name is a marker that the model replaces with the folder opener. This button stays
// enabled during the wait; a second click is stopped by m_running.
void TfrmMain::btnDocClick()
{
    LaunchAndWait(QStringLiteral("explorer.exe"), m_model.settings().docPath);
}

void TfrmMain::btnCloseClick()
{
    close();
}

bool TfrmMain::LaunchAndWait(const QString& program, const QString& parameters)
{
    // One program at a time: the window stays inert until the started one has ended.
    if (m_running)
        return false;
    const LaunchRequest request = m_model.launchRequest(program, parameters);
    // Logs the program as resolved by the model, which may differ from the text passed in; the
    // arguments are not logged.
    m_memoLog->appendPlainText(request.program);

    // QProcess kills a program still running when it is destroyed, so this local object must
    // outlive the wait below.
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // A program that reads its input gets end of file at once and cannot wait on the launcher's
    // own input.
    process.setStandardInputFile(QProcess::nullDevice());
    QEventLoop loop;
    // Connected before the start so that the end of a very short program is not missed.
    connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);

    m_running = true;
    showMinimized();
    process.start();
    const bool started = process.waitForStarted(-1);
    // A program may already have ended during waitForStarted. Its quit would then have reached a
    // loop that was not running, and exec would wait for a signal that never comes again.
    if (started && process.state() != QProcess::NotRunning)
        loop.exec();
    m_running = false;
    // Restored before the message: a dialog of a minimised window may stay hidden with it.
    showNormal();
    if (!started) {
        QMessageBox box(QMessageBox::NoIcon, LauncherModel::ApplicationTitle,
                        QStringLiteral("Canceled the process"), QMessageBox::Ok, this);
        box.exec();
    }
    // True says only that the program started; its exit code and a crash are not looked at.
    return started;
}

void TfrmMain::showEvent(QShowEvent* event)
{
    // A restore from minimised is not a new showing of the window.
    if (!event->spontaneous()) {
        // Filled before the base class handles the event, so the window first appears with its
        // settings in place.
        FormShow();
        centreOnScreen();
    }
    QWidget::showEvent(event);
}

void TfrmMain::paintEvent(QPaintEvent*)
{
    // The window's own colour shows as a frame of 2 pixels around the base panel.
    QPainter(this).fillRect(rect(), QColor(0x1f, 0x5f, 0xbf));
}

// Covers the Close button as well as the window system's requests. Closing the last window can end
// the application, and with it the QProcess in LaunchAndWait and the program it runs.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (m_running) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// Returning true ends the handling of the double-click here; other events go on to the label as
// usual.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lblTitle && event->type() == QEvent::MouseButtonDblClick) {
        lblTitleDblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Centres the height without the log, so opening the log extends the window downwards. In an
// available area of 1920 x 1040 at the origin, the 697 x 330 window goes to (611, 355).
void TfrmMain::centreOnScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    QRect frame(QPoint(), QSize(width(), baseHeight + 4));
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}
