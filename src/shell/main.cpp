#include <QApplication>
#include <cstdio>

#include "shell/Unit1.h"
#include "shell/command_line.h"
#include "velmora/version.h"

namespace {

// Prints what the command line asked for; its exit code.
int Answer(const CommandLine& commandLine) {
    std::fputs(qPrintable(commandLine.output), *commandLine.exitCode == 0 ? stdout : stderr);
    return *commandLine.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    {
        // --help and --version need no display: they are answered before the
        // window system is reached. Anything else, Qt's own options among
        // them, is read again once the application has taken those out.
        QCoreApplication early(argc, argv);
        QCoreApplication::setApplicationVersion(QString::fromLatin1(velmora::kVersion));
        const CommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
        if (commandLine.exitCode == 0) return Answer(commandLine);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(velmora::kVersion));
    const CommandLine commandLine = ParseCommandLine(QApplication::arguments());
    if (commandLine.exitCode) return Answer(commandLine);
    // The window becomes Form1 as soon as its construction begins, so its
    // creation handler already reaches it through Form1.
    TForm1 form;
    form.show();
    OpenAfterStart(form, commandLine.file);
    return app.exec();
}
