// The ways to open a picture besides the dialog: a file dropped on the window
// and the file named on the command line. Each does what choosing the file in
// the dialog does. And what every way refuses: a picture too large for the
// machine's memory.

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <string>

#include "support/picture_fixtures.h"
#include "picture_files/picture_file.h"
#include "platform/bitmap_file.h"
#include "shell/command_line.h"
#include "velmora/version.h"
#include "window_fixture.h"

namespace {

using velmora::Picture;

// One flat colour makes two pictures equal exactly when their sizes and colours agree, so a test
// can rebuild the expected picture instead of keeping the one it wrote.
Picture Coloured(int width, int height) {
    Picture p(width, height);
    p.fill(velmora::RGB(30, 120, 200));
    return p;
}

// Each test gets a new window from WindowTest and its own temporary folder. The good file is 60 x
// 40, a size the 154-wide sample does not have, so its width alone tells which picture is in the
// slot.
class OpenWaysTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        good = dir.filePath(QStringLiteral("eye.bmp"));
        velmora::WriteBitmapFile(good.toStdString(), Coloured(60, 40));
        bad = dir.filePath(QStringLiteral("broken.bmp"));
        // The bytes begin with the bitmap signature but stop long before a full header, so the
        // file is recognised as a bitmap and then fails to load.
        velmora::fixtures::writeFile(bad.toStdString(), velmora::fixtures::Bytes{'B', 'M', 0, 0});
    }
    // Drags `urls` over the window; true when the window takes them.
    bool dragEnter(const QList<QUrl>& urls) {
        // The drag events keep only a pointer to the data, so it lives in the fixture rather than
        // in a local variable.
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        return enter.isAccepted();
    }
    // Drags `urls` over the window and lets go (Qt gives the drop only to the
    // widget that took the drag).
    void drop(const QList<QUrl>& urls) {
        // The result is ignored on purpose: after a refused drag the drop is still sent, and the
        // test can then see that nothing opened.
        dragEnter(urls);
        mime.setUrls(urls);
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &event);
        QCoreApplication::processEvents();  // the file opens once the drop is over
    }
    void typicalRun() {
        // The order matters: Button4 refines the estimate made by Button3 on the picture smoothed
        // by Button5, and reports "Division by zero." if either is absent. Afterwards the log,
        // caption and markers all hold something that a fresh start has to clear.
        for (QPushButton* b : {form->Button2, form->Button3, form->Button5, form->Button4}) b->click();
        ASSERT_TRUE(errors.empty());
    }
    // Opened as the dialog opens it: the picture in, a fresh start, the
    // markers hidden, laid out for its size.
    void expectOpened(const Picture& picture) {
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(form->Image1->picture(), picture);
        // Image2 must hold a new picture of the opened size, whereas Image5 must hold none at all.
        EXPECT_EQ(form->Image2->picture(), Picture(picture.width(), picture.height()));
        EXPECT_TRUE(form->Image5->picture().empty());
        EXPECT_EQ(CentreX, 0);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));
        EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
        // The markers are hidden by position, not by visibility. At x = -100 even a circle 60
        // wide, for radius 30, ends at -40, left of the window.
        EXPECT_EQ(form->Shape1->x(), -100);
        EXPECT_EQ(form->Shape2->x(), -100);
        EXPECT_EQ(form->GroupBox3->y(), form->GroupBox1->y() + form->GroupBox1->height() + 10);
        EXPECT_EQ(form->Image3->size(), QSize(picture.width(), picture.height()));
    }

    // The folder and the files in it are deleted when the fixture is destroyed.
    QTemporaryDir dir;
    QString good, bad;
    QMimeData mime;
};

TEST_F(OpenWaysTest, ADroppedFileOpensAsIfChosenInTheDialog) {
    typicalRun();
    drop({QUrl::fromLocalFile(good)});
    expectOpened(Coloured(60, 40));
    EXPECT_EQ(dialogRuns, 0);
}

TEST_F(OpenWaysTest, ADroppedFileThatFailsShowsItsMessageAndKeepsThePicture) {
    typicalRun();
    const Picture original = form->Image1->picture();
    // After the typical run the caption is the radius found, so an unchanged caption shows that
    // the failed file did not trigger the reset to "Velmora".
    const QString caption = form->windowTitle();
    drop({QUrl::fromLocalFile(bad)});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("Bitmap image is not valid."));
    EXPECT_EQ(form->Image1->picture(), original);
    EXPECT_EQ(form->windowTitle(), caption);
}

TEST_F(OpenWaysTest, OnlyOneLocalFileIsTakenFromADrag) {
    EXPECT_FALSE(dragEnter({QUrl::fromLocalFile(good), QUrl::fromLocalFile(bad)}));
    // The name ends in .bmp, so the refusal comes from the address not being a local file.
    EXPECT_FALSE(dragEnter({QUrl(QStringLiteral("https://example.org/eye.bmp"))}));
    EXPECT_FALSE(dragEnter({}));
    const Picture original = form->Image1->picture();
    drop({QUrl::fromLocalFile(good), QUrl::fromLocalFile(bad)});
    EXPECT_EQ(form->Image1->picture(), original);
    EXPECT_TRUE(errors.empty());
}

// ---------------------------------------------------------------------------
// The command line

struct CommandLineCase {
    const char* name;
    QStringList arguments;  // after the program's name
    QString file;
    // No value means the program goes on to start its window; otherwise it ends with this status.
    std::optional<int> exitCode;
    const char* outputHas;
};

TEST(ParseCommandLine, ReadsOneFileHelpVersionAndUsageErrors) {
    // After "--" a name beginning with a dash counts as a file. The version text is expected to
    // name the running test program, not the "velmora" passed as first argument. With two files,
    // neither is kept.
    const CommandLineCase cases[] = {
        {"Nothing", {}, {}, std::nullopt, ""},
        {"AFile", {"photo.jpg"}, "photo.jpg", std::nullopt, ""},
        {"AFileNamedLikeAnOption", {"--", "-eye.bmp"}, "-eye.bmp", std::nullopt, ""},
        {"Help", {"--help"}, {}, 0, "[FILE]"},
        {"Version", {"--version"}, {}, 0, "shell_tests"},
        {"TwoFiles", {"a.bmp", "b.bmp"}, {}, 2, "Only one FILE"},
        {"UnknownOption", {"--zoom"}, {}, 2, "zoom"},
    };
    for (const CommandLineCase& c : cases) {
        const CommandLine parsed = ParseCommandLine(QStringList{QStringLiteral("velmora")} + c.arguments);
        EXPECT_EQ(parsed.file, c.file) << c.name;
        EXPECT_EQ(parsed.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(parsed.output.contains(QString::fromUtf8(c.outputHas))) << c.name << ": " << parsed.output.toStdString();
    }
}

TEST_F(OpenWaysTest, TheFileOnTheCommandLineOpensOnceTheWindowIsShown) {
    form->show();
    OpenAfterStart(*form, good);
    EXPECT_EQ(form->Image1->picture().width(), 154);  // not yet: the event loop opens it
    // Waiting runs the event loop, which the delayed opening needs; the width turns from 154 to 60
    // when the file is in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Image1->picture().width() == 60; }));
    expectOpened(Coloured(60, 40));
}

TEST_F(OpenWaysTest, AFileOnTheCommandLineThatFailsShowsItsMessageOverTheSample) {
    form->show();
    // No such file is created, yet the expected message is about the extension, so the extension
    // is judged before the file is read.
    OpenAfterStart(*form, dir.filePath(QStringLiteral("photo.gif")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0].text, QStringLiteral("Unknown picture file extension (.gif)"));
    EXPECT_EQ(form->Image1->picture().width(), 154);
}

// The program itself: --help and --version print and end without a window
// (and without a display), a usage error ends with status 2.
TEST(VelmoraProgram, AnswersHelpVersionAndUsageErrors) {
    const auto run = [](const QStringList& arguments) {
        QProcess velmora;
        QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
        // The single-argument runs are --help and --version, which must work with no display. The
        // platform setting goes too, since one such as "offscreen" would hide an attempt to open a
        // window.
        if (arguments.size() == 1) {
            headless.remove(QStringLiteral("QT_QPA_PLATFORM"));
            headless.remove(QStringLiteral("DISPLAY"));
            headless.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        velmora.setProcessEnvironment(headless);
        velmora.start(QStringLiteral(VELMORA_BINARY_DIR "/velmora"), arguments);
        // An ASSERT cannot stand here because the lambda returns a value.
        EXPECT_TRUE(velmora.waitForFinished(10000));
        return std::pair{velmora.exitCode(), QString::fromUtf8(velmora.readAllStandardOutput())};
    };
    const auto [helpCode, help] = run({QStringLiteral("--help")});
    EXPECT_EQ(helpCode, 0);
    EXPECT_TRUE(help.contains(QStringLiteral("[FILE]"))) << help.toStdString();
    const auto [versionCode, version] = run({QStringLiteral("--version")});
    EXPECT_EQ(versionCode, 0);
    EXPECT_EQ(version, QStringLiteral("velmora %1\n").arg(QLatin1String(velmora::kVersion)));
    EXPECT_EQ(run({QStringLiteral("a.bmp"), QStringLiteral("b.bmp")}).first, 2);
}

// ---------------------------------------------------------------------------
// Memory

struct MemoryCase {
    const char* name;
    std::optional<std::uint64_t> available;  // none: not known
    bool opens;
};

TEST_F(OpenWaysTest, APictureWhoseSixSlotsWouldNotFitIntoMemoryIsRefused) {
    typicalRun();
    // Six copies of 300 x 200 at 3 bytes: 1080000 bytes; the window holds the
    // sample's six slots now, which opening gives back.
    const QString large = dir.filePath(QStringLiteral("large.bmp"));
    velmora::WriteBitmapFile(large.toStdString(), Coloured(300, 200));
    // Counted after a typical run, when the stages have filled their slots. If they held 200000
    // bytes, 880000 available would be just enough and 879999 one short.
    std::uint64_t held = 0;
    for (const ImageSlot* s : {form->Image1, form->Image2, form->Image3, form->Image4, form->Image5, form->Image6})
        held += s->picture().bytes().size();
    const MemoryCase cases[] = {
        {"FarTooLittle", 1000, false},
        {"OneByteShort", 1080000 - held - 1, false},
        {"JustEnough", 1080000 - held, true},
        {"NotKnown", std::nullopt, true},
    };
    // The subtractions above are unsigned and would wrap to huge amounts if the slots held more
    // than the large picture needs; this stops the test before such a case runs.
    ASSERT_GT(1080000u, held);
    for (const MemoryCase& c : cases) {
        // Every case needs a new window after the same run, so that its slots hold the amount
        // counted in `held` and no earlier message remains.
        makeWindow();
        typicalRun();
        form->setAvailableMemory([&] { return c.available; });
        const Picture original = form->Image1->picture();
        const QString caption = form->windowTitle();
        clickOriginal(large);
        if (c.opens) {
            EXPECT_TRUE(errors.empty()) << c.name;
            EXPECT_EQ(form->Image1->picture().width(), 300) << c.name;
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_EQ(errors[0].text, QStringLiteral("Not enough memory to open a 300 x 200 picture.")) << c.name;
            EXPECT_EQ(form->Image1->picture(), original) << c.name;
            EXPECT_EQ(form->windowTitle(), caption) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// A metafile with empty bounds

TEST_F(OpenWaysTest, AnEmptyMetafileLeavesTheOriginalsSlotAtItsSize) {
    velmora::fixtures::WmfLayout wmf;  // a window extent of 0 x 0
    wmf.windowExtent = true;
    wmf.extentX = wmf.extentY = 0;
    const QString path = dir.filePath(QStringLiteral("empty.wmf"));
    velmora::fixtures::writeFile(path.toStdString(), velmora::fixtures::wmfFile(wmf));
    // Makes sure the file loads as an empty picture rather than failing, so the checks below
    // concern the window alone.
    ASSERT_TRUE(velmora::LoadPictureFile(path.toStdString()).empty());

    const int windowWidth = form->Width(), windowHeight = form->Height();
    clickOriginal(path);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(form->Image1->picture().empty());
    EXPECT_EQ(form->Image1->size(), QSize(154, 74));
    EXPECT_EQ(form->Image2->size(), QSize(154, 74));
    EXPECT_EQ(form->Width(), windowWidth);
    EXPECT_EQ(form->Height(), windowHeight);
    // The stages run on it without harm.
    for (QPushButton* b : {form->Button2, form->Button3, form->Button5, form->Button1}) b->click();
    // Rendering the window into a pixmap runs the slots' painting with the empty original, without
    // showing the window. Button4 is not among the stages pressed, as it would report a division
    // by zero.
    form->grab();
}

}  // namespace
