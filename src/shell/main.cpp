#include <QApplication>

#include "shell/Unit1.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window becomes Form1 as soon as its construction begins, so its
    // creation handler already reaches it through Form1.
    TForm1 form;
    form.show();
    return app.exec();
}
