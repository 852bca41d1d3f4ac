// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "CliOptions.h"
#include "CliSession.h"
#include "ProductionRun.h"

#include "link/Codec.h"
#include "link/FileIo.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
// Without the program name. Names are bytes on POSIX systems: the arguments are taken byte for
// byte (QCoreApplication::arguments() turns a name that is no UTF-8 into another name).
QStringList ArgumentsOf(const QCoreApplication& app, int argc, char** argv)
{
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return app.arguments().mid(1);
#else
    Q_UNUSED(app);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << Codec::fromName(argv[i]);
    return arguments;
#endif
}

// Output that cannot be written never stops a job: a closed pipe gives write errors, not SIGPIPE,
// and a closed 0, 1 or 2 is taken by /dev/null before anything else opens a descriptor (the
// signal socket or a port on fd 2 would otherwise receive the tool's own messages). True when
// standard output was closed.
bool GuardStandardDescriptors()
{
    bool outputClosed = false;
#ifdef Q_OS_UNIX
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        outputClosed |= fd == STDOUT_FILENO;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open() takes the lowest free number, so this is fd itself; anything else is not kept.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
#endif
    return outputClosed;
}

// The table or image of a command given as "-": standard input, read whole (at most cap bytes);
// why it cannot be used, or nothing.
std::optional<QString> ReadStandardInput(QByteArray* bytes, qint64 cap)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return QStringLiteral("standard input cannot be read (%1)").arg(in.errorString());
    *bytes = in.read(cap + 1);
    if (in.error() != QFileDevice::NoError)
        return QStringLiteral("standard input cannot be read (%1)").arg(in.errorString());
    if (bytes->size() > cap)
        return QStringLiteral("standard input: larger than %1 KiB").arg(cap / 1024);
    return std::nullopt;
}
} // namespace

int main(int argc, char** argv)
{
    const bool outputClosed = GuardStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kserlnk"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const CliParse parse = ParseCliArguments(ArgumentsOf(app, argc, argv));
    if (!parse.options) {
        err << "kserlnk: " << parse.error << Qt::endl;
        return CliSession::UsageError;
    }
    CliOptions options = *parse.options;
    options.standardOutputClosed = outputClosed;
    // Answered before anything reads or creates the settings folder.
    if (options.command == u"help" || options.command == u"version") {
        out << (options.command == u"version" ? CliVersion()
                : options.helpTopic.isEmpty() ? CliUsage()
                                              : CliCommandUsage(options.helpTopic))
            << Qt::flush;
        if (out.status() != QTextStream::Ok) {
            err << "kserlnk: cannot write to stdout" << Qt::endl;
            return CliSession::NoAnswer;
        }
        return CliSession::Success;
    }
    if (options.command == u"usage") {
        out << CliUsage() << Qt::flush;
        err << "kserlnk: no command given" << Qt::endl;
        return CliSession::UsageError;
    }
    if (ReadsStandardInput(options)) {
        const qint64 cap = options.command == u"flash" ? FileIo::ImageFileCap : FileIo::TableFileCap;
        if (const auto refusal = ReadStandardInput(&options.fileBytes, cap)) {
            err << "kserlnk: " << *refusal << Qt::endl;
            return CliSession::UsageError;
        }
        options.fileBytesRead = true;
    }
    // Several ports, every port, or a report: the production-line run.
    if (IsJobCommand(options.command) &&
        (options.ports.size() > 1 || options.allPorts || !options.report.isEmpty())) {
        ProductionRun production(options, out, err);
        return production.run();
    }
    CliSession session(options, out, err);
    const int code = session.run();
    if (out.status() != QTextStream::Ok)
        err << "kserlnk: standard output could not be written" << Qt::endl;
    return code;
}
