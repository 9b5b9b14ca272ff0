#pragma once
// "Analyse all": a whole video through the frame reader and the per-frame
// run every front end shares (`velmora-batch --method ellipse FILE`), on a
// thread of its own,
// with a count of the frames done and a way to stop it. Its records are the
// batch tool's, and so are their JSON Lines and CSV texts, byte for byte.

#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "evaluation/record.h"
#include "pupillometry/pupillometry.h"

class WholeVideoAnalysis {
public:
    // `file`: the video as the window opened it (the records' "file").
    explicit WholeVideoAnalysis(std::string file);
    // Stops the run and waits for it.
    ~WholeVideoAnalysis();
    WholeVideoAnalysis(const WholeVideoAnalysis&) = delete;
    WholeVideoAnalysis& operator=(const WholeVideoAnalysis&) = delete;

    void start();
    // Stops the run at the next frame; it then ends as cancelled.
    void cancel() { cancelled_ = true; }

    // Frames done so far, and how many there are (-1 until known).
    std::int64_t done() const { return done_; }
    std::int64_t total() const { return total_; }
    bool finished() const { return finished_; }
    bool cancelled() const { return cancelled_; }

    // Once finished and not cancelled: the records in frame order (a
    // damaged video's last record is its error), and their texts as
    // velmora-batch --method ellipse prints them (with --csv).
    const std::vector<velmora::evaluation::Record>& records() const { return records_; }
    // Its blinks and longer closures, in time order.
    const std::vector<velmora::pupillometry::BlinkEvent>& events() const { return events_; }
    std::string jsonLines() const;
    std::string csv() const;
    // The trace as velmora-batch --plot draws it.
    QImage tracePlot() const;

private:
    void run();

    std::string file_;
    std::vector<velmora::evaluation::Record> records_;
    std::vector<velmora::pupillometry::BlinkEvent> events_;
    bool frames_ = true;  // the input was read frame by frame
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> total_{-1};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};
