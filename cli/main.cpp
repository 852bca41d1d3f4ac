#include "CliOptions.h"
#include "CliSession.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kserlnk"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const CliParse parse = ParseCliArguments(app.arguments().mid(1));
    if (!parse.options) {
        err << "kserlnk: " << parse.error << Qt::endl;
        return CliSession::UsageError;
    }
    CliSession session(*parse.options, out, err);
    return session.run();
}
