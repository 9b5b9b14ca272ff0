// Pictures of the window for the README, taken as a user would see them: run
// on a real X server (xvfb-run with a window manager), it walks through the
// typical run on the built-in sample, opens the picture open dialog with its
// filter list dropped down and a picture previewed, opens a larger picture and
// runs the stages on it. Each step's screen is written to the folder given as
// the first argument. Not part of the program: a tool for its documentation.
//
//   shell_screenshots OUT                 the walk above
//   shell_screenshots OUT PHOTO NAME      start as `velmora PHOTO` does, run
//                                         the four buttons, write NAME.png (the
//                                         window) and NAME-screen.png (the
//                                         whole screen), "Find pupil (ellipse)"
//                                         picked from the context menu
//   shell_screenshots OUT --video VIDEO NAME    (VIDEO "synthetic": an
//                                         eye-camera video from the synthetic eye)
//                                         open VIDEO, "Analyse all", play three
//                                         seconds, pause, go to a frame with a
//                                         pupil after ten seconds, run three
//                                         stage buttons on it, write
//                                         NAME.png and NAME-screen.png

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "platform/bitmap_file.h"
#include "shell/Unit1.h"
#include "shell/command_line.h"
#include "shell/trace_panel.h"
#include "shell/video_mode.h"
#include "synth/synth.h"
#include "video/video_writer.h"

namespace {

QString outDir;

// The part of the screen that holds the widget's window, frame included.
void shoot(QWidget* window, const QString& name, QRect extra = {}) {
    QTest::qWait(400);  // let the window manager and the paint events settle
    QRect area = window->frameGeometry();
    if (!extra.isNull()) area = area.united(extra);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                       area.height());
    const QString path = QDir(outDir).filePath(name);
    std::printf("%s %s\n", shot.save(path) ? "wrote" : "could not write", qPrintable(path));
}

void clickAll(std::initializer_list<QPushButton*> buttons) {
    for (QPushButton* b : buttons) {
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        QTest::qWait(50);
    }
}

// A larger eye, 260 x 150: skin, a brown iris and a dark pupil.
velmora::Picture LargerEye() {
    velmora::Picture p(260, 150);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 260; ++x) {
            const double d = std::hypot(x - 140, y - 72);
            const int shade = (x * 7 + y * 3) % 11;
            velmora::Colour c = velmora::RGB(225 - shade, 185 - shade, 160 - shade);
            if (d < 46) c = velmora::RGB(110 - shade, 70 - shade, 40);
            if (d < 19) c = velmora::RGB(18 + shade, 16, 24);
            if (std::hypot(x - 146, y - 66) < 3) c = velmora::RGB(250, 250, 250);
            p.setPixel(x, y, c);
        }
    return p;
}

// The window started on a photograph, as `velmora PHOTO` starts it, after the
// typical run; the window and the whole screen.
int ShootPhoto(const QString& photo, const QString& name) {
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    OpenAfterStart(form, photo);
    QTest::qWait(1500);  // opened, laid out, and placed by the window manager
    clickAll({form.Button2, form.Button3, form.Button5, form.Button4});
    form.FindEllipse1->trigger();  // and the ellipse method from the context menu
    QTest::qWait(500);
    shoot(&form, name + QStringLiteral(".png"));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPixmap all = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, screen.width(), screen.height());
    all.save(QDir(outDir).filePath(name + QStringLiteral("-screen.png")));
    const QRect frame = form.frameGeometry();
    std::printf("%s: screen %dx%d, window %d,%d %dx%d, display scale %.4f, original shown at %.4f, radius %s\n",
                qPrintable(name), screen.width(), screen.height(), frame.x(), frame.y(), frame.width(),
                frame.height(), form.displayScale(), form.Image1->shownScale(), qPrintable(form.windowTitle()));
    return QGuiApplication::primaryScreen()->availableGeometry().contains(frame) ? 0 : 3;
}

// The window playing a video: "Analyse all" run (the save dialog
// declined), three seconds of playback, paused, on to a frame with a pupil
// after ten seconds, then "Split H
// Chanel", "IPF" and "changed miedian filter" on that frame (an infrared
// frame is gray, so "refinig" would stop at "Division by zero"); the window
// and the whole screen.
// An eye-camera video made from the synthetic eye: 192 x 192 infrared
// frames at 60 a second for 20 s, the pupil wandering and changing size.
QString SyntheticEyeVideo() {
    const QString file = QDir(outDir).filePath(QStringLiteral("synthetic-eye.mkv"));
    velmora::VideoWriter writer(file.toStdString(), 192, 192, 60);
    for (int i = 0; i < 1200; ++i) {
        const double t = i / 60.0;
        velmora::synth::EyeFrame eye;
        eye.width = eye.height = 192;
        eye.cx = 96 + 28 * std::sin(2 * M_PI * t / 7);
        eye.cy = 92 + 10 * std::sin(2 * M_PI * t / 5);
        eye.semiMajor = 13 + 3 * std::sin(2 * M_PI * t / 11);
        eye.semiMinor = eye.semiMajor * 0.92;
        eye.angleDegrees = 20;
        eye.seed = 4;
        eye.frame = static_cast<std::uint64_t>(i);
        writer.write(velmora::synth::RenderEyeFrame(eye));
    }
    writer.finish();
    return file;
}

int ShootVideo(const QString& given, const QString& name) {
    const QString video = given == QStringLiteral("synthetic") ? SyntheticEyeVideo() : given;
    TForm1 form;
    form.setErrorBox([](const QString&, const QString& text) { std::printf("error box: %s\n", qPrintable(text)); });
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    form.Run([&] { form.openPicture(video); });
    VideoMode* mode = form.video();
    if (!mode) return 1;
    QTest::qWait(500);  // placed by the window manager
    form.move(0, 0);
    mode->setSaveRunner([](QFileDialog&) { return int(QDialog::Rejected); });
    bool analysed = false;
    QObject::connect(mode, &VideoMode::analysisEnded, [&](bool) { analysed = true; });
    mode->analyseAll();
    if (!QTest::qWaitFor([&] { return analysed; }, 600000)) return 1;
    mode->play();
    QTest::qWait(3000);
    mode->pause();
    // On to the first frame after ten seconds with a pupil found.
    qint64 shown = mode->currentIndex() + 1;
    for (qint64 i = static_cast<qint64>(10 * mode->player()->framesPerSecond()); i < mode->frameCount(); ++i) {
        if (mode->Trace->sample(i)) {
            shown = i;
            break;
        }
    }
    mode->showFrame(shown);
    if (!QTest::qWaitFor([&] { return mode->currentIndex() == shown; }, 5000)) {
        qWarning("frame %d was not shown within 5 s", int(shown));
    }
    clickAll({form.Button2, form.Button3, form.Button5});
    QTest::qWait(300);
    shoot(&form, name + QStringLiteral(".png"));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPixmap all = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, screen.width(), screen.height());
    all.save(QDir(outDir).filePath(name + QStringLiteral("-screen.png")));
    const QRect frame = form.frameGeometry();
    std::printf("%s: screen %dx%d, window %d,%d %dx%d, frame %lld of %lld, stage scale %.4f, original at %.4f, "
                "%s\n",
                qPrintable(name), screen.width(), screen.height(), frame.x(), frame.y(), frame.width(),
                frame.height(), static_cast<long long>(mode->currentIndex()),
                static_cast<long long>(mode->frameCount()), form.displayScale(), form.Image1->shownScale(),
                qPrintable(form.Label1->text()));
    return QGuiApplication::primaryScreen()->availableGeometry().contains(frame) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 && argc != 4 && !(argc == 5 && QByteArray(argv[2]) == "--video")) {
        std::fprintf(stderr, "usage: shell_screenshots OUTPUT_FOLDER [PHOTO NAME | --video VIDEO NAME]\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    if (argc == 5) return ShootVideo(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (argc == 4) return ShootPhoto(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    // A folder of pictures to choose from.
    const QString pictures = QDir(outDir).filePath(QStringLiteral("pictures"));
    QDir().mkpath(pictures);
    velmora::WriteBitmapFile(QDir(pictures).filePath(QStringLiteral("eye.bmp")).toStdString(), LargerEye());
    QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR "/resources/sample.bmp"),
                QDir(pictures).filePath(QStringLiteral("SAMPLE.BMP")));
    QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR "/resources/icon.ico"),
                QDir(pictures).filePath(QStringLiteral("icon.ico")));
    QFile notes(QDir(pictures).filePath(QStringLiteral("notes.txt")));
    if (notes.open(QIODevice::WriteOnly)) notes.write("not a picture\n");
    notes.close();

    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    shoot(&form, QStringLiteral("start.png"));

    clickAll({form.Button2, form.Button3, form.Button5, form.Button4});
    shoot(&form, QStringLiteral("typical-run.png"));

    // The dialog: the user's folder; a click on a picture previews it; the
    // filter list dropped down; then "Open". The second time the dialog opens
    // with the file chosen last.
    form.OpenPictureDialog1->dialog()->setDirectory(pictures);
    int runs = 0;
    form.OpenPictureDialog1->setRunner([&](QFileDialog& dialog) {
        const int run = ++runs;
        QTimer::singleShot(0, [&dialog, run, &pictures] {
            if (!QTest::qWaitForWindowExposed(&dialog)) std::fprintf(stderr, "the dialog did not show\n");
            dialog.resize(760, 420);
            QTest::qWait(800);  // the folder is read in the background
            if (run == 2) {
                shoot(&dialog, QStringLiteral("open-dialog-again.png"));
                QMetaObject::invokeMethod(&dialog, "reject");
                return;
            }
            auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
            auto* files = qobject_cast<QFileSystemModel*>(
                static_cast<QSortFilterProxyModel*>(list->model())->sourceModel());
            const QModelIndex eye = static_cast<QSortFilterProxyModel*>(list->model())
                                        ->mapFromSource(files->index(QDir(pictures).filePath(QStringLiteral("eye.bmp"))));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(eye).center());
            shoot(&dialog, QStringLiteral("open-dialog.png"));
            if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                combo->showPopup();
                QTest::qWait(300);
                QWidget* popup = QApplication::activePopupWidget();
                shoot(&dialog, QStringLiteral("open-dialog-filters.png"), popup ? popup->frameGeometry() : QRect());
                if (popup) popup->close();
            }
            auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        return dialog.exec();
    });
    QTest::mouseClick(form.Image1, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::qWait(300);
    form.move(0, 0);  // the larger window would reach past the screen's right edge
    shoot(&form, QStringLiteral("opened.png"));

    clickAll({form.Button2, form.Button3, form.Button5, form.Button1, form.Button4});
    shoot(&form, QStringLiteral("opened-run.png"));
    QTest::mouseClick(form.Image1, Qt::LeftButton, {}, QPoint(10, 10));
    return 0;
}
