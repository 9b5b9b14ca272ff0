// Opening a picture: a click on the original picture, the open dialog, the
// loader, then a fresh start, the markers hidden and the panels laid out
// again. A file that cannot be read whole changes nothing but the error box.
// And the dialog itself: its filter list, what it remembers, its filter, its
// preview, and that it leaves no popup behind.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <map>
#include <string>

#include "support/picture_fixtures.h"
#include "support/photo_fixtures.h"
#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "picture_files/picture_file.h"
#include "shell/picture_dialog.h"
#include "window_fixture.h"

namespace {

namespace fixtures = velmora::fixtures;
using velmora::Picture;

// Plays the user's part in opening a picture and then compares the whole window with what it
// should show. Test files are written into a temporary folder that lasts as long as the test,
// their path goes to clickOriginal, which stands in for the choice in the dialog, and a snapshot
// taken before the click is held against one taken after it. Tests about clearing or keeping
// results press the stage buttons first, because on an untouched window both outcomes would look
// alike. The failure cases reuse these helpers with a table of bad files, and the dialog tests put
// in a runner of their own to see and steer the file dialog itself.
class OpenPictureTest : public WindowTest {
protected:
    // The base goes first, as the window belongs to it. A failed ASSERT here makes GoogleTest skip
    // the test body, so no test runs without its folder.
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    // Returns the full path, so that the call can stand directly inside clickOriginal. The
    // extension in the name matters as much as the bytes, since the loader goes by it.
    QString write(const QString& name, std::span<const std::uint8_t> bytes) {
        const QString path = dir.filePath(name);
        fixtures::writeFile(path.toStdString(), bytes);
        return path;
    }
    // 24 bits a pixel hold every colour exactly, so a test can expect the opened picture to equal
    // the one it passed in.
    QString writeBitmap(const QString& name, const Picture& picture) {
        return write(name, velmora::EncodeBitmap24(picture));
    }
    // Takes the length from the view and not from a closing zero, so content with zero bytes
    // inside reaches the file whole.
    QString writeText(const QString& name, std::string_view text) {
        return write(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Everything the window shows that opening a picture could change.
    struct Snapshot {
        Picture image1;
        // Left, top, width and height under each control's object name; tests change entry 0 to
        // expect a marker at another Left.
        std::map<QString, std::vector<int>> geometry;
        QSize window;
        std::int32_t centreX, centreY;
        QString caption, log;
        Picture image2, image3, image4, image5, image6;
        // Compares member by member, so a field added above is compared too, provided snapshot()
        // fills it.
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    Snapshot snapshot() const {
        // The values follow the order in which Snapshot declares its members; a member put in
        // between shifts the rest. The empty braces hold the place of geometry, which the loop
        // below fills.
        Snapshot s{form->Image1->picture(), {}, QSize(form->Width(), form->Height()), CentreX, CentreY,
                   form->windowTitle(), form->Memo1->toPlainText(), form->Image2->picture(),
                   form->Image3->picture(), form->Image4->picture(), form->Image5->picture(),
                   form->Image6->picture()};
        // The controls are keyed by name, so their order here is free, but each needs an object
        // name of its own or one entry would overwrite another.
        for (QWidget* w : std::initializer_list<QWidget*>{form->Memo1, form->GroupBox1, form->GroupBox2,
                           form->Image1, form->Shape1, form->Button2,
                           form->Button3, form->Image2, form->Image3,
                           form->Image4, form->Image6, form->GroupBox3,
                           form->Button5, form->Button4, form->Image5,
                           form->Button1, form->Shape2})
            s.geometry[w->objectName()] = Geometry(w);
        return s;
    }
    // The typical run, so that every slot, marker and result holds something.
    void typicalRun() {
        // Button4 has to come after the others: pressed with nothing derived before it, it ends in
        // the "Division by zero." box.
        for (QPushButton* b : {form->Button2, form->Button3, form->Button5, form->Button4}) b->click();
        // A failed ASSERT leaves only this helper, and the calling test goes on after it.
        ASSERT_TRUE(errors.empty());
    }

    QTemporaryDir dir;
};

TEST_F(OpenPictureTest, CancellingChangesNothing) {
    typicalRun();
    const Snapshot before = snapshot();
    clickOriginal(std::nullopt);
    // Proves that the click did reach the dialog; without this, a click that did nothing would
    // pass the comparison below as well.
    EXPECT_EQ(dialogRuns, 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(OpenPictureTest, OnlyALeftClickOpensTheDialog) {
    QTest::mouseClick(form->Image1, Qt::RightButton, {}, QPoint(2, 2));
    QTest::mouseClick(form->Image1, Qt::MiddleButton, {}, QPoint(2, 2));
    EXPECT_EQ(dialogRuns, 0);
    // The left click shows that the counter does move, so the 0 above means that the other two
    // buttons were ignored.
    clickOriginal(std::nullopt);
    EXPECT_EQ(dialogRuns, 1);
}

TEST_F(OpenPictureTest, AChosenBitmapReplacesTheOriginalHidesTheMarkersAndLaysOutTheWindow) {
    typicalRun();
    // Larger than the sample both ways, so that every slot has to grow and the panels and the
    // window with them.
    Picture picture(320, 240);
    // Red follows x, green y and blue their sum, so swapped axes or channels would show. Pixel
    // (300, 200), for one, is 44, 200, 244.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) picture.setPixel(x, y, velmora::RGB(x % 256, y, (x + y) % 256));
    // Only its image5 is used, further down, to show that the run had filled that slot and that
    // its being empty afterwards comes from the opening.
    const Snapshot before = snapshot();
    // Read after the run and before the click: hiding a marker changes its Left alone, so these
    // values must come back unchanged.
    const int shape1Top = form->Shape1->y(), shape2Top = form->Shape2->y();
    const QSize shape2Size = form->Shape2->size();

    clickOriginal(writeBitmap(QStringLiteral("eye.bmp"), picture));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->Image1->picture(), picture);
    EXPECT_EQ(Geometry(form->Image1), (std::vector<int>{16, 24, 320, 240}));
    EXPECT_EQ(form->Shape1->pos(), QPoint(-100, shape1Top));  // hidden, Top kept
    EXPECT_EQ(form->Shape2->pos(), QPoint(-100, shape2Top));
    EXPECT_EQ(form->Shape2->size(), shape2Size);
    // Laid out for 320 x 240.
    EXPECT_EQ(Geometry(form->Image2), (std::vector<int>{16, 56, 320, 240}));
    // The grid leaves 10 pixels between slots: Left is 16 + 320 + 10 = 346, and the lower row
    // starts at 56 + 240 + 10 = 306.
    EXPECT_EQ(Geometry(form->Image3), (std::vector<int>{346, 56, 320, 240}));
    EXPECT_EQ(Geometry(form->Image4), (std::vector<int>{16, 306, 320, 240}));
    EXPECT_EQ(Geometry(form->Image6), (std::vector<int>{346, 306, 320, 240}));
    EXPECT_EQ(Geometry(form->Image5), (std::vector<int>{160, 23, 320, 240}));
    // The panel ends 15 pixels past its last slot: 346 + 320 + 15 = 681 wide and 306 + 240 + 15 =
    // 561 high. GroupBox3 then starts at 8 + 561 + 10 = 579.
    EXPECT_EQ(Geometry(form->GroupBox1), (std::vector<int>{200, 8, 681, 561}));
    EXPECT_EQ(Geometry(form->GroupBox3), (std::vector<int>{8, 579, 495, 278}));
    EXPECT_EQ(Geometry(form->GroupBox2), (std::vector<int>{8, 8, 185, 113}));
    // The window adds 15 to the right of GroupBox1, 200 + 681 + 15 = 896, and 55 below GroupBox3,
    // 579 + 278 + 55 = 912.
    EXPECT_EQ(form->Width(), 896);
    EXPECT_EQ(form->Height(), 912);
    EXPECT_EQ(form->Image2->picture().width(), 320);
    EXPECT_EQ(form->Image2->picture().height(), 240);

    // A fresh start: what the earlier stages derived from the picture before
    // is cleared as at start (the fresh-start table in fresh_start_test.cpp
    // checks what the buttons then do).
    ASSERT_FALSE(before.image5.empty());
    EXPECT_EQ(CentreX, 0);
    EXPECT_EQ(CentreY, 0);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_EQ(form->Image2->picture(), Picture(320, 240));  // white, as the layout sizes it at start
    // Image2 is not in this list because it gets a white picture of the new size, while these four
    // are left with none.
    for (ImageSlot* slot : {form->Image3, form->Image4, form->Image5, form->Image6})
        EXPECT_TRUE(slot->picture().empty()) << slot->objectName().toStdString();
}

// Each failure of the loader, through the window: the message in the box,
// and the picture, the markers and the layout as they were.
struct FailureCase {
    // Becomes part of the test's name, so it may hold only letters and digits, and no two cases
    // may share one.
    const char* label;
    const char* fileName;
    std::string_view content;  // a null view: no file at all
    const char* shown;         // "{path}" stands for the file's full name
};

// GoogleTest would otherwise print the bytes of the struct, pointers included.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

// The parameter interface is added beside the fixture, and not through TestWithParam, because the
// fixture already brings in the GoogleTest base class.
class OpenFailureTest : public OpenPictureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailureTest, ShowsTheLoadersMessageAndChangesNothing) {
    typicalRun();
    // Puts the marker at a place of its own, so that a failed opening that hid it or moved it
    // would show in the snapshot.
    form->Shape2->move(30, 30);
    const Snapshot before = snapshot();
    const FailureCase& c = GetParam();
    QString path = dir.filePath(QString::fromUtf8(c.fileName));
    // Tests the pointer and not the length: an empty literal would still create a file, of no
    // bytes, while a null view leaves the path without one.
    if (c.content.data()) path = writeText(QString::fromUtf8(c.fileName), c.content);
    clickOriginal(path);
    ASSERT_EQ(errors.size(), 1u);
    // Texts without the placeholder pass through replace unchanged, so all cases can share this
    // line.
    EXPECT_EQ(errors[0].text, QString::fromUtf8(c.shown).replace(QStringLiteral("{path}"), path));
    EXPECT_TRUE(snapshot() == before);
    // The dialog still remembers the name that was chosen.
    EXPECT_EQ(form->OpenPictureDialog1->FileName(), path);
}

using namespace std::string_view_literals;

// The sv suffix keeps zero bytes in a literal. Without it the length would be counted up to the
// first zero, and the content of broken.ico, which begins with one, would be empty. In the last
// case the width is stored low byte first: a0 86 01 00 is 0x000186A0, or 100000.
INSTANTIATE_TEST_SUITE_P(
    Messages, OpenFailureTest,
    ::testing::Values(
        FailureCase{"UnknownExtension", "eye.gif", "GIF89a", "Unknown picture file extension (.gif)"},
        FailureCase{"NoExtension", "eye", "BM", "Unknown picture file extension (.)"},
        FailureCase{"MissingFile", "missing.bmp", {}, "Cannot open file {path}."},
        FailureCase{"NotABitmap", "text.bmp", "This is not a bitmap at all, only text.",
                    "Bitmap image is not valid."},
        FailureCase{"NotAnIcon", "broken.ico", "\0\0\1\0\1\0garbage"sv, "Icon image is not valid."},
        FailureCase{"NotAnEnhancedMetafile", "text.emf", "Not an enhanced metafile.", "Metafile is not valid."},
        FailureCase{"NotAMetafile", "text.wmf", "Not a metafile.", "Metafile is not valid."},
        FailureCase{"NotAPng", "text.png", "\x89PNG\r\n", "PNG image is not valid."},
        FailureCase{"NotAJpeg", "text.JPG", "\xFF\xD8 not a JPEG", "JPEG image is not valid."},
        FailureCase{"NotATiff", "text.tiff", "MM\0*", "TIFF image is not valid."},
        FailureCase{"NotAWebP", "text.webp", "RIFF", "WebP image is not valid."},
        // A bitmap header claiming 100000 x 3 pixels: refused before the
        // pixels are allocated.
        FailureCase{"HugeClaim", "huge.bmp",
                    "BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\xa0\x86\x01\0\x03\0\0\0\x01\0\x18\0"
                    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv,
                    "Bitmap image is too large (100000 x 3)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OpenPictureTest, ACapitalExtensionOpensAsABitmap) {
    const Picture picture = fixtures::expectedPicture(4);
    clickOriginal(writeBitmap(QStringLiteral("EYE.BMP"), picture));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->Image1->picture(), picture);
}

TEST_F(OpenPictureTest, ABitmapOfAnotherDepthOpensAsTwentyFourBitsAndTheStagesRunOnIt) {
    fixtures::BitmapLayout layout;
    // The file holds palette indexes, so the picture matches the expected colours only if each
    // index was looked up on loading.
    layout.bits = 8;  // with a palette
    clickOriginal(write(QStringLiteral("palette.bmp"), fixtures::bitmapFile(layout)));
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(form->Image1->picture(), fixtures::expectedPicture(4));
    EXPECT_EQ(form->Image1->picture().pixelFormat(), velmora::PixelFormat::Bit24);

    // One written by Qt at 1 bit a pixel, too.
    QImage mono(9, 4, QImage::Format_Mono);
    // A new QImage starts with undefined pixels, so they are all set before the one that matters.
    // Nine pixels a row also need a second byte at 1 bit each.
    mono.fill(0);
    mono.setPixel(2, 1, 1);
    ASSERT_TRUE(mono.save(dir.filePath(QStringLiteral("mono.bmp")), "BMP"));
    clickOriginal(dir.filePath(QStringLiteral("mono.bmp")));
    ASSERT_TRUE(errors.empty());
    ASSERT_EQ(form->Image1->picture().width(), 9);
    EXPECT_EQ(form->Image1->picture().pixel(2, 1), velmora::RGB(255, 255, 255));
    EXPECT_EQ(form->Image1->picture().pixel(3, 1), velmora::RGB(0, 0, 0));

    form->Button2->click();
    form->Button5->click();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->Image2->picture().width(), 9);
    // Image5 is empty after an opening, so a width of 9 can come only from the press of Button5.
    EXPECT_EQ(form->Image5->picture().width(), 9);
}

TEST_F(OpenPictureTest, IconsAndBothMetafileKindsOpenAndAreLaidOut) {
    fixtures::WmfLayout wmf;
    // A placeable metafile begins with an extra header that gives its bounds and its units per
    // inch, from which a size in pixels can be worked out.
    wmf.placeable = true;
    const std::pair<QString, fixtures::Bytes> files[] = {
        {QStringLiteral("eye.ico"),
         fixtures::iconFile({{5, 3, [](int x, int) { return x == 0 ? 0xFF0000FFu : 0xFF00FF00u; }}})},
        {QStringLiteral("eye.emf"), fixtures::emfFile({0, 0, 5, 3}, {0, 0, 6, 4})},
        {QStringLiteral("eye.wmf"), fixtures::wmfFile(wmf)},
    };
    for (const auto& [name, bytes] : files) {
        // Brought back into view in every round; otherwise the -100 checked below could be left
        // over from the file before.
        form->Shape1->move(40, 40);
        const QString path = write(name, bytes);
        clickOriginal(path);
        EXPECT_TRUE(errors.empty()) << name.toStdString();
        // The expected picture comes from the loader itself. This checks that the window shows
        // what the loader returns, not that the decoding is right.
        const Picture expected = velmora::LoadPictureFile(path.toStdString());
        EXPECT_EQ(form->Image1->picture(), expected) << name.toStdString();
        EXPECT_EQ(form->Image1->size(), QSize(expected.width(), expected.height())) << name.toStdString();
        EXPECT_EQ(form->Image2->size(), form->Image1->size()) << name.toStdString();
        EXPECT_EQ(form->Shape1->x(), -100) << name.toStdString();
        // The stages take it as a picture like any other.
        form->Button2->click();
        EXPECT_EQ(form->Image2->picture().width(), expected.width()) << name.toStdString();
    }
    // The check inside the loop comes before Button2 is pressed, so an error from the last press
    // would be seen only here.
    EXPECT_TRUE(errors.empty());
}

// Photographs open in the window through the same loader as in the batch
// tool: the picture is the loader's (a JPEG turned by its orientation), laid
// out for its size, and the stages run on it.
TEST_F(OpenPictureTest, PhotographsOpenThroughTheLoader) {
    // The factors keep each channel within a byte at the far corner: 6 * 39 = 234 and 10 * 23 =
    // 230.
    QImage image(40, 24, QImage::Format_RGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) image.setPixel(x, y, qRgb(6 * x, 10 * y, 90));
    for (const auto& [name, format] : {std::pair{"eye.png", "png"}, std::pair{"eye.JPG", "jpeg"},
                                       std::pair{"eye.jpeg", "jpeg"}, std::pair{"eye.tif", "tiff"},
                                       std::pair{"eye.tiff", "tiff"}, std::pair{"eye.webp", "webp"}}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // Qt writes TIFF and WebP through image format plugins, and save returns false where one
        // is not installed. The 95 is the quality; JPEG still loses detail, so the result is
        // compared with the loader's reading and not with image.
        ASSERT_TRUE(image.save(path, format, 95)) << name;
        clickOriginal(path);
        EXPECT_TRUE(errors.empty()) << name;
        // Asks for the batch tool's kinds, so equality shows that the window and the batch tool
        // get the same pixels from one file.
        const Picture expected = velmora::LoadPictureFile(path.toStdString(), velmora::PictureKinds::Batch);
        EXPECT_EQ(form->Image1->picture(), expected) << name;
        EXPECT_EQ(form->Image1->size(), QSize(40, 24)) << name;
        form->Button2->click();
        EXPECT_EQ(form->Image2->picture().width(), 40) << name;
    }
    // A JPEG whose EXIF says it is turned a quarter: 24 x 40 in the window.
    fixtures::ExifLayout exif;
    // Orientation 6 means that the stored picture has to be turned 90 degrees clockwise for
    // viewing, which swaps its width and height.
    exif.orientation = 6;
    // Only the EXIF segment is added to the encoded JPEG; its pixels are still stored as 40 x 24,
    // so the swapped size below must come from the orientation.
    const QString turned = write(QStringLiteral("turned.jpg"),
                                 fixtures::withSegments(fixtures::encodeImage(image, "jpeg", 95), {fixtures::exifSegment(exif)}));
    clickOriginal(turned);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->Image1->size(), QSize(24, 40));
}

TEST_F(OpenPictureTest, AFolderNamedLikeAPictureIsRefusedAndChangesNothing) {
    typicalRun();
    const Snapshot before = snapshot();
    // The name ends in a known picture extension, so the message must be about the folder and not
    // about an unknown kind.
    const QString folder = dir.filePath(QStringLiteral("folder.jpg"));
    ASSERT_TRUE(QDir().mkdir(folder));
    clickOriginal(folder);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("Not a regular file: %1.").arg(folder));
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(OpenPictureTest, OpeningTheSameFileAgainStartsFreshAndKeepsTheLayout) {
    Picture picture(60, 45);
    picture.fill(velmora::RGB(20, 90, 160));
    const QString path = writeBitmap(QStringLiteral("eye.bmp"), picture);
    clickOriginal(path);
    // Taken straight after the first opening, before any button is pressed: the state to which the
    // second opening has to return.
    Snapshot expected = snapshot();
    for (QPushButton* b : {form->Button2, form->Button3, form->Button5}) b->click();
    form->Shape2->move(12, 14);
    // The markers are hidden where they are; their Top and size stay.
    expected.geometry[QStringLiteral("Shape1")] = Geometry(form->Shape1);
    // Read again after the presses and the move, because Top and size outlive an opening. Shape2
    // now stands at (12, 14) and is expected at (-100, 14).
    expected.geometry[QStringLiteral("Shape2")] = Geometry(form->Shape2);
    expected.geometry[QStringLiteral("Shape1")][0] = -100;
    expected.geometry[QStringLiteral("Shape2")][0] = -100;

    clickOriginal(path);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(snapshot() == expected);
}

TEST_F(OpenPictureTest, ADraggedPanelKeepsItsPlaceWhenAPictureIsOpened) {
    form->GroupBox1->move(50, 8);  // where the user dragged it
    form->GroupBox3->move(30, 400);
    clickOriginal(writeBitmap(QStringLiteral("small.bmp"), Picture(10, 10)));
    EXPECT_EQ(form->GroupBox1->pos(), QPoint(50, 8));
    // For a 10 x 10 picture the buttons set the width of GroupBox1, 194, so the window is 50 + 194
    // + 15 = 259 wide.
    EXPECT_EQ(form->Width(), 50 + 194 + 15);
    // GroupBox3 goes back under GroupBox1 and keeps its Left.
    EXPECT_EQ(form->GroupBox3->pos(), QPoint(30, 8 + 101 + 10));
    // The Top of 400 given by the drag is dropped: GroupBox3 starts at 8 + 101 + 10 = 119, and the
    // height is 119 + 96 + 55 = 270.
    EXPECT_EQ(form->Height(), 8 + 101 + 10 + 96 + 55);
}

// ---------------------------------------------------------------------------
// The dialog

class PictureDialogTest : public OpenPictureTest {
protected:
    PictureOpenDialog& dialog() { return *form->OpenPictureDialog1; }
    // What the dialog shows when it opens.
    struct Opened {
        QStringList filters;
        QString filter;
        QStringList files;
    };
    // Runs the dialog once through a click on the original picture. With a path in choose the run
    // is accepted with that file, without one it is cancelled; user can act on the dialog before
    // that.
    Opened runAndLook(std::optional<QString> choose, std::function<void(QFileDialog&)> user = {}) {
        Opened seen;
        // The lambda refers to locals of this call, so a later click needs a runner of its own.
        dialog().setRunner([&](QFileDialog& d) {
            // Recorded before user acts, so it shows what the earlier runs left behind and not
            // what this one changes.
            seen = {d.nameFilters(), d.selectedNameFilter(), d.selectedFiles()};
            if (user) user(d);
            if (!choose) return int(QDialog::Rejected);
            d.selectFile(*choose);
            return int(QDialog::Accepted);
        });
        // The nullopt does not decide the outcome here; the runner set above gives the dialog's
        // answer.
        clickOriginal(std::nullopt);
        return seen;
    }
};

TEST_F(PictureDialogTest, ShowsAnEntryForEveryKindWithAllSelected) {
    const Opened first = runAndLook(std::nullopt);
    // The Videos entry stands apart: none of its extensions is listed under All.
    EXPECT_EQ(first.filters,
              (QStringList{"All (*.bmp;*.ico;*.emf;*.wmf;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp)", "Bitmaps (*.bmp)",
                           "Icons (*.ico)", "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)", "PNG Images (*.png)",
                           "JPEG Images (*.jpg;*.jpeg)", "TIFF Images (*.tif;*.tiff)", "WebP Images (*.webp)",
                           "Videos (*.mp4;*.m4v;*.mov;*.mkv;*.webm;*.avi;*.ts;*.mts;*.m2ts;*.mpg;*.mpeg;*.mjpeg;*.h264;*.264)"}));
    EXPECT_EQ(first.filter, QStringLiteral("All (*.bmp;*.ico;*.emf;*.wmf;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp)"));
    QFileDialog* d = dialog().dialog();
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    // The tests reach into the dialog for its combo box, name field and file model, which exist
    // only in Qt's own dialog and not in the system's.
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(d->isSizeGripEnabled());
    EXPECT_EQ(d->parentWidget(), form.get());
}

TEST_F(PictureDialogTest, RemembersTheChosenFileAndEntryButNotACancelledRun) {
    const QString eye = writeBitmap(QStringLiteral("eye.bmp"), Picture(4, 4));
    const QString other = writeBitmap(QStringLiteral("other.bmp"), Picture(6, 6));
    runAndLook(eye, [](QFileDialog& d) { d.selectNameFilter(QStringLiteral("Bitmaps (*.bmp)")); });
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(dialog().FileName(), eye);

    // Cancelled after choosing another entry and file: neither is kept.
    const Opened second = runAndLook(std::nullopt, [&](QFileDialog& d) {
        d.selectNameFilter(QStringLiteral("Icons (*.ico)"));
        d.selectFile(other);
    });
    EXPECT_EQ(second.filter, QStringLiteral("Bitmaps (*.bmp)"));
    EXPECT_EQ(second.files, QStringList{eye});

    // The second run recorded its state before its own changes, so it speaks only for the first.
    // This third one shows that the cancelled choice was dropped.
    const Opened third = runAndLook(std::nullopt);
    EXPECT_EQ(third.filter, QStringLiteral("Bitmaps (*.bmp)"));
    EXPECT_EQ(third.files, QStringList{eye});
    EXPECT_EQ(dialog().FileName(), eye);
    // Still the 4 x 4 picture; the file selected in the cancelled run is 6 wide.
    EXPECT_EQ(form->Image1->picture().width(), 4);
}

TEST(PictureFilterTexts, NameTheirExtensions) {
    const QStringList& texts = PictureOpenDialog::FilterTexts();
    // All, the eight picture kinds and Videos, in that order; the indexes below rely on it.
    ASSERT_EQ(texts.size(), 10);
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[0]),
              (QStringList{"bmp", "ico", "emf", "wmf", "png", "jpg", "jpeg", "tif", "tiff", "webp"}));
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[1]), QStringList{"bmp"});
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[2]), QStringList{"ico"});
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[3]), QStringList{"emf"});
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[4]), QStringList{"wmf"});
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[5]), QStringList{"png"});
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[6]), (QStringList{"jpg", "jpeg"}));
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[7]), (QStringList{"tif", "tiff"}));
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[8]), QStringList{"webp"});
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[9]),
              (QStringList{"mp4", "m4v", "mov", "mkv", "webm", "avi", "ts", "mts", "m2ts", "mpg", "mpeg", "mjpeg",
                           "h264", "264"}));
    // "All" lists exactly the picture kinds of the entries after it: every
    // kind the window opens has its own entry, and opens through the loader.
    QStringList each;
    // Runs from 1 to 8, leaving out All at the front and Videos at the end.
    for (qsizetype i = 1; i < texts.size() - 1; ++i) each << PictureOpenDialog::ExtensionsOf(texts[i]);
    EXPECT_EQ(PictureOpenDialog::ExtensionsOf(texts[0]), each);
    for (const QString& extension : each) {
        try {
            // Empty data is enough, as only the extension is in question: an error about the
            // content passes, and one about an unknown extension fails.
            velmora::DecodePictureFile({}, extension.toStdString());
        } catch (const velmora::Error& e) {
            EXPECT_FALSE(std::string(e.what()).starts_with("Unknown picture file extension")) << e.what();
        }
    }
}

TEST_F(PictureDialogTest, TheFileListShowsFoldersAndTheFilesOfTheSelectedEntryInAnyCase) {
    // The names after web.WebP are near misses that no entry may let through, such as "bmp"
    // without a dot and "eye.bmp.txt", whose last extension is another one.
    for (const char* name : {"EYE.BMP", "eye.Ico", "eye.emf", "eye.WMF", "photo.png", "PHOTO.JPG", "photo.jpeg",
                             "scan.TIF", "scan.tiff", "web.WebP", "notes.txt", "bmp", "eye.bmp.txt", "no_dot_bmp",
                             "eye.gif"})
        writeText(QString::fromLatin1(name), "x");
    // A folder whose extension fits no entry: it has to stay listed under every one of them, or
    // the user could not enter it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));

    QFileDialog* d = dialog().dialog();
    auto* files = qobject_cast<QFileSystemModel*>(dialog().proxy()->sourceModel());
    ASSERT_NE(files, nullptr);
    // The 16 awaited below are the 15 files and the folder, counted in the source model, before
    // the proxy filters them.
    d->setDirectory(dir.path());
    // The folder is read in the background: wait until all of it is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->rowCount(files->index(dir.path())) == 16; }));
    const auto shown = [&] {
        QStringList names;
        // The row lookup needs the folder as an index of the proxy; one from the source model
        // would not be valid there.
        const QModelIndex root = dialog().proxy()->mapFromSource(files->index(dir.path()));
        for (int row = 0; row < dialog().proxy()->rowCount(root); ++row)
            names << dialog().proxy()->index(row, 0, root).data().toString();
        // Sorted so that the order of the view does not matter. The sort minds case, which is why
        // the capital names come first in the expected lists.
        names.sort();
        return names;
    };
    EXPECT_EQ(shown(), (QStringList{"EYE.BMP", "PHOTO.JPG", "eye.Ico", "eye.WMF", "eye.emf", "folder.txt",
                                    "photo.jpeg", "photo.png", "scan.TIF", "scan.tiff", "web.WebP"}));

    // The user picks "Bitmaps (*.bmp)" from the list, then "Metafiles (*.wmf)".
    auto* combo = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(combo, nullptr);
    // A key press counts as a choice by the user and emits activated; setting the index from code
    // would not.
    QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(combo->currentText(), QStringLiteral("Bitmaps (*.bmp)"));
    EXPECT_EQ(shown(), (QStringList{"EYE.BMP", "folder.txt"}));
    // Three steps down, from Bitmaps past Icons and Enhanced Metafiles to Metafiles.
    for (int i = 0; i < 3; ++i) QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(combo->currentText(), QStringLiteral("Metafiles (*.wmf)"));
    EXPECT_EQ(shown(), (QStringList{"eye.WMF", "folder.txt"}));
    // And each new kind's entry, both its extensions in any case.
    for (const QStringList& expected : {QStringList{"folder.txt", "photo.png"},
                                        QStringList{"PHOTO.JPG", "folder.txt", "photo.jpeg"},
                                        QStringList{"folder.txt", "scan.TIF", "scan.tiff"},
                                        QStringList{"folder.txt", "web.WebP"}}) {
        // One step down for each round, so the lists above have to follow the order of the
        // entries: PNG, JPEG, TIFF, WebP.
        QTest::keyClick(combo, Qt::Key_Down);
        EXPECT_EQ(shown(), expected) << combo->currentText().toStdString();
    }
}

TEST_F(PictureDialogTest, ThePreviewShowsTheSelectedPictureAndItsSize) {
    PicturePreview* preview = dialog().preview();
    EXPECT_EQ(preview->window(), dialog().dialog());  // a pane of the dialog
    EXPECT_FALSE(preview->showsPicture());

    preview->showFile(writeBitmap(QStringLiteral("eye.bmp"), Picture(154, 74)));
    EXPECT_TRUE(preview->showsPicture());
    EXPECT_EQ(preview->sizeText(), QStringLiteral("154 x 74"));
    preview->showFile(writeBitmap(QStringLiteral("big.bmp"), Picture(900, 600)));
    EXPECT_EQ(preview->sizeText(), QStringLiteral("900 x 600"));

    // What does not open shows nothing, and no error box.
    for (const QString& path : {writeText(QStringLiteral("text.bmp"), "not a bitmap"), dir.path(),
                                dir.filePath(QStringLiteral("missing.bmp")),
                                writeText(QStringLiteral("notes.txt"), "text")}) {
        // The first of these follows a picture that was shown, so it also proves that a failure
        // clears the preview.
        preview->showFile(path);
        EXPECT_FALSE(preview->showsPicture()) << path.toStdString();
        EXPECT_TRUE(preview->sizeText().isEmpty()) << path.toStdString();
    }
    EXPECT_TRUE(errors.empty());

    // The dialog opens with the file chosen last, previewed.
    const QString eye = writeBitmap(QStringLiteral("small.bmp"), Picture(7, 5));
    runAndLook(eye);
    QString previewed;
    // Read inside the runner, which does not execute the dialog, so the preview must already be
    // filled when the runner is called.
    runAndLook(std::nullopt, [&](QFileDialog&) { previewed = preview->sizeText(); });
    EXPECT_EQ(previewed, QStringLiteral("7 x 5"));
}

// Typing a name and pressing Enter: the dialog closes with that file and no
// name-completion popup is left on the screen.
TEST_F(PictureDialogTest, TypingANameAndPressingEnterLeavesNoPopupBehind) {
    const QString eye = writeBitmap(QStringLiteral("eyeball.bmp"), Picture(8, 6));
    // Shares "eye" with the other name but not "eyeb", so the typed letters fit one file only.
    writeBitmap(QStringLiteral("eyelid.bmp"), Picture(5, 5));
    form->show();
    QFileDialog* d = dialog().dialog();
    d->setDirectory(dir.path());
    QWidget* popup = nullptr;
    // Kept outside the runner for the checks at the end: a popup that had not appeared would pass
    // the test for being hidden.
    bool popupShown = false;
    dialog().setRunner([&](QFileDialog& shown) {
        // exec() below does not return until the dialog closes, so the typing is queued first and
        // starts once the dialog's event loop runs.
        QTimer::singleShot(0, [&] {
            auto* name = shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            ASSERT_NE(name->completer(), nullptr);
            popup = name->completer()->popup();
            // The completer pops up only for a line edit with the focus.
            QApplication::setActiveWindow(&shown);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
            name->setFocus();
            // The folder is read in the background; the completer offers
            // names once it is there.
            auto* files = qobject_cast<QFileSystemModel*>(dialog().proxy()->sourceModel());
            ASSERT_NE(files, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return files->rowCount(files->index(dir.path())) == 2; }));
            name->clear();
            // Real key events are needed, because text set from code does not start the completer.
            QTest::keyClicks(name, QStringLiteral("eyeb"));
            popupShown = QTest::qWaitFor([&] { return popup->isVisible(); }, 10000);  // the folder is read in the background
            QTest::keyClicks(name, QStringLiteral("all.bmp"));
            QTest::keyClick(name, Qt::Key_Return);
            // The first Return may be used up by closing the popup; a second is sent only if the
            // dialog is still open.
            if (shown.isVisible()) QTest::keyClick(&shown, Qt::Key_Return);
        });
        return shown.exec();
    });
    clickOriginal(std::nullopt);
    // The popup goes with the dialog once the events of its closing are handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup && !popup->isVisible() && !QApplication::activePopupWidget(); }));
    EXPECT_TRUE(errors.empty());
    // Eight wide is eyeball.bmp; taking the other file would give 5.
    EXPECT_EQ(form->Image1->picture().width(), 8);
    EXPECT_EQ(dialog().FileName(), eye);
    EXPECT_TRUE(popupShown);  // the popup was there while typing
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace
