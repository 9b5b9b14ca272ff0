#include "batch/output.h"

namespace velmora::batch {

RecordWriter::RecordWriter(const Options& options, const Labels* labels, bool withFrames, std::ostream& out)
    : options_(options), labels_(labels), withFrames_(withFrames), out_(out) {}

void RecordWriter::begin() {
    if (options_.csv) out_ << CsvHeader(labels_ != nullptr, withFrames_, options_.method) << "\n" << std::flush;
}

void RecordWriter::print(const Record& record) {
    anyFailed_ |= !record.error.empty();
    out_ << (options_.csv ? FormatCsv(record, labels_ != nullptr, withFrames_, options_.method) : FormatJson(record)) << "\n"
         << std::flush;
}

namespace {

// One method's score of a record into its board: scored, failed (labelled
// but not analysed) or unlabelled.
void CountScore(Scoreboard& board, const Record& record, const std::optional<Score>& score) {
    if (score) {
        board.addScored(*score);
    } else if (record.truth) {
        board.addFailed(record.truth->noPupil());
    } else if (record.frame) {
        board.addUnlabelledFrame();
    } else {
        board.addUnlabelled(record.file);
    }
}

}  // namespace

void RecordWriter::write(const Record& record) {
    print(record);
    if (!labels_) return;
    if (RunsTwoStage(options_.method)) CountScore(board_, record, record.score);
    if (RunsEllipse(options_.method)) CountScore(ellipseBoard_, record, record.ellipseScore);
}

std::string RecordWriter::summary() const {
    switch (options_.method) {
    case Method::TwoStage: return board_.summary();
    case Method::Ellipse: return "method: ellipse\n" + ellipseBoard_.summary();
    case Method::Both: break;
    }
    return Scoreboard::summary({{kTypicalRunMethod, &board_}, {kEllipseMethod, &ellipseBoard_}});
}

std::vector<RateCurve> RecordWriter::rateCurves() const {
    std::vector<RateCurve> curves;
    if (RunsTwoStage(options_.method)) curves.push_back(RateCurveOf(kTypicalRunMethod, board_));
    if (RunsEllipse(options_.method)) curves.push_back(RateCurveOf(kEllipseMethod, ellipseBoard_));
    return curves;
}

void RecordWriter::writeVideoError(const Record& record) { print(record); }

}  // namespace velmora::batch
