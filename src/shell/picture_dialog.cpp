#include "shell/picture_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

#include "picture_files/picture_file.h"
#include "qt/picture_image.h"
#include "shell/picture_path.h"

// ---------------------------------------------------------------------------
// Filter

void PictureFilterProxy::setExtensions(QStringList extensions) {
    extensions_ = std::move(extensions);
    invalidateFilter();
}

bool PictureFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files) return true;
    const QModelIndex index = files->index(sourceRow, 0, sourceParent);
    if (files->isDir(index)) return true;
    // The extension is what follows the last dot of the name.
    const QString name = files->fileName(index);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    return extensions_.contains(name.mid(dot + 1).toLower());
}

// ---------------------------------------------------------------------------
// Preview

namespace {
constexpr int kPreviewWidth = 180;
constexpr int kPreviewHeight = 140;
}  // namespace

PicturePreview::PicturePreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PicturePreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("PreviewPicture"));
    picture_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setFixedSize(kPreviewWidth + 4, kPreviewHeight + 4);
    size_ = new QLabel(this);
    size_->setObjectName(QStringLiteral("PreviewSize"));
    size_->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture_);
    layout->addWidget(size_);
    layout->addStretch(1);
}

void PicturePreview::showFile(const QString& path) {
    picture_->clear();
    size_->clear();
    if (!QFileInfo(path).isFile()) return;
    velmora::Picture picture;
    try {
        picture = velmora::LoadPictureFile(PicturePath(path));
    } catch (...) {
        return;  // not a picture we can open: the pane stays empty
    }
    if (picture.empty()) return;
    QPixmap pixmap = QPixmap::fromImage(velmora::PictureView(picture));  // a deep copy
    if (pixmap.width() > kPreviewWidth || pixmap.height() > kPreviewHeight)
        pixmap = pixmap.scaled(kPreviewWidth, kPreviewHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture_->setPixmap(pixmap);
    size_->setText(QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height()));
}

QString PicturePreview::sizeText() const { return size_->text(); }

bool PicturePreview::showsPicture() const { return !picture_->pixmap().isNull(); }

// ---------------------------------------------------------------------------
// Dialog

PictureOpenDialog::PictureOpenDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

PictureOpenDialog::~PictureOpenDialog() = default;

const QStringList& PictureOpenDialog::FilterTexts() {
    // Every kind the loader opens: the four first kinds, then the photograph
    // kinds, each with its entry in the same order; then the videos.
    static const QStringList texts = {
        QStringLiteral("All (*.bmp;*.ico;*.emf;*.wmf;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp)"),
        QStringLiteral("Bitmaps (*.bmp)"),
        QStringLiteral("Icons (*.ico)"),
        QStringLiteral("Enhanced Metafiles (*.emf)"),
        QStringLiteral("Metafiles (*.wmf)"),
        QStringLiteral("PNG Images (*.png)"),
        QStringLiteral("JPEG Images (*.jpg;*.jpeg)"),
        QStringLiteral("TIFF Images (*.tif;*.tiff)"),
        QStringLiteral("WebP Images (*.webp)"),
        // Videos open frame by frame; what a file holds decides, not its name.
        QStringLiteral("Videos (*.mp4;*.m4v;*.mov;*.mkv;*.webm;*.avi;*.ts;*.mts;*.m2ts;*.mpg;*.mpeg;*.mjpeg;*.h264;*.264)")};
    return texts;
}

QStringList PictureOpenDialog::ExtensionsOf(const QString& filterText) {
    const qsizetype open = filterText.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filterText.lastIndexOf(QLatin1Char(')'));
    QStringList extensions;
    if (open < 0 || close < open) return extensions;
    for (const QString& pattern : filterText.mid(open + 1, close - open - 1).split(QLatin1Char(';'))) {
        if (pattern.startsWith(QLatin1String("*."))) extensions << pattern.mid(2).toLower();
    }
    return extensions;
}

QFileDialog* PictureOpenDialog::dialog() {
    if (!dialog_) build();
    return dialog_;
}

PictureFilterProxy* PictureOpenDialog::proxy() {
    dialog();
    return proxy_;
}

PicturePreview* PictureOpenDialog::preview() {
    dialog();
    return preview_;
}

void PictureOpenDialog::build() {
    // Qt's own dialog, not the desktop's: it takes the preview pane and our
    // filter. It has no read-only check box to hide, and it can be resized.
    dialog_ = new QFileDialog(owner_);
    dialog_->setObjectName(QStringLiteral("OpenPictureDialog1"));
    dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog_->setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name need not exist: opening it then fails with the loader's
    // "Cannot open file" message.
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setSizeGripEnabled(true);

    // Qt reads a filter's patterns as separated by blanks, so it takes
    // "*.bmp;*.ico;..." for one pattern that matches nothing. The
    // texts are shown as they are; the files are matched by our proxy, and
    // the file model below it is told to let every file through.
    proxy_ = new PictureFilterProxy(dialog_);
    dialog_->setProxyModel(proxy_);
    dialog_->setNameFilters(FilterTexts());
    connect(dialog_, &QFileDialog::filterSelected, this, &PictureOpenDialog::useFilter);

    preview_ = new PicturePreview(dialog_);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog_->layout()))
        grid->addWidget(preview_, 0, grid->columnCount(), grid->rowCount(), 1);
    connect(dialog_, &QFileDialog::currentChanged, preview_, &PicturePreview::showFile);

    // Qt's dialog closes without the name-completion popup when a name is
    // typed and Enter pressed while the popup shows: the popup would stay on
    // the screen over the window. It goes with the dialog.
    connect(dialog_, &QDialog::finished, this, [this] {
        if (auto* name = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            if (QCompleter* completer = name->completer()) completer->popup()->hide();
    });

    useFilter(FilterTexts().front());
}

void PictureOpenDialog::useFilter(const QString& text) {
    proxy_->setExtensions(ExtensionsOf(text));
    if (auto* files = qobject_cast<QFileSystemModel*>(proxy_->sourceModel())) files->setNameFilters({});
}

bool PictureOpenDialog::Execute() {
    QFileDialog& d = *dialog();
    if (filterText_.isEmpty()) filterText_ = FilterTexts().front();
    d.selectNameFilter(filterText_);
    useFilter(filterText_);
    if (!fileName_.isEmpty()) d.selectFile(fileName_);
    preview_->showFile(fileName_);

    const int result = runner_ ? runner_(d) : d.exec();
    if (result != QDialog::Accepted) return false;
    const QStringList files = d.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return false;
    fileName_ = files.front();
    filterText_ = d.selectedNameFilter();
    return true;
}
