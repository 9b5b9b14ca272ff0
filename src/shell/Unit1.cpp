#include "shell/Unit1.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitmap_file.h"
#include "detection/hue.h"
#include "detection/projection.h"
#include "platform/error.h"
#include "platform/marker.h"
#include "picture_files/picture_file.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"
#include "shell/control.h"
#include "shell/memory.h"
#include "shell/picture_path.h"
#include "shell/video_mode.h"

// The built-in sample and the icon live in a static library: make sure the
// linker keeps them.
static void InitResources() { Q_INIT_RESOURCE(resources); }

TForm1* Form1 = nullptr;
std::int32_t CentreX = 0;
std::int32_t CentreY = 0;
bool Dragging = false;
std::int32_t DragStartX = 0;
std::int32_t DragStartY = 0;

namespace {

// The window's font: a sans-serif 11 pixels high. The captions were made for
// a narrow one: where a font with Arial's widths is installed it is taken, so
// that "changed miedian filter" fits its button; else the system's sans-serif.
QFont WindowFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica"), font.family()});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}


// The log's font: Courier New where there is one, else the system's
// monospace font, 11 pixels high.
QFont LogFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({QStringLiteral("Courier New"), font.family()});
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(11);
    return font;
}

template <class W>
W* Place(W* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
    return control;
}

QPushButton* MakeButton(const QString& caption, QWidget* parent, int left, int top, int width,
                        int height) {
    auto* button = Place(new QPushButton(caption, parent), left, top, width, height);
    // A button takes the mouse itself: moves over it never reach its panel.
    button->setAttribute(Qt::WA_NoMousePropagation);
    return button;
}

ImageSlot* MakeSlot(QWidget* parent, int left, int top, int width, int height) {
    return Place(new ImageSlot(parent), left, top, width, height);
}

// The smallest the circles are drawn on a reduced original, so that both stay
// visible: the white one marks a point and rings the aqua one.
constexpr int kEstimateMarkerMinSide = 13;
constexpr int kPupilMarkerMinSide = 7;

// The window is never zoomed larger than this on either side.
constexpr int kMaxWindowSide = 16384;

// The one local file a drag carries, or an empty name.
QString DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    Form1 = this;
    InitResources();
    errorBox_ = [this](const QString& caption, const QString& text) {
        ShowStandardErrorBox(this, caption, text);
    };
    availableMemory_ = AvailablePhysicalMemory;
    setAcceptDrops(true);
    createControls();
    loadSample();
    wireHandlers();
    Run([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    video_.reset();  // playback stops before the controls go
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::createControls() {
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    setFont(WindowFont());
    move(352, 111);
    applyOuterSize();

    Memo1 = Place(new QPlainTextEdit(this), 8, 128, 185, 113);
    Memo1->setFont(LogFont());
    Memo1->setVisible(false);
    OpenPictureDialog1 = new PictureOpenDialog(this);

    GroupBox2 = Place(new Panel(QStringLiteral(" Original picture "), this), 8, 8, 185, 113);
    Image1 = MakeSlot(GroupBox2, 16, 24, 154, 74);
    Image1->setAutoSize(true);
    Image1->setCursor(Qt::PointingHandCursor);
    // A picture larger than the panel is shown whole, reduced to the part of
    // the panel inside its frame.
    Image1->setFitArea(GroupBox2->size() - QSize(Left(Image1), Top(Image1)) - QSize(3, 3));
    // The markers come after Image1, so they are drawn over it.
    Shape1 = Place(new CircleMarker(Qt::white, GroupBox2), 216, 24, 20, 20);
    Shape2 = Place(new CircleMarker(Qt::cyan, GroupBox2), 208, 48, 20, 20);
    Shape3 = new EllipseMarker(QColor(255, 255, 0), GroupBox2);
    Shape3->hide();  // until the ellipse method finds a pupil
    Shape4 = new EllipseMarker(QColor(255, 0, 255), GroupBox2);
    Shape4->hide();  // until a method finds an iris
    // Under the original, in the room above the refining panel.
    Label1 = Place(new QLabel(this), 8, 124, 185, 28);
    Label1->setWordWrap(true);
    Label1->hide();
    PopupMenu1 = new QMenu(this);
    // Every method but the two-stage one, whose steps are the buttons.
    const auto methods = velmora::PupilMethods();
    for (std::size_t m = 0; m < methods.size(); ++m) {
        if (m == velmora::kTwoStageMethod) continue;
        QAction* action =
            PopupMenu1->addAction(QStringLiteral("Find pupil (%1)").arg(QString::fromUtf8(methods[m].name)));
        action->setData(static_cast<qulonglong>(m));
        if (m == velmora::kEllipseMethod) FindEllipse1 = action;
    }
    Image1->setContextMenuPolicy(Qt::CustomContextMenu);

    GroupBox3 = Place(new Panel(QStringLiteral(" 2.  Refining process and radius estamination "), this),
                      8, 152, 281, 89);
    Image5 = MakeSlot(GroupBox3, 160, 23, 69, 34);
    Button5 = MakeButton(QStringLiteral("changed miedian filter"), GroupBox3, 8, 24, 113, 25);
    Button4 = MakeButton(QStringLiteral("refinig"), GroupBox3, 8, 56, 113, 25);
    Button1 = MakeButton(QStringLiteral("+"), GroupBox3, 128, 24, 25, 25);

    GroupBox1 = Place(new Panel(QStringLiteral(" 1.  Pupil center detection "), this), 200, 8, 193, 137);
    Image2 = MakeSlot(GroupBox1, 16, 56, 70, 30);
    Image2->setAutoSize(true);
    Image3 = MakeSlot(GroupBox1, 96, 56, 70, 30);
    Image4 = MakeSlot(GroupBox1, 16, 96, 70, 30);
    Image6 = MakeSlot(GroupBox1, 96, 96, 70, 30);
    Image6->setStretch(true);
    Button2 = MakeButton(QStringLiteral("Split H Chanel"), GroupBox1, 16, 24, 75, 25);
    Button3 = MakeButton(QStringLiteral("IPF"), GroupBox1, 104, 24, 75, 25);

    const std::pair<QWidget*, const char*> names[] = {
        {Memo1, "Memo1"},     {GroupBox1, "GroupBox1"}, {GroupBox2, "GroupBox2"}, {Image1, "Image1"},
        {Shape1, "Shape1"},   {Button2, "Button2"},     {Button3, "Button3"},     {Image2, "Image2"},
        {Image3, "Image3"},   {Image4, "Image4"},       {Image6, "Image6"},       {GroupBox3, "GroupBox3"},
        {Button5, "Button5"}, {Button4, "Button4"},     {Image5, "Image5"},       {Button1, "Button1"},
        {Shape2, "Shape2"},   {Shape3, "Shape3"}, {Shape4, "Shape4"},       {Label1, "Label1"},       {PopupMenu1, "PopupMenu1"}};
    for (const auto& [control, name] : names) control->setObjectName(QString::fromLatin1(name));
    setObjectName(QStringLiteral("Form1"));

    // Tab goes through the buttons panel by panel: GroupBox1, then GroupBox3.
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button5);
    setTabOrder(Button5, Button4);
    setTabOrder(Button4, Button1);
}

void TForm1::loadSample() {
    QFile file(QStringLiteral(":/sample.bmp"));
    if (!file.open(QIODevice::ReadOnly)) throw velmora::Error("The built-in sample picture is missing");
    const QByteArray data = file.readAll();
    Image1->setPicture(velmora::DecodeBitmap24(std::span(
        reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size()))));
}

void TForm1::wireHandlers() {
    const auto onClick = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, handler] { Run([&] { (this->*handler)(button); }); });
    };
    onClick(Button2, &TForm1::Button2Click);
    onClick(Button3, &TForm1::Button3Click);
    onClick(Button5, &TForm1::Button5Click);
    onClick(Button4, &TForm1::Button4Click);
    onClick(Button1, &TForm1::Button1Click);
    connect(Image1, &ImageSlot::clicked, this, [this] { Run([this] { Image1Click(Image1); }); });
    connect(Image1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(Image1->mapToGlobal(at)); });
    for (QAction* action : PopupMenu1->actions()) {
        const auto method = static_cast<std::size_t>(action->data().toULongLong());
        connect(action, &QAction::triggered, this, [this, action, method] {
            Run([&] { FindPupilClick(action, method); });
        });
    }
    for (Panel* panel : {GroupBox1, GroupBox2, GroupBox3}) {
        connect(panel, &Panel::mouseMoved, this,
                [this, panel](Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
                    Run([&] { GroupBox2MouseMove(panel, ShiftState{buttons, modifiers}, x, y); });
                });
    }
    const auto onKeys = [this](const QKeySequence& keys, void (TForm1::*zoom)()) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this, zoom] { Run([&] { (this->*zoom)(); }); });
    };
    onKeys(QKeySequence::ZoomIn, &TForm1::zoomIn);
    onKeys(QKeySequence(Qt::CTRL | Qt::Key_Equal), &TForm1::zoomIn);  // "+" without Shift
    onKeys(QKeySequence::ZoomOut, &TForm1::zoomOut);
    onKeys(QKeySequence(Qt::CTRL | Qt::Key_0), &TForm1::zoomToFit);
}

void TForm1::Run(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    } catch (...) {
        showError(QStringLiteral("An unexpected error occurred"));
    }
}

void TForm1::showError(const QString& message) {
    if (errorBox_) errorBox_(ApplicationTitle(), ErrorBoxText(message));
}

// ---------------------------------------------------------------------------
// Handlers

void TForm1::FormCreate(QObject* /*Sender*/) {
    // Both pictures are 24-bit from here on; Image2's is still empty, so the
    // layout sizes it into a 24-bit picture.
    Image1->picture().setPixelFormat(velmora::PixelFormat::Bit24);
    Image2->picture().setPixelFormat(velmora::PixelFormat::Bit24);
    SetLeft(Shape1, -100);  // hidden until the centre is estimated
    LayOutPanels();
}

// "Split H Chanel": the hue picture of the original into Image2.
void TForm1::Button2Click(QObject* /*Sender*/) {
    velmora::SplitHueChannel(Image1->picture(), Image2->picture());
    Image2->PictureChanged();  // sized to the original first, should it ever differ
    Image2->Repaint();
}

// "IPF": the row and column projections of the hue picture, plotted on Image3
// and Image4 and over a copy of the original on Image6; the estimate goes to
// CentreX, CentreY and the white marker.
void TForm1::Button3Click(QObject* /*Sender*/) {
    // The plots take the size the layout gave their slots, in picture pixels
    // (the original's slot size), on every run, so that after a picture of
    // another size is opened they are neither cut off nor left in a corner.
    const QSize original = originalSize();
    const velmora::Projections result =
        velmora::RunIntegralProjections(Image1->picture(), Image2->picture(), original.width(),
                                        original.height(), {Image3->picture(), Image4->picture(), Image6->picture()});
    CentreX = result.centreX;
    CentreY = result.centreY;
    placeMarker(Shape1, velmora::EstimateMarkerBox({CentreX, CentreY}), kEstimateMarkerMinSide);
    Image3->Repaint();
    Image4->Repaint();
    Image1->Repaint();
    Image2->Repaint();
    Image6->PictureChanged();
}

// "refinig": moves the estimate to the darkest disc nearby, tries the radii
// 10 to 30 around it and marks the pupil with the aqua circle. An error ends
// the press: the log keeps the lines written so far, the estimate changes
// only once the refinement is complete, the caption and Shape2 only after the
// radius loop.
void TForm1::Button4Click(QObject* /*Sender*/) {
    Memo1->clear();
    const velmora::Point centre = velmora::RefineCentre(Image5->picture(), {CentreX, CentreY});
    CentreX = centre.x;
    CentreY = centre.y;
    Image1->Repaint();
    // The largest radius whose count is at most 450; 10 when none is.
    const int r = velmora::EstimateRadius(Image5->picture(), centre, [this](int radius, int count) {
        Memo1->appendPlainText(QStringLiteral("%1: %2").arg(radius).arg(count));
    });
    setWindowTitle(QString::number(r));
    placeMarker(Shape2, velmora::PupilMarkerBox({CentreX, CentreY}, r), kPupilMarkerMinSide);
}

// A click on the original picture: the file chosen in the dialog opens.
void TForm1::Image1Click(QObject* /*Sender*/) {
    if (!OpenPictureDialog1->Execute()) return;
    openPicture(OpenPictureDialog1->FileName());
}

// "Find pupil (<name>)" on the original's context menu.
void TForm1::FindPupilClick(QObject* /*Sender*/, std::size_t method) {
    const velmora::PictureResult result =
        velmora::RunMethods(Image1->picture(), {method}, {}, methodWorkspace_);
    const velmora::MethodOutcome& outcome = result.outcomes.front();
    if (!outcome.ok()) throw velmora::Error(outcome.error);
    std::optional<velmora::PupilEllipse> found;
    std::optional<double> toIris;
    Shape4->hide();
    if (!outcome.pupils.empty()) {
        const velmora::PupilFinding& pupil = outcome.pupils.front();
        found = velmora::EllipseOf(pupil);
        if (const std::optional<velmora::PupilEllipse> iris = velmora::IrisEllipseOf(pupil)) {
            Shape4->place(*iris, Image1->pos(), Image1->shownScale());
            toIris = pupil.radius / iris->radius;
        }
    }
    if (found) Shape3->place(*found, Image1->pos(), Image1->shownScale());
    else Shape3->hide();
    Label1->setText(PupilResultText(velmora::PupilMethods()[method].name, found, toIris));
    Label1->show();
}

// ---------------------------------------------------------------------------
// Opening a picture

// What a newly opened file starts from: a fresh start, every marker and the
// result line hidden, the zoom back to fit.
void TForm1::startOver() {
    startFresh();
    SetLeft(Shape1, -100);
    SetLeft(Shape2, -100);
    Shape3->hide();
    Shape4->hide();
    Label1->hide();
    Label1->clear();
    zoom_.reset();
}

void TForm1::openPicture(const QString& path) {
    if (OpensAsVideo(path)) return openVideo(path);
    velmora::Picture picture = velmora::LoadPictureFile(PicturePath(path));
    checkMemoryFor(picture);
    leaveVideo();
    Image1->setPicture(std::move(picture));
    startOver();
    LayOutPanels();
}

// A video opens as a picture does (a fresh start, the markers hidden, the
// zoom back to fit), its first frame as the original; one that cannot be
// read changes nothing.
void TForm1::openVideo(const QString& path) {
    std::unique_ptr<VideoMode> next = VideoMode::Open(*this, path);
    const PictureModePlaces places =
        video_ ? video_->places()
               : PictureModePlaces{GroupBox2->geometry(), GroupBox1->pos(), GroupBox3->pos(), Label1->geometry()};
    video_.reset();
    startOver();
    video_ = std::move(next);
    video_->enter(places);
}

void TForm1::leaveVideo() {
    if (!video_) return;
    video_->leave();
    video_.reset();
}

QSize TForm1::originalSize() const {
    if (video_) return video_->frameSize();
    return {::Width(Image1), ::Height(Image1)};
}

// The six slots each hold a copy of the picture's size (the original, the
// hue picture, both plots, the copy under the plots, the smoothed picture):
// a picture whose six copies the machine cannot hold is refused before
// anything is replaced. What the slots hold now is given back by opening.
void TForm1::checkMemoryFor(const velmora::Picture& picture) const {
    if (!availableMemory_) return;
    const std::optional<std::uint64_t> available = availableMemory_();
    if (!available) return;
    const std::uint64_t copy = std::uint64_t(picture.width()) * std::uint64_t(picture.height()) * 3;
    std::uint64_t held = 0;
    for (const ImageSlot* slot : {Image1, Image2, Image3, Image4, Image5, Image6}) held += slot->picture().bytes().size();
    if (6 * copy > *available + held)
        throw velmora::Error("Not enough memory to open a " + std::to_string(picture.width()) + " x " +
                             std::to_string(picture.height()) + " picture");
}

// Everything derived from the picture before is cleared, as at start: the
// pictures of the stages, the log, the caption and the centre estimate.
void TForm1::startFresh() {
    Image2->setPicture(velmora::Picture(0, 0, velmora::PixelFormat::Bit24));  // the layout makes it white
    for (ImageSlot* slot : {Image3, Image4, Image5, Image6}) slot->setPicture(velmora::Picture());
    Memo1->clear();
    setWindowTitle(QStringLiteral("Velmora"));
    CentreX = 0;
    CentreY = 0;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

// The file opens once the drop is over, so that the program it came from is
// not kept waiting while an error box is shown.
void TForm1::dropEvent(QDropEvent* event) {
    const QString file = DroppedFile(event->mimeData());
    if (file.isEmpty()) return;
    event->acceptProposedAction();
    QMetaObject::invokeMethod(this, [this, file] { Run([&] { openPicture(file); }); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Display scale

double TForm1::displayScale() const { return Image2->displayScale(); }

void TForm1::zoomIn() {
    const double next = ZoomInStep(displayScale());
    const QSize window = video_ ? video_->windowSize(next)
                                : LayoutWindowSize(Displayed(originalSize(), next), layoutAnchors());
    if (window.width() > kMaxWindowSide || window.height() > kMaxWindowSide) return;
    zoomTo(next);
}

void TForm1::zoomOut() { zoomTo(ZoomOutStep(displayScale())); }

void TForm1::zoomToFit() { zoomTo(std::nullopt); }

void TForm1::zoomTo(std::optional<double> zoom) {
    zoom_ = zoom;
    LayOutPanels();
}

LayoutAnchors TForm1::layoutAnchors() const {
    return {GroupBox1->pos(), Image2->pos(), Left(Button3) + ::Width(Button3), Image5->pos(),
            Top(Button4) + ::Height(Button4)};
}

// A marker's box in picture pixels, placed over the original as it is shown.
// Left, Top, Width, Height, in that order, each a move or resize of its own.
void TForm1::placeMarker(CircleMarker* marker, velmora::MarkerBox box, int minSide) {
    const QRect shown = MarkerOnScreen(box, Image1->pos(), Image1->shownScale(), minSide);
    SetLeft(marker, shown.left());
    SetTop(marker, shown.top());
    ::SetWidth(marker, shown.width());
    ::SetHeight(marker, shown.height());
}

QRect TForm1::availableArea() const {
    if (availableArea_) return availableArea_();
    if (const QScreen* s = screen()) return s->availableGeometry();
    return {0, 0, kMaxWindowSide, kMaxWindowSide};
}

// ---------------------------------------------------------------------------
// Handlers of the stages

// "changed miedian filter": the smoothed gray picture of the original into Image5.
void TForm1::Button5Click(QObject* /*Sender*/) {
    velmora::SmoothPicture(Image1->picture(), Image5->picture());
    Image5->Repaint();
}

void TForm1::GroupBox2MouseMove(QObject* Sender, ShiftState Shift, int X, int Y) {
    if (auto* control = qobject_cast<QWidget*>(Sender)) DragControl(control, Shift, X, Y);
}

// "+": smooths Image5 once more, in place.
void TForm1::Button1Click(QObject* /*Sender*/) {
    velmora::SmoothPicture(Image5->picture(), Image5->picture());
    Image5->Repaint();
}

// ---------------------------------------------------------------------------
// Layout: every value is read when its step runs, so positions the user left
// by dragging a panel count.

void TForm1::LayOutPanels() {
    // The controls' geometry, not the window's outer size.
    using ::Height, ::SetHeight, ::SetWidth, ::Width;
    // The original's size in picture pixels, and as the stage slots show it.
    const int W = originalSize().width();
    const int H = originalSize().height();
    const double scale = zoom_    ? *zoom_
                         : video_ ? video_->fitScale(availableArea().size())
                                  : FitDisplay({W, H}, availableArea().size(), layoutAnchors()).scale;
    // A video's original stands in a panel of its own size, the stage panels beside it.
    if (video_) video_->placePanels(scale, !zoom_);
    for (ImageSlot* slot : {Image2, Image3, Image4, Image6, Image5}) slot->setDisplayScale(scale);
    SetWidth(Image2, Displayed(W, scale));
    SetHeight(Image2, Displayed(H, scale));
    Image2->picture().setWidth(W);
    Image2->PictureChanged();
    Image2->picture().setHeight(H);
    Image2->PictureChanged();
    SetLeft(Image3, Width(Image2) + Left(Image2) + 10);
    SetWidth(Image3, Width(Image2));
    SetHeight(Image3, Height(Image2));
    SetTop(Image4, Height(Image2) + Top(Image2) + 10);
    SetWidth(Image4, Width(Image2));
    SetHeight(Image4, Height(Image2));
    SetLeft(Image6, Left(Image3));
    SetTop(Image6, Top(Image4));
    SetWidth(Image6, Width(Image2));
    SetHeight(Image6, Height(Image2));
    SetWidth(GroupBox1, std::max(Width(Image3) + Left(Image3) + 15, Left(Button3) + Width(Button3) + 15));
    SetHeight(GroupBox1, Height(Image4) + Top(Image4) + 15);
    SetWidth(Image5, Width(Image2));
    SetHeight(Image5, Height(Image2));
    SetHeight(GroupBox3, std::max(Height(Image5) + Top(Image5) + 15, Height(Button4) + Top(Button4) + 15));
    SetWidth(GroupBox3, Width(Image5) + Left(Image5) + 15);
    SetTop(GroupBox3, Height(GroupBox1) + Top(GroupBox1) + 10);
    Form1->SetWidth(Width(GroupBox1) + Left(GroupBox1) + 15);
    Form1->SetHeight(Height(GroupBox3) + Top(GroupBox3) + 55);
    if (video_) video_->finishLayout();
    keepOnScreen();
}

// ---------------------------------------------------------------------------
// Outer size

QSize TForm1::frameExtra() const { return frameGeometry().size() - size(); }

int TForm1::Width() const { return frameGeometry().width(); }
int TForm1::Height() const { return frameGeometry().height(); }

void TForm1::SetWidth(int width) {
    outerSize_ = QSize(width, Height());
    applyOuterSize();
}

void TForm1::SetHeight(int height) {
    outerSize_ = QSize(Width(), height);
    applyOuterSize();
}

void TForm1::applyOuterSize() {
    appliedFrame_ = frameExtra();
    resize((outerSize_ - appliedFrame_).expandedTo(QSize(0, 0)));
}

// The window system tells the frame's size only after the window is shown;
// when it changes, the outer size is applied again.
void TForm1::followFrame() {
    if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    if (frameExtra() != appliedFrame_) {
        applyOuterSize();
        keepOnScreen();
    }
}

// A shown window that reaches past the available area is moved back into
// it, as far as its size allows; one that lies inside stays where it is.
void TForm1::keepOnScreen() {
    if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    const QRect area = availableArea();
    const QRect frame(pos(), QSize(Width(), Height()));
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    if (QPoint(x, y) != frame.topLeft()) move(x, y);
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    followFrame();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    followFrame();
}

// ---------------------------------------------------------------------------
// Dragging

void DragControl(QWidget* Control, ShiftState Shift, int X, int Y) {
    if (Shift.leftButton()) {
        if (!Dragging) {
            Dragging = true;
            DragStartX = X;
            DragStartY = Y;
        }
        SetLeft(Control, Left(Control) + X - DragStartX);
        SetTop(Control, Top(Control) + Y - DragStartY);
    }
    if (!Shift.leftButton() && Dragging) Dragging = false;
}
