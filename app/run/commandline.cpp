/*
 * Turns the arguments into a TCommandLine without needing an application object. The program's own
 * options, the run options and Qt's are all registered with one parser, which then reads the
 * arguments once. Help, version and the job list are answered first; otherwise the run options are
 * read, and the first problem found is printed to the error stream and ends the program with
 * kExitUsage.
 */
#include "commandline.h"

#include "jobfromcommandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <string>

#ifndef CADENSEND_VERSION
#error "CADENSEND_VERSION must name the program's version"
#endif

namespace {

constexpr const char* kDescription =
    "Moves one file between this computer and an FTP server, once or again and again at a fixed interval.\n"
    "The job, the host and the user name are kept from one run to the next: beside the program when its\n"
    "folder is yours to write, otherwise in ~/.config/cadensend, ~/.local/state/cadensend and\n"
    "~/.local/share/cadensend (or below $XDG_CONFIG_HOME, $XDG_STATE_HOME and $XDG_DATA_HOME).";

constexpr const char* kExitStatus =
    "\nExit status:\n"
    "  0  --once: the file was moved. Otherwise: the window was closed, or SIGTERM or\n"
    "     SIGINT ended the schedule while no transfer ran.\n"
    "  1  --once: the job failed. --headless: the schedule could not start (a field\n"
    "     is missing, the interval is wrong) or stopped on an error.\n"
    "  2  The command line, the password file or the settings file cannot be used,\n"
    "     or --job names no job, or another Cadensend runs that job.\n"
    "  3  SIGTERM or SIGINT ended the run during its job: a transfer was abandoned\n"
    "     (a download keeps the old local file).\n"
    "\nJob fields given on the command line serve this run only: they are not\n"
    "written to the settings file.\n";

// The options QGuiApplication and QApplication take for themselves; those
// that take a value are listed with one.
struct TQtOption {
    // Written without its leading dash, as QCommandLineOption expects.
    const char* Name;
    bool TakesValue;
};

// TakesValue has to be right for each entry: if "platform" were listed without a value, the
// "offscreen" of "-platform offscreen" would count as a positional argument and be refused.
constexpr TQtOption kQtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"session", true},       {"display", true},
    {"geometry", true},      {"style", true},
    {"stylesheet", true},    {"reverse", false},
    {"widgetcount", false},  {"nograb", false},
    {"dograb", false},       {"sync", false},
};

// Registers Qt's options only so that the parser accepts them; their values are not read here.
void AddQtOptions(QCommandLineParser& parser) {
    for (const TQtOption& qt : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.Name));
        // A value name is what makes QCommandLineOption expect a value; without one the option is
        // a plain switch.
        if (qt.TakesValue)
            option.setValueName("value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// "/usr/bin/cadensend" gives "cadensend"; a path without a slash is kept whole, and a null argv0
// gives the fixed name.
std::string ProgramName(const char* argv0) {
    const std::string path = argv0 != nullptr ? argv0 : "cadensend";
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Without an application object Qt cannot name the executable.
std::string HelpText(const QCommandLineParser& parser, const std::string& program) {
    std::string text = parser.helpText().toLocal8Bit().toStdString();
    const std::string placeholder = "<executable_name>";
    const std::size_t at = text.find(placeholder);
    // Text without the placeholder is left as it is, and the exit codes are added in both cases.
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), program);
    return text + kExitStatus;
}

} // namespace

TCommandLine ReadCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    QCommandLineParser parser;
    // Makes "-platform" mean the same as "--platform". By default Qt would read it as a string of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help(QStringList{"h", "help"}, "Shows this help and ends.");
    const QCommandLineOption version(QStringList{"v", "version"}, "Shows the version and ends.");
    const QCommandLineOption listJobs(
        "list-jobs",
        "Lists the jobs kept as files of their own (--job) with their last run and whether their "
        "service (cadensend@NAME) runs, and ends.");
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(listJobs);
    AddRunOptions(parser);
    AddQtOptions(parser);

    QStringList arguments;
    // The program's name stays in as the first entry, since the parser skips that one.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    // parse() only reports failure, whereas process() would print and end the program by itself;
    // the messages and exit codes are chosen below.
    const bool parsed = parser.parse(arguments);

    // Help comes ahead of the checks on arguments and values, so "--help extra" still prints the
    // help. An unknown option makes parsing fail, and then the error is shown even beside --help.
    if (parsed && parser.isSet(help)) {
        out << HelpText(parser, program);
        return {true, 0, {}};
    }
    if (parsed && parser.isSet(version)) {
        out << program << " " << CADENSEND_VERSION << "\n";
        return {true, 0, {}};
    }
    if (parsed && parser.isSet(listJobs)) {
        TCommandLine commandLine;
        commandLine.ListJobs = true;
        return commandLine;
    }
    std::string problem;
    TCommandLine commandLine;
    // The tests go from the general to the particular: a parse error, then the first stray
    // argument, and only then the values, which ReadRunOptions puts into commandLine.Run.
    if (!parsed)
        problem = parser.errorText().toLocal8Bit().toStdString();
    else if (!parser.positionalArguments().isEmpty())
        problem =
            "Unexpected argument '" + parser.positionalArguments().first().toLocal8Bit().toStdString() + "'.";
    else
        ReadRunOptions(parser, commandLine.Run, problem);
    // An empty problem is the one sign of success.
    if (problem.empty())
        return commandLine;
    err << program << ": " << problem << "\n"
        << "Try '" << program << " --help' for more information.\n";
    return {true, kExitUsage, {}};
}
