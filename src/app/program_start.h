#pragma once
// What every program does before and just after it has its application object: the command line
// is read before any window system is needed, so that --help, --version and a wrong option are
// answered even without a display; then Qt's own texts are switched to Chinese.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

struct CommandLineOutcome {
    bool proceed = true; // false: print out/err and end with exitCode
    int exitCode = 0;
    QString out;
    QString err;
};

// The arguments as the program was started with them.
QStringList argumentsOf(int argc, char **argv);

// Adds --help (with its forms -h, -? and --help-all) and --version to the parser's own options and
// Qt's standard window-system options (-platform, -display, -style, … handled by the application
// object later) hidden from the help, then parses args. program names the program in messages;
// versionText is what --version prints.
CommandLineOutcome parseCommandLine(QCommandLineParser &parser, const QStringList &args, const QString &program,
                                    const QString &versionText);

// Prints the outcome's texts; returns true when the program goes on.
bool reportCommandLine(const CommandLineOutcome &outcome);

// Names the application (for its per-user folders) and loads Qt's Chinese translations. No display
// name is set: the platform would append it to every window title, and each window's title is
// exactly its own.
void InitApplication(const QString &name, const QString &version = {});

// Loads Qt's Chinese translations, so that standard buttons and dialogs ("确定", "是", "选择字体")
// speak the language of the rest of the program. Returns false when they are not installed.
bool LoadQtTranslations();
