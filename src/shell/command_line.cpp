/*
 * Turns the argument list into either a file to open or a text with an exit code, and queues the
 * opening of that file so that it runs from the window's event loop.
 */
#include "shell/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include "shell/Unit1.h"

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Finds the pupil of an eye in a photograph or a video."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The picture, video, folder of pictures or numbered pattern (eye_%05d.png) to open after start-up."),
                                 QStringLiteral("[FILE]"));

    CommandLine out;
    const auto usageError = [&](const QString& message) {
        out.exitCode = 2;
        out.output = message + QStringLiteral("\n\n") + parser.helpText();
        return out;
    };
    // parse() only reports a bad option, whereas process() would print and end the program itself;
    // here the caller gets the code and text.
    if (!parser.parse(arguments)) return usageError(parser.errorText());
    // Help and version are tested before the file count, so --help with two files still gives the
    // help and code 0.
    if (parser.isSet(help)) {
        out.exitCode = 0;
        out.output = parser.helpText();
        return out;
    }
    if (parser.isSet(version)) {
        out.exitCode = 0;
        out.output = QCoreApplication::applicationName() + QLatin1Char(' ') +
                     QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return out;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) return usageError(QStringLiteral("Only one FILE can be opened."));
    if (!files.isEmpty()) out.file = files.front();
    return out;
}

void OpenAfterStart(TForm1& form, const QString& file) {
    if (file.isEmpty()) return;
    // The lambda copies `file`, since the caller's string may be gone when the timer fires. With
    // the form as context, the call is dropped if the form is destroyed first.
    QTimer::singleShot(0, &form, [&form, file] { form.Run([&] { form.openPicture(file); }); });
}
