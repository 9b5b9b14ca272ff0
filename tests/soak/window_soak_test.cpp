// The window under thousands of random events from a fixed seed: the five
// buttons clicked, pictures opened through the open dialog or dropped on the
// window (good files, bad files, cancels), drags on all three panels. After
// every event the window must agree with a model of what the steps so far did:
//   - the original is the last file opened whole; a bad file changes nothing;
//   - opening a picture starts afresh: the centre estimate 0, 0, the caption
//     "Velmora", the smoothed picture and the plots cleared;
//   - the centre estimate, the caption and the smoothed picture are what the
//     model's own run of the steps gives;
//   - the hue picture has the original's size after every layout;
//   - Shape1 is hidden (x = -100) or where the last IPF put it, Shape2 at its
//     start, hidden, or where the last complete refinement put it;
//   - every failure reached the error box with its message, and nothing else
//     did ("Division by zero." exactly when the refinement's discs are empty);
//   - each panel is where its drags left it;
//   - no exception escapes to the event loop or to the test.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "detection/hue.h"
#include "detection/projection.h"
#include "support/picture_fixtures.h"
#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "picture_files/picture_file.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"
#include "shell/Unit1.h"

namespace {

namespace fs = std::filesystem;
using velmora::Picture;
using velmora::fixtures::Bytes;
using velmora::fixtures::writeFile;

constexpr unsigned kSeed = 20260501;
constexpr int kEvents = 4000;

// A file offered in the open dialog: a picture it must open as, or the text
// the error box must show for it.
struct Offered {
    fs::path path;
    std::optional<Picture> picture;
    QString error;
};

// An eye-like picture: a noisy iris colour with a dark disc somewhere in it.
Picture EyePicture(std::mt19937& random, int width, int height) {
    Picture p(width, height, velmora::PixelFormat::Bit24);
    std::uniform_int_distribution<int> noise(-20, 20);
    const int cx = std::uniform_int_distribution<int>(0, width - 1)(random);
    const int cy = std::uniform_int_distribution<int>(0, height - 1)(random);
    const int r = std::uniform_int_distribution<int>(3, 14)(random);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool pupil = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
            const int base = pupil ? 20 : 150;
            p.setPixel(x, y, velmora::RGB(base + 40 + noise(random), base + noise(random), base - 10 + noise(random)));
        }
    return p;
}

class WindowSoak : public ::testing::Test {
protected:
    void SetUp() override {
        CentreX = CentreY = 0;
        Dragging = false;
        DragStartX = DragStartY = 0;
        dir_ = fs::path(::testing::TempDir()) / "velmora_window_soak";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        writeFiles();

        form_ = std::make_unique<TForm1>();
        form_->setErrorBox([this](const QString&, const QString& text) { shown_.push_back(text); });
        form_->OpenPictureDialog1->setRunner([this](QFileDialog& dialog) {
            if (!choice_) return int(QDialog::Rejected);
            dialog.selectFile(QString::fromStdString(choice_->path.string()));
            return int(QDialog::Accepted);
        });
        form_->show();
    }
    void TearDown() override {
        form_.reset();
        fs::remove_all(dir_);
    }

    fs::path write(const std::string& name, const Bytes& bytes) {
        writeFile(dir_ / name, bytes);
        return dir_ / name;
    }

    void writeFiles() {
        using namespace velmora::fixtures;
        std::mt19937 random(kSeed);
        for (int i = 0; i < 6; ++i) {
            const int w = std::uniform_int_distribution<int>(1, 90)(random);
            const int h = std::uniform_int_distribution<int>(1, 70)(random);
            const Picture p = EyePicture(random, w, h);
            good(write("eye" + std::to_string(i) + ".bmp", velmora::EncodeBitmap24(p)));
        }
        good(write("icon.ico", iconFile({{5, 3, [](int x, int y) { return 0xFF000000u | (x * 50u) | (y * 0x5000u); }}})));
        good(write("bounds.emf", emfFile({0, 0, 5, 3}, {0, 0, 6, 4})));
        WmfLayout wmf;
        wmf.placeable = true;
        good(write("box.wmf", wmfFile(wmf)));

        const Bytes bmp = velmora::EncodeBitmap24(Picture(7, 5));
        bad(write("cut.bmp", Bytes(bmp.begin(), bmp.begin() + 40)), "Bitmap image is not valid.");
        BitmapLayout masks;
        masks.bits = 16;
        masks.compression = 3;
        masks.masks = {0, 0, 0};
        bad(write("masks.bmp", bitmapFile(masks)), "Bitmap image is not valid.");
        BitmapLayout rle;
        rle.bits = 8;
        rle.compression = 1;
        bad(write("rle.bmp", bitmapFile(rle, Bytes{6, 1, 0, 1})), "Bitmap image is not valid.");
        Bytes huge = bmp;
        huge[18] = 0xA0, huge[19] = 0x86, huge[20] = 0x01;  // 100000 columns
        bad(write("huge.bmp", huge), "Bitmap image is too large (100000 x 5)");
        Bytes icon = iconFile({{5, 3, [](int, int) { return 0xFF000000u; }}});
        icon[4] = 2;  // two images in the directory, one written
        bad(write("lying.ico", icon), "Icon image is not valid.");
        Bytes emf = emfFile({0, 0, 5, 3}, {0, 0, 6, 4});
        emf[92] = emf[93] = 0;  // a record of size 0 would loop for ever
        bad(write("loop.emf", emf), "Metafile is not valid.");
        const std::string text = "Not a metafile at all.";
        bad(write("text.wmf", Bytes(text.begin(), text.end())), "Metafile is not valid.");
        bad(write("eye.gif", Bytes{'G', 'I', 'F', '8', '9', 'a'}), "Unknown picture file extension (.gif)");
        bad(dir_ / "missing.bmp", QString::fromStdString("Cannot open file " + (dir_ / "missing.bmp").string() + "."));
    }
    // A file dragged from elsewhere and let go over the window.
    void dropOnWindow(const fs::path& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &enter);
        QDropEvent drop(QPointF(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &drop);
        QCoreApplication::processEvents();
    }
    void good(const fs::path& path) { goodFiles_.push_back({path, velmora::LoadPictureFile(path), {}}); }
    void bad(const fs::path& path, const QString& error) { badFiles_.push_back({path, std::nullopt, error}); }

    fs::path dir_;
    std::unique_ptr<TForm1> form_;
    std::vector<QString> shown_;
    const Offered* choice_ = nullptr;  // what the scripted user picks; null cancels
    std::vector<Offered> goodFiles_, badFiles_;
};

// Everything the steps so far decided, to compare the window with.
struct Model {
    Picture original;
    Picture smoothed;  // Image5
    velmora::Point centre{0, 0};
    QString caption = QStringLiteral("Velmora");
    QPoint shape1;
    QRect shape2;
    std::map<const QWidget*, QPoint> panels;
    std::vector<QString> errors;
};

bool SameSize(const Picture& a, const Picture& b) { return a.width() == b.width() && a.height() == b.height(); }

TEST_F(WindowSoak, ThousandsOfRandomEventsKeepEveryInvariant) {
    TForm1& f = *form_;
    Model m;
    m.original = f.Image1->picture();
    m.shape1 = f.Shape1->pos();
    m.shape2 = f.Shape2->geometry();
    Panel* const panels[] = {f.GroupBox1, f.GroupBox2, f.GroupBox3};
    for (Panel* p : panels) m.panels[p] = p->pos();
    ASSERT_EQ(m.shape1.x(), -100);

    std::mt19937 random(kSeed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::map<std::string, int> done;

    for (int event = 0; event < kEvents; ++event) {
        const QPoint image1 = f.Image1->pos();
        std::string what;
        const int roll = pick(100);
        try {
            if (roll < 10) {
                what = "Split H";
                QTest::mouseClick(f.Button2, Qt::LeftButton);
                ASSERT_TRUE(SameSize(f.Image2->picture(), m.original));
            } else if (roll < 20) {
                what = "IPF";
                const velmora::Projections expected =
                    velmora::ComputeProjections(f.Image2->picture(), m.original.width(), m.original.height());
                QTest::mouseClick(f.Button3, Qt::LeftButton);
                m.centre = {expected.centreX, expected.centreY};
                m.shape1 = {expected.centreX + image1.x() - 10, expected.centreY + image1.y() - 10};
            } else if (roll < 30) {
                what = "refine";
                // The same two steps on the model's smoothed picture and estimate
                // tell whether the press must fail and, if not, where the marker
                // goes. The estimate moves once the refinement is complete, even
                // when the radius then fails.
                std::optional<QRect> expected;
                try {
                    const velmora::Point c = velmora::RefineCentre(m.smoothed, m.centre);
                    m.centre = c;
                    const int r = velmora::EstimateRadius(m.smoothed, c);
                    expected = QRect(c.x - r + image1.x(), c.y - r + image1.y(), 2 * r, 2 * r);
                } catch (const velmora::DivisionByZero&) {
                }
                QTest::mouseClick(f.Button4, Qt::LeftButton);
                if (expected) {
                    m.shape2 = *expected;
                    m.caption = QString::number(expected->width() / 2);
                } else {
                    m.errors.push_back(QStringLiteral("Division by zero."));
                }
            } else if (roll < 40) {
                what = "smooth";
                QTest::mouseClick(f.Button5, Qt::LeftButton);
                velmora::SmoothPicture(m.original, m.smoothed);
            } else if (roll < 48) {
                what = "smooth again";
                QTest::mouseClick(f.Button1, Qt::LeftButton);
                velmora::SmoothPicture(m.smoothed, m.smoothed);
            } else if (roll < 70) {
                what = "open";
                const int kind = pick(10);
                if (kind < 2) {
                    what = "cancel";
                    choice_ = nullptr;
                } else if (kind < 6) {
                    choice_ = &goodFiles_[static_cast<std::size_t>(pick(int(goodFiles_.size())))];
                } else {
                    what = "open bad";
                    choice_ = &badFiles_[static_cast<std::size_t>(pick(int(badFiles_.size())))];
                }
                if (choice_ && pick(3) == 0) {
                    what += " by drop";
                    dropOnWindow(choice_->path);
                } else {
                    QTest::mouseClick(f.Image1, Qt::LeftButton);
                }
                if (choice_ && choice_->picture) {
                    m.original = *choice_->picture;
                    m.smoothed = Picture();
                    m.centre = {0, 0};
                    m.caption = QStringLiteral("Velmora");
                    m.shape1.setX(-100);
                    m.shape2.moveLeft(-100);
                    // A fresh start: the hue picture white, the plots empty.
                    ASSERT_EQ(f.Image2->picture(), Picture(m.original.width(), m.original.height()));
                    for (const ImageSlot* slot : {f.Image3, f.Image4, f.Image6}) ASSERT_TRUE(slot->picture().empty());
                    // The layout ran: the hue picture follows the original, the
                    // lower panel sits under the upper one.
                    ASSERT_TRUE(SameSize(f.Image2->picture(), m.original));
                    ASSERT_EQ(f.GroupBox3->y(), f.GroupBox1->y() + f.GroupBox1->height() + 10);
                    m.panels[f.GroupBox3] = f.GroupBox3->pos();
                } else if (choice_) {
                    m.errors.push_back(choice_->error);
                }
            } else {
                what = "drag";
                Panel* panel = panels[pick(3)];
                const bool left = pick(5) != 0;
                const int x = std::uniform_int_distribution<int>(-40, 400)(random);
                const int y = std::uniform_int_distribution<int>(-40, 300)(random);
                const bool wasDragging = Dragging;
                const QPoint grab(DragStartX, DragStartY);
                emit panel->mouseMoved(left ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(Qt::NoButton),
                                       pick(4) == 0 ? Qt::ShiftModifier : Qt::NoModifier, x, y);
                if (left && wasDragging) m.panels[panel] += QPoint(x, y) - grab;
                ASSERT_EQ(Dragging, left);
            }
        } catch (const std::exception& e) {
            FAIL() << "event " << event << " (" << what << "): " << e.what() << " escaped";
        } catch (...) {
            FAIL() << "event " << event << " (" << what << "): an exception escaped";
        }
        ++done[what];

        // After every event.
        ASSERT_EQ(f.Image1->picture(), m.original) << "event " << event << " (" << what << ")";
        ASSERT_TRUE(SameSize(f.Image2->picture(), m.original)) << "event " << event << " (" << what << ")";
        ASSERT_EQ(f.Image5->picture(), m.smoothed) << "event " << event << " (" << what << ")";
        ASSERT_EQ(CentreX, m.centre.x) << "event " << event << " (" << what << ")";
        ASSERT_EQ(CentreY, m.centre.y) << "event " << event << " (" << what << ")";
        ASSERT_EQ(f.windowTitle(), m.caption) << "event " << event << " (" << what << ")";
        ASSERT_EQ(f.Shape1->pos(), m.shape1) << "event " << event << " (" << what << ")";
        ASSERT_EQ(f.Shape2->geometry(), m.shape2) << "event " << event << " (" << what << ")";
        for (Panel* p : panels) ASSERT_EQ(p->pos(), m.panels[p]) << "event " << event << " (" << what << ")";
        ASSERT_EQ(shown_, m.errors) << "event " << event << " (" << what << ")";
        if (event % 250 == 0) f.grab();  // paint the whole window now and then
    }

    std::string summary;
    for (const auto& [kind, count] : done) summary += kind + " " + std::to_string(count) + ", ";
    RecordProperty("events", summary + std::to_string(m.errors.size()) + " errors shown");
    std::printf("%d events: %s%zu errors shown\n", kEvents, summary.c_str(), m.errors.size());

    // Every kind of event happened, and failures of both kinds were seen.
    for (const char* kind : {"Split H", "IPF", "refine", "smooth", "smooth again", "open", "open bad", "open by drop",
                             "open bad by drop", "cancel", "drag"})
        EXPECT_GT(done[kind], 0) << kind;
    EXPECT_GT(std::count(m.errors.begin(), m.errors.end(), QStringLiteral("Division by zero.")), 0);
    EXPECT_GT(m.errors.size(), 100u);
}

}  // namespace
