#pragma once
// A fresh main window for each test, with the unit's state as at program start
// and the error box replaced by a recorder.

#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/Unit1.h"

struct ErrorBoxCall {
    QString caption;
    QString text;
};

class WindowTest : public ::testing::Test {
protected:
    static constexpr QRect kLargeScreen{0, 0, 4000, 3000};

    void SetUp() override { makeWindow(); }
    // A new window as at program start, in place of the one there is.
    void makeWindow() {
        form.reset();
        errors.clear();
        CentreX = 0;
        CentreY = 0;
        Dragging = false;
        DragStartX = 0;
        DragStartY = 0;
        form = std::make_unique<TForm1>();
        // A screen large enough for every picture the tests open at full size.
        form->setAvailableArea([] { return kLargeScreen; });
        form->setErrorBox([this](const QString& caption, const QString& text) {
            errors.push_back({caption, text});
        });
        // The user at the open dialog: cancels unless told which file to choose.
        form->OpenPictureDialog1->setRunner([this](QFileDialog& dialog) {
            ++dialogRuns;
            if (!choice) return int(QDialog::Rejected);
            if (onDialog) onDialog(dialog);
            dialog.selectFile(*choice);
            return int(QDialog::Accepted);
        });
    }
    // Clicks the original picture with `file` chosen in the dialog (or the
    // dialog cancelled).
    void clickOriginal(std::optional<QString> file) {
        choice = std::move(file);
        QTest::mouseClick(form->Image1, Qt::LeftButton, {}, QPoint(2, 2));
    }

    void TearDown() override { form.reset(); }

    // Puts a picture of the given size in as the original, hides the markers
    // and lays out the panels again, as opening a file does (without clearing
    // what the stages derived: the fresh start has tests of its own).
    void openPicture(int width, int height) {
        form->Image1->setPicture(velmora::Picture(width, height));
        form->Shape1->move(-100, form->Shape1->y());
        form->Shape2->move(-100, form->Shape2->y());
        form->LayOutPanels();
    }

    std::unique_ptr<TForm1> form;
    std::vector<ErrorBoxCall> errors;
    std::optional<QString> choice;  // the file the user chooses; none: cancel
    std::function<void(QFileDialog&)> onDialog;  // what else the user does there
    int dialogRuns = 0;
};

// Left, top, width, height.
inline std::vector<int> Geometry(const QWidget* w) { return {w->x(), w->y(), w->width(), w->height()}; }
