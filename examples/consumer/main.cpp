// velmora-record FILE...: reads each BMP file, runs every method of the table
// on it and prints its record, one JSON line a file, as velmora-batch
// --method both prints it. Built against an installed Velmora: its
// standard-library-only core reads the common BMP layouts (uncompressed at 1,
// 4, 8, 24 and 32 bits a pixel, run lengths at 4 and 8) without Qt; the batch
// tool reads the other picture kinds as well.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <velmora/evaluation/record.h>
#include <velmora/pipeline/methods.h>
#include <velmora/platform/bitmap_file.h>
#include <velmora/platform/error.h>
#include <velmora/version.h>

namespace {

constexpr const char* kBitmapInvalid = "Bitmap image is not valid";
// A run-length file is read whole: no larger than the batch tool reads.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{512} << 20;

void ReadAt(std::ifstream& in, std::uint64_t at, std::span<std::uint8_t> into) {
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size())))
        throw velmora::Error(kBitmapInvalid);
}

// Reads the headers and checks them against the file's size before anything
// else: a hostile file gets an Error, never a read past its end or a picture
// beyond the size limit. Plain layouts go row by row straight into the
// picture; run-length ones are checked and decoded from the whole file.
velmora::Picture ReadBitmap(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    if (!in || failed) throw velmora::Error("Cannot open file " + path.string());
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uintmax_t>(size, velmora::kBitmapHeadBytes)));
    ReadAt(in, 0, head);
    const velmora::CheckedBitmap layout = velmora::CheckBitmapHead(head, size);
    if (velmora::IsPlainBitmap(layout)) {
        return velmora::DecodePlainBitmap(layout, head, [&](std::uint64_t at, std::span<std::uint8_t> into) {
            ReadAt(in, at, into);
        });
    }
    if (layout.compression == 1 || layout.compression == 2) {
        if (size > kMaxFileBytes) throw velmora::Error(kBitmapInvalid);
        std::vector<std::uint8_t> file(static_cast<std::size_t>(size));
        ReadAt(in, 0, file);
        return velmora::DecodeRunLengthBitmap(file, velmora::CheckBitmapFile(file));
    }
    throw velmora::Error("This BMP layout needs the batch tool (Qt's reader): " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty() || files[0] == "--help" || files[0] == "--version") {
        std::cout << "velmora-record " << velmora::kVersion << ": velmora-record FILE.bmp...\n";
        return files.empty() ? 2 : 0;
    }
    // Every method of the table ("both"), default settings, one workspace for
    // the whole run.
    const velmora::MethodSelection methods = *velmora::ParseMethodSelection("both");
    velmora::MethodWorkspace workspace;
    bool anyFailed = false;
    for (const std::string& file : files) {
        velmora::evaluation::Record record;
        try {
            const velmora::Picture picture = ReadBitmap(file);
            record = velmora::evaluation::MakeRecord(file, velmora::RunMethods(picture, methods, {}, workspace));
        } catch (const std::bad_alloc&) {
            record = velmora::evaluation::ErrorRecord(file, "Out of memory");
        } catch (const std::exception& e) {
            record = velmora::evaluation::ErrorRecord(file, e.what());
        }
        anyFailed |= !record.error.empty();
        std::cout << velmora::evaluation::FormatJson(record) << "\n";
    }
    return anyFailed ? 1 : 0;
}
