#include "shell/error_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

QString ApplicationTitle() {
    // The application name defaults to the program file's name; drop the
    // extension, from its last dot on, when it has one.
    return QFileInfo(QCoreApplication::applicationName()).completeBaseName();
}

void ShowStandardErrorBox(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // a file name is shown as it is, markup and all
    box.exec();
}
