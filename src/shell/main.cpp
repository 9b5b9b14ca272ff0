#include <QApplication>
#include <cstdio>

#include "shell/Unit1.h"
#include "shell/command_line.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    const CommandLine commandLine = ParseCommandLine(QApplication::arguments());
    if (commandLine.exitCode) {
        std::fputs(qPrintable(commandLine.output), *commandLine.exitCode == 0 ? stdout : stderr);
        return *commandLine.exitCode;
    }
    // The window becomes Form1 as soon as its construction begins, so its
    // creation handler already reaches it through Form1.
    TForm1 form;
    form.show();
    OpenAfterStart(form, commandLine.file);
    return app.exec();
}
