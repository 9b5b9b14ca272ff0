// The error path: an error escaping a handler ends it and is shown in the
// error box, captioned with the application's title; the window goes on.

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "platform/error.h"
#include "shell/error_box.h"
#include "window_fixture.h"

namespace {

struct FullStopCase {
    const char* message;
    const char* shown;
};

// A full stop is appended when the last character comes after "." in
// character order.
const FullStopCase kFullStopCases[] = {
    {"Division by zero", "Division by zero."},
    {"Cannot open file /tmp/a.bmp", "Cannot open file /tmp/a.bmp."},
    {"Unknown picture file extension (.txt)", "Unknown picture file extension (.txt)"},  // ')' < '.'
    {"Bitmap image is not valid.", "Bitmap image is not valid."},
    {"Stop!", "Stop!"},
    {"Trailing space ", "Trailing space "},
    {"Ends in a comma,", "Ends in a comma,"},  // ',' < '.'
    {"Ends in a hyphen-", "Ends in a hyphen-"},  // '-' < '.'
    {"Ends in a slash/", "Ends in a slash/."},    // '/' > '.'
    {"Radius 7", "Radius 7."},
    {"Ends in a colon:", "Ends in a colon:."},
    {"Café", "Café."},
    {"", ""},
};

TEST(ErrorBoxText, AppendsAFullStopWhenTheLastCharacterSortsAfterIt) {
    for (const auto& c : kFullStopCases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

TEST(ApplicationTitle, IsTheProgramFileNameWithoutExtension) {
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("shell_tests"));
}

using ErrorPathTest = WindowTest;

TEST_F(ErrorPathTest, AnErrorEndsTheHandlerAndIsShownInTheBox) {
    int stepsDone = 0;
    form->Run([&] {
        ++stepsDone;
        throw velmora::DivisionByZero();
        ++stepsDone;  // never runs
    });
    EXPECT_EQ(stepsDone, 1);  // what the handler did before the error stays done
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, QStringLiteral("shell_tests"));
    EXPECT_EQ(errors[0].text, QStringLiteral("Division by zero."));

    // The window goes on: the next handler runs as usual.
    form->Run([&] { ++stepsDone; });
    EXPECT_EQ(stepsDone, 2);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ErrorPathTest, AnythingThrownThatIsNotAnErrorStillReachesTheBox) {
    form->Run([] { throw 42; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].text.isEmpty());
    EXPECT_TRUE(errors[0].text.endsWith('.'));
}

TEST_F(ErrorPathTest, NonAsciiMessagesArriveIntact) {
    form->Run([] { throw velmora::Error("Cannot open file /tmp/œil.bmp"); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QString::fromUtf8("Cannot open file /tmp/œil.bmp."));
}

TEST(StandardErrorBox, HasAStopIconAnOkButtonAndTheCaption) {
    QWidget parent;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString caption, text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        buttons = box->standardButtons();
        caption = box->windowTitle();
        text = box->text();
        box->accept();
    });
    ShowStandardErrorBox(&parent, QStringLiteral("velmora"), QStringLiteral("Division by zero."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_EQ(caption, QStringLiteral("velmora"));
    EXPECT_EQ(text, QStringLiteral("Division by zero."));
}

// A message is shown as it is: a file name with markup in it is not read as
// rich text.
TEST(StandardErrorBox, ShowsItsTextAsPlainText) {
    QWidget parent;
    const QString text = QStringLiteral("Cannot open file /tmp/<b>x</b>.bmp.");
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            format = label->textFormat();
            shown = label->text();
        }
        box->accept();
    });
    ShowStandardErrorBox(&parent, QStringLiteral("velmora"), text);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown, text);
}

}  // namespace
