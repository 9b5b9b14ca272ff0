/*
 * Writes each record as one JSON or CSV line and gathers what outlives the lines: scores, failure
 * flag and blink events. begin has to run before the first record so that the CSV header leads;
 * header and rows take the same column choices, which keeps them aligned.
 */
#include "batch/output.h"

#include "evaluation/record.h"

namespace velmora::batch {

// Options and streams are held by reference or pointer and must outlive the writer.
RecordWriter::RecordWriter(const inputs::Options& options, bool withTruth, bool withFrames, std::ostream& out,
                           std::ostream* progress)
    : options_(options), withTruth_(withTruth), withFrames_(withFrames), out_(out), progress_(progress),
      signal_(inputs::SignalColumnsOf(options, withFrames)), scores_(options.methods) {}

void RecordWriter::begin() {
    if (options_.csv) out_ << evaluation::CsvHeader(withTruth_, withFrames_, options_.methods, signal_) << "\n" << std::flush;
}

void RecordWriter::print(const evaluation::Record& record) {
    anyFailed_ |= !record.error.empty();
    out_ << (options_.csv ? evaluation::FormatCsv(record, withTruth_, withFrames_, options_.methods, signal_)
                          : evaluation::FormatJson(record))
         << "\n"
         << std::flush;
}

void RecordWriter::write(const evaluation::Record& record) {
    print(record);
    if (withTruth_) scores_.add(record);
    if (progress_) *progress_ << "\r" << ++written_ << "/" << options_.files.size() << " files" << std::flush;
}

// Sets the failure flag through print but leaves scores and progress untouched.
void RecordWriter::writeVideoError(const evaluation::Record& record) { print(record); }

void RecordWriter::blinkEvent(const std::string& file, const pupillometry::BlinkEvent& event) {
    events_.emplace_back(file, event);
}

}  // namespace velmora::batch
