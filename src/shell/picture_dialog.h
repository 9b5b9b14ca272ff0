#pragma once
// The picture open dialog: a modal file-open dialog with a preview of the
// selected picture and its size. One object for the life of the window: each
// time it opens it starts with the file name and the filter entry of the last
// time a file was chosen in it; cancelling changes neither.

#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QFileDialog;
class QLabel;

// Shows the folders, and the files whose extension (the text after the last
// dot, in any case) is one of the current filter entry's.
class PictureFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // Extensions without the dot, lower case.
    void setExtensions(QStringList extensions);
    const QStringList& extensions() const { return extensions_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QStringList extensions_;
};

// The preview pane: the selected picture scaled to fit, and its size under it.
// A file that does not open as a picture shows nothing.
class PicturePreview : public QWidget {
    Q_OBJECT
public:
    explicit PicturePreview(QWidget* parent = nullptr);
    void showFile(const QString& path);
    // "154 x 74", or empty when nothing is shown.
    QString sizeText() const;
    bool showsPicture() const;

private:
    QLabel* picture_;
    QLabel* size_;
};

class PictureOpenDialog : public QObject {
    Q_OBJECT
public:
    // The dialog is modal over `owner`, which also owns this object.
    explicit PictureOpenDialog(QWidget* owner);
    ~PictureOpenDialog() override;

    // The filter list as it is shown, first entry selected the first time:
    // "All" pictures, one entry a picture kind, then "Videos".
    static const QStringList& FilterTexts();
    // The extensions one entry of FilterTexts() matches: the patterns between
    // its parentheses, split at the semicolons.
    static QStringList ExtensionsOf(const QString& filterText);

    // Shows the dialog; true when the user chose a file.
    bool Execute();
    // The file chosen last (kept when a later run is cancelled).
    QString FileName() const { return fileName_; }
    // The filter entry the dialog starts with next time.
    QString FilterText() const { return filterText_; }

    // The dialog itself, made on first use and kept; for tests and pictures
    // of the window.
    QFileDialog* dialog();
    PictureFilterProxy* proxy();
    PicturePreview* preview();

    // What runs the dialog once it is set up for a run: returns
    // QDialog::Accepted or QDialog::Rejected. By default the modal loop; tests
    // put a scripted user here.
    using Runner = std::function<int(QFileDialog&)>;
    void setRunner(Runner runner) { runner_ = std::move(runner); }

private:
    void build();
    void useFilter(const QString& text);

    QWidget* owner_;
    QFileDialog* dialog_ = nullptr;
    PictureFilterProxy* proxy_ = nullptr;
    PicturePreview* preview_ = nullptr;
    QString fileName_;
    QString filterText_;
    Runner runner_;
};
