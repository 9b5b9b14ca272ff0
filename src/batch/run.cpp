/*
 * Carries out a batch command from its arguments to its exit status. Options and output places are
 * checked first, and a problem there returns 2 before an input is handed to the InputRun. The run
 * feeds the RecordWriter, which is the shared state: the scores, blink events and failure flag are
 * read from it once the run has finished. The summaries, the events file and the plot follow in
 * that order, unless a signal ended the run early.
 */
#include "batch/run.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "batch/output.h"
#include "evaluation/labels.h"
#include "evaluation/plot.h"
#include "evaluation/text.h"
#include "inputs/frame_reader.h"
#include "inputs/input_run.h"
#include "inputs/interrupts.h"
#include "picture_files/picture_file.h"
#include "qt/qt_module.h"
#include "velmora/version.h"

namespace velmora::batch {

using evaluation::Labels;
using inputs::Options;

int RunBatch(const Options& options, std::ostream& out, std::ostream& err, bool progress) {
    std::optional<Labels> labels;
    if (options.truth) {
        try {
            labels = evaluation::LoadLabels(*options.truth);
        } catch (const std::exception& e) {
            err << "velmora-batch: " << e.what() << "\n";
            return 2;
        }
    }
    if (options.saveDir) {
        std::error_code ec;
        std::filesystem::create_directories(*options.saveDir, ec);
        // create_directories reports no error for a directory that already exists. The second test
        // refuses a path that is something else.
        if (ec || !std::filesystem::is_directory(*options.saveDir)) {
            err << "velmora-batch: cannot use " << evaluation::JsonString(options.saveDir->string())
                << " as the save directory" << (ec ? ": " + ec.message() : std::string()) << "\n";
            return 2;
        }
    }

    std::vector<bool> isVideo;
    // Kept parallel to options.files, so one index serves both below.
    for (const std::string& file : options.files) isVideo.push_back(inputs::IsVideoInput(file));
    const bool videos = std::find(isVideo.begin(), isVideo.end(), true) != isVideo.end();
    if (options.plot) {
        // A video together with a picture is refused, a single video passes. The TracePlot call
        // below relies on this when it takes files[0] as the video.
        if (videos && !(options.files.size() == 1 && isVideo[0])) {
            err << "velmora-batch: --plot draws one video at a time, or the pictures scored with --truth\n";
            return 2;
        }
        if (!videos && !labels) {
            err << "velmora-batch: --plot needs one video, or pictures scored with --truth\n";
            return 2;
        }
    }

    const bool signal = videos && inputs::FollowsSignal(options);
    if (const std::string problem = inputs::CheckSignalOptions(options, videos); !problem.empty()) {
        err << "velmora-batch: " << problem << "\n";
        return 2;
    }
    std::ofstream eventsFile;
    if (options.events) {
        // Opened before the run, so an unwritable path is reported before the work and not after
        // it. An existing file is emptied at this point, even if the run is interrupted later.
        eventsFile.open(*options.events, std::ios::binary | std::ios::trunc);
        if (!eventsFile) {
            err << "velmora-batch: cannot write the events file " << evaluation::JsonString(options.events->string())
                << "\n";
            return 2;
        }
    }

    // Pictures alone: at most one worker a file, and a count of files as the
    // progress; with videos, each video shows its own.
    unsigned jobs = static_cast<unsigned>(options.jobs > 0 ? options.jobs : inputs::DefaultJobs());
    // 8 jobs for 3 pictures become 3. The inner max keeps the limit at 1 for an empty list.
    if (!videos) jobs = std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(options.files.size(), 1)));
    const bool fileProgress = progress && !videos && options.files.size() > 1;
    RecordWriter writer(options, labels.has_value(), videos, out, fileProgress ? &err : nullptr);
    writer.begin();
    std::vector<evaluation::MethodTrace> traces;
    {
        // Progress comes from the writer or from the run but not from both: fileProgress needs a
        // batch without videos, this needs one with them.
        inputs::InputRun run(options, labels ? &*labels : nullptr, writer, jobs, progress && videos ? &err : nullptr);
        run.setInterruptCheck([] { return inputs::InterruptSignal() != 0; });
        for (std::size_t i = 0; i < options.files.size(); ++i) {
            if (isVideo[i]) {
                // Traces are collected only for a plot, their one reader.
                run.video(options.files[i], options.plot ? &traces : nullptr);
            } else {
                run.picture(options.files[i]);
            }
        }
        // Must come before the writer's results are read. The end of the block then destroys the
        // run while the writer, labels and traces it was given still exist.
        run.finish();
    }
    if (fileProgress) err << "\n";
    // Inside this block `signal` is the number of the caught signal and hides the bool of the same
    // name.
    if (const int signal = inputs::InterruptSignal()) {
        // The records written stay, each a whole line, and so do the events
        // ended by then; no summary, no plot.
        if (options.events) eventsFile << evaluation::BlinkEventsCsv(writer.events()) << std::flush;
        err << "velmora-batch: interrupted\n" << std::flush;
        return inputs::InterruptedStatus(signal);
    }
    if (labels) err << writer.scores().summary() << std::flush;
    bool failed = writer.anyFailed();
    if (signal) {
        std::vector<std::string> videoFiles;
        for (std::size_t i = 0; i < options.files.size(); ++i) {
            if (isVideo[i]) videoFiles.push_back(options.files[i]);
        }
        err << evaluation::BlinkEventsSummary(videoFiles, writer.events()) << std::flush;
    }
    if (options.events) {
        eventsFile << evaluation::BlinkEventsCsv(writer.events());
        // Closing flushes the buffer, so a failed write, on a full disk for example, may show only
        // now. The stream is therefore tested after it.
        eventsFile.close();
        if (!eventsFile) {
            err << "velmora-batch: cannot write the events file " << evaluation::JsonString(options.events->string())
                << "\n";
            failed = true;
        }
    }
    if (options.plot) {
        const evaluation::Plot plot = videos ? evaluation::TracePlot(traces, options.files[0])
                                             : evaluation::RatePlot(writer.scores().rateCurves(),
                                                                    writer.scores().confidenceCurves());
        // |= evaluates its right side even when `failed` is already true, so the plot is still
        // written after a failed input.
        failed |= !QtSide().writePlot(*options.plot, plot, err);
    }
    return failed ? 1 : 0;
}

int BatchMain(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
              bool progress) {
    const inputs::ParsedArguments parsed = inputs::ParseArguments(arguments);
    if (!parsed.error.empty()) {
        err << "velmora-batch: " << parsed.error << "\n" << inputs::UsageText();
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        out << inputs::UsageText();
        return 0;
    }
    if (options.version) {
        out << "velmora-batch " << kVersion << "\n";
        return 0;
    }
    if (options.saveDir) {
        // Matters only when saving, because saved pictures are named by stem and two inputs with
        // one stem would share file names. RunBatch does not repeat this check.
        if (const std::string clash = inputs::FindStemClash(options.files); !clash.empty()) {
            err << "velmora-batch: " << clash << "\n" << inputs::UsageText();
            return 2;
        }
    }
    return RunBatch(options, out, err, progress);
}

}  // namespace velmora::batch
