#include "batch/run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "batch/output.h"
#include "batch/plot.h"
#include "batch/saved_pictures.h"
#include "batch/text.h"
#include "batch/truth.h"
#include "batch/video_run.h"
#include "platform/error.h"
#include "picture_files/picture_file.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace velmora::batch {

Record AnalyseOriginal(const std::string& file, const Picture& original, const Options& options,
                       BatchWorkspace& workspace) {
    std::optional<Analysis> analysis;
    if (RunsTwoStage(options.method)) {
        analysis = AnalysePicture(
            original, {.plusPasses = options.plus, .keepPictures = options.saveDir.has_value()}, workspace.analysis);
    }
    std::optional<std::optional<PupilEllipse>> ellipse;
    if (RunsEllipse(options.method)) ellipse = FindPupilEllipse(original, workspace.ellipse);

    Record record = analysis ? MakeRecord(file, *analysis) : MakeEllipseRecord(file, original.width(), original.height(), *ellipse);
    if (analysis && ellipse) AddEllipse(record, *ellipse);
    if (options.saveDir) {
        try {
            SaveAnalysis(*options.saveDir, SaveStem(file), original, analysis ? &*analysis : nullptr,
                         ellipse ? &*ellipse : nullptr);
        } catch (const Error& e) {
            // The analysis stands; the file still failed.
            if (record.error.empty()) {
                Record failed = ErrorRecord(file, e.what());
                failed.twoStage = record.twoStage;
                return failed;
            }
        }
    }
    return record;
}

Record ProcessFile(const std::string& file, const Options& options, BatchWorkspace& workspace) {
    try {
        const Picture original = LoadPictureFile(std::filesystem::path(file), PictureKinds::Batch);
        return AnalyseOriginal(file, original, options, workspace);
    } catch (const std::bad_alloc&) {
        return ErrorRecord(file, "Out of memory");
    } catch (const std::exception& e) {
        return ErrorRecord(file, e.what());
    } catch (...) {
        return ErrorRecord(file, "An unexpected error occurred");
    }
}

int RunBatch(const Options& options, std::ostream& out, std::ostream& err, bool progress) {
    std::optional<Labels> labels;
    if (options.truth) {
        try {
            labels = LoadLabels(*options.truth);
        } catch (const std::exception& e) {
            err << "velmora-batch: " << e.what() << "\n";
            return 2;
        }
    }
    if (options.saveDir) {
        std::error_code ec;
        std::filesystem::create_directories(*options.saveDir, ec);
        if (ec || !std::filesystem::is_directory(*options.saveDir)) {
            err << "velmora-batch: cannot use " << JsonString(options.saveDir->string())
                << " as the save directory" << (ec ? ": " + ec.message() : std::string()) << "\n";
            return 2;
        }
    }

    // A video among the inputs: frames are spread over the workers instead.
    if (std::any_of(options.files.begin(), options.files.end(), IsVideoInput)) {
        return RunWithVideos(options, labels ? &*labels : nullptr, out, err, progress);
    }
    if (options.plot && !labels) {
        err << "velmora-batch: --plot needs one video, or pictures scored with --truth\n";
        return 2;
    }

    const std::size_t count = options.files.size();
    std::vector<std::optional<Record>> results(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};

    const auto work = [&] {
        BatchWorkspace workspace;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            Record record = ProcessFile(options.files[i], options, workspace);
            if (labels) {
                if (const PictureLabels* label = labels->find(options.files[i])) AttachTruth(record, *label);
            }
            {
                std::lock_guard lock(mutex);
                results[i] = std::move(record);
            }
            ready.notify_all();
        }
    };
    unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::thread::hardware_concurrency();
    jobs = std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(std::max<std::size_t>(count, 1)));
    std::vector<std::thread> threads;
    threads.reserve(jobs);
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work);

    RecordWriter writer(options, labels ? &*labels : nullptr, false, out);
    writer.begin();
    const bool showProgress = progress && count > 1;
    for (std::size_t i = 0; i < count; ++i) {
        Record record;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return results[i].has_value(); });
            record = std::move(*results[i]);
            results[i].reset();
        }
        writer.write(record);
        if (showProgress) err << "\r" << (i + 1) << "/" << count << " files" << std::flush;
    }
    for (std::thread& t : threads) t.join();
    if (showProgress) err << "\n";
    if (labels) err << writer.summary() << std::flush;
    bool failed = writer.anyFailed();
    if (options.plot) failed |= !WritePlot(*options.plot, RatePlot(writer.rateCurves()), err);
    return failed ? 1 : 0;
}

int BatchMain(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
              bool progress) {
    const ParsedArguments parsed = ParseArguments(arguments);
    if (!parsed.error.empty()) {
        err << "velmora-batch: " << parsed.error << "\n" << UsageText();
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        out << UsageText();
        return 0;
    }
    if (options.version) {
        out << "velmora-batch " << VELMORA_VERSION << "\n";
        return 0;
    }
    if (options.saveDir) {
        if (const std::string clash = FindStemClash(options.files); !clash.empty()) {
            err << "velmora-batch: " << clash << "\n" << UsageText();
            return 2;
        }
    }
    // Workers read the pictures; Qt's readers are made here, on the thread
    // that lives as long as the process.
    PreparePictureReaders();
    return RunBatch(options, out, err, progress);
}

}  // namespace velmora::batch
