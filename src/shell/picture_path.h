#pragma once
// A file name from the window (a QString) as the loader takes it: in the
// file system's own encoding.

#include <QFile>
#include <QString>
#include <filesystem>

inline std::filesystem::path PicturePath(const QString& fileName) {
    return std::filesystem::path(QFile::encodeName(fileName).toStdString());
}
