#pragma once
// Plots painted with QPainter into a fixed-size picture in a fixed font
// (DejaVu Sans), so that the same data gives the same PNG: the --plot of
// velmora-batch, laid out by the evaluation room (evaluation/plot.h).

#include <filesystem>
#include <ostream>

#include <QImage>

#include "evaluation/plot.h"

namespace velmora {

QImage DrawPlot(const evaluation::Plot& plot);
// Draws and saves the plot as PNG; on failure prints a message to `err` and
// returns false.
bool WritePlot(const std::filesystem::path& path, const evaluation::Plot& plot, std::ostream& err);

}  // namespace velmora
