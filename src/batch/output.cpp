#include "batch/output.h"

namespace velmora::batch {

RecordWriter::RecordWriter(const Options& options, const Labels* labels, bool withFrames, std::ostream& out)
    : options_(options), labels_(labels), withFrames_(withFrames), out_(out) {}

void RecordWriter::begin() {
    if (options_.csv) out_ << CsvHeader(labels_ != nullptr, withFrames_) << "\n" << std::flush;
}

void RecordWriter::print(const Record& record) {
    anyFailed_ |= !record.error.empty();
    out_ << (options_.csv ? FormatCsv(record, labels_ != nullptr, withFrames_) : FormatJson(record)) << "\n"
         << std::flush;
}

void RecordWriter::write(const Record& record) {
    print(record);
    if (!labels_) return;
    if (record.score) {
        board_.addScored(*record.score);
    } else if (record.truth) {
        board_.addFailed();
    } else if (record.frame) {
        board_.addUnlabelledFrame();
    } else {
        board_.addUnlabelled(record.file);
    }
}

void RecordWriter::writeVideoError(const Record& record) { print(record); }

}  // namespace velmora::batch
