#pragma once
// The error box: how an error that ends a handler is shown to the user.

#include <QString>
#include <functional>

class QWidget;

// The text the box shows: the message, with a full stop appended when its
// last character comes after "." in character order ("Division by zero"
// gives "Division by zero."; "Done." and "Stop!" stay as they are).
QString ErrorBoxText(const QString& message);

// The application's title: the program file's name without its extension.
// It captions the error box.
QString ApplicationTitle();

// Shows a box: caption, text. The window uses ShowStandardErrorBox; tests put
// a recorder in its place.
using ErrorBox = std::function<void(const QString& caption, const QString& text)>;

// The standard error box: stop icon, OK button, modal over `parent`; the
// text is shown as plain text.
void ShowStandardErrorBox(QWidget* parent, const QString& caption, const QString& text);
