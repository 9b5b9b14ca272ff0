#pragma once
// The window's command line: `velmora [FILE]`, with --help and --version.

#include <QString>
#include <QStringList>
#include <optional>

class TForm1;

struct CommandLine {
    QString file;                 // the picture or video to open after start-up; empty: none
    std::optional<int> exitCode;  // set: print `output` and end with this code, no window
    QString output;               // the help, the version, or the error and the usage
};

// Reads the arguments as QCoreApplication::arguments() gives them (the
// program's name first, Qt's own options already taken out).
CommandLine ParseCommandLine(const QStringList& arguments);

// Opens `file` in the window once the event loop runs, that is after the
// window is shown, exactly as choosing it in the open dialog does. Nothing
// for an empty name.
void OpenAfterStart(TForm1& form, const QString& file);
