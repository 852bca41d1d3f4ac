#pragma once

#include "CliOptions.h"

#include "link/AppContext.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"

#include <QObject>
#include <QTextStream>

// One command-line run: the tool's link, settings file and procedures without any window.
class CliSession : public QObject
{
    Q_OBJECT
public:
    enum Exit
    {
        Success = 0,
        NoAnswer = 1, // the receiver refused or did not answer
        UsageError = 2,
        Interrupted = 130, // Ctrl+C, as a shell reports it
    };

    CliSession(CliOptions options, QTextStream& out, QTextStream& err);

    int run();

private:
    int ports();
    int probe();
    int readKeys();
    int writeKeys();
    int flash();
    int send();
    int monitor();

    // Settings file, then the options; false (with the message written) when the port will not open.
    bool openLink();
    // Sends "Ver" and returns the version line, if the receiver answers within the time.
    std::optional<QString> askVersion(unsigned timeoutMs);
    bool enterSetupMode();
    void wait(int ms);
    int fail(int code, const QString& text);
    void progress(qint64 value, qint64 maximum, const QString& detail);

    CliOptions m_options;
    QTextStream& m_out;
    QTextStream& m_err;
    AppContext m_context;
    SerialLink m_link;
    ReplyRouter m_router;
    bool m_terminal = false;
    int m_lastPercent = -1;
    QString m_lastVersion;
    std::function<void(const QByteArray&)> m_onLine; // every routed line, raw
};
