/*
 * Holds the start-up steps shared by the programs. Arguments are collected into a list and parsed
 * against the program's options, plus help, version and Qt's window-system options, into a
 * CommandLineOutcome. reportCommandLine then prints the outcome, all before any application object
 * exists. InitApplication afterwards names the application and loads Qt's Chinese translations,
 * which needs the application object.
 */
#include "app/program_start.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <cstdio>

// Every argument is decoded from the local 8-bit encoding, argv[0] included;
// QCommandLineParser::parse takes the first entry as the program's name.
QStringList argumentsOf(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

CommandLineOutcome parseCommandLine(QCommandLineParser &parser, const QStringList &args, const QString &program,
                                    const QString &versionText)
{
    // Single-dash words are Qt's own options (-platform xcb); their values are taken here and
    // applied by the application object, which reads them from argv itself.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?"),
                                   QStringLiteral("help-all")},
                                  QStringLiteral("Show these options."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Print the program's title."));
    parser.addOption(help);
    parser.addOption(version);
    // Qt's window-system options that take a value are registered so that the parser accepts them
    // instead of failing. They remain in argv for the application object to apply.
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "style",
                             "stylesheet", "qwindowgeometry", "geometry", "qwindowtitle", "title", "qwindowicon",
                             "icon", "session", "name"}) {
        QCommandLineOption qt(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    // Qt's flag options are registered the same way, without a value.
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption qt(QString::fromLatin1(name));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }

    CommandLineOutcome outcome;
    // On a parse error the program does not go on: exit status 2, and one line for standard error
    // that begins with the program name.
    if (!parser.parse(args)) {
        outcome.proceed = false;
        outcome.exitCode = 2;
        outcome.err = QStringLiteral("%1: %2\n").arg(program, parser.errorText());
        return outcome;
    }
    // Help is checked before --version, so it wins when both are given. Both leave exitCode at 0.
    if (parser.isSet(help)) {
        outcome.proceed = false;
        // Read before any application object exists, the help cannot know the program's name.
        outcome.out = parser.helpText().replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                                                QStringLiteral("Usage: ") + program);
        return outcome;
    }
    if (parser.isSet(version)) {
        outcome.proceed = false;
        outcome.out = versionText + QLatin1Char('\n');
        return outcome;
    }
    return outcome;
}

bool reportCommandLine(const CommandLineOutcome &outcome)
{
    if (!outcome.out.isEmpty())
        std::fputs(outcome.out.toLocal8Bit().constData(), stdout);
    if (!outcome.err.isEmpty())
        std::fputs(outcome.err.toLocal8Bit().constData(), stderr);
    return outcome.proceed;
}

void InitApplication(const QString &name, const QString &version)
{
    QCoreApplication::setApplicationName(name);
    if (!version.isEmpty())
        QCoreApplication::setApplicationVersion(version);
    LoadQtTranslations();
}

bool LoadQtTranslations()
{
    // The translator is parented to the application instance, so this must run after the
    // application object exists. When the catalogue is not found, the translator is deleted at
    // once and nothing is installed.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
