// velmora-batch stopped by SIGINT or SIGTERM: the built program on a long
// test video, signalled while its standard output is full (the test reads
// one line and then nothing until it has sent the signal, so the program is
// still in the middle of the video whatever the machine's speed). What it
// wrote must be the start of what an uninterrupted run writes, whole lines
// only, its save folder must hold no part-written file, and the exit status
// must be 128 + the signal. A second signal ends it at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_videos.h"

namespace velmora::batch {
namespace {

namespace fs = std::filesystem;
using testvideo::TempDir;

const fs::path kProgram = fs::path(VELMORA_BINARY_DIR) / "velmora-batch";

// Frames enough that the records overflow a pipe many times over.
constexpr int kFrames = 1500;
constexpr int kSize = 96;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The program running with its standard output on a pipe the test reads,
// its standard error in a file.
class Running {
public:
    Running(const std::vector<std::string>& args, const fs::path& errFile) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kProgram.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Running() {
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0 && out_ >= 0; }
    pid_t pid() const { return pid_; }

    // Waits until the program is blocked writing to the full pipe (its main
    // thread, the one that writes the records, waits in the kernel's pipe
    // write), or has ended; true in the first case. Its records are more
    // than a pipe holds, so it cannot end first unless it fails.
    bool waitForFullPipe() {
        const std::string wchan = "/proc/" + std::to_string(pid_) + "/wchan";
        for (;;) {
            if (ReadAll(wchan).find("pipe_write") != std::string::npos) return true;
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = raw;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Reads standard output to its end and waits for the program: its raw
    // wait status.
    int finish() {
        char buffer[65536];
        for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        if (status_ < 0) ::waitpid(pid_, &status_, 0);
        return status_;
    }
    const std::string& text() const { return text_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string text_;
};

// Whether the process catches `signal` now (its handler installed).
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (mask >> (signal - 1)) & 1u;
        }
    }
    return false;
}

class BatchInterrupt : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ok_ = testvideo::EncodeVideo(video(), {"matroska", "ffv1"}, testvideo::MovingDiscs(kFrames, kSize, kSize));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path video() { return *dir_ / "eye.mkv"; }

    static TempDir* dir_;
    static bool ok_;
};
TempDir* BatchInterrupt::dir_ = nullptr;
bool BatchInterrupt::ok_ = false;

struct Case {
    const char* name;
    int signal;
    std::vector<std::string> options;
    bool save;    // --save into a folder of the run
    bool events;  // --events into a file of the run
};

TEST_F(BatchInterrupt, StopsWithWholeLinesTheStartOfTheFullOutputAndNoPartFiles) {
    ASSERT_TRUE(ok_);
    const Case cases[] = {
        {"sigint, two-stage, two jobs", SIGINT, {"--jobs", "2"}, false, false},
        {"sigterm, two-stage, one job", SIGTERM, {"--jobs", "1"}, false, false},
        // The ellipse method: records held for the pupil signal, tracking
        // chunks in flight, the annotated video and saved frames being
        // written, blink events in their file.
        {"sigint, ellipse, csv, save", SIGINT, {"--jobs", "2", "--method", "ellipse", "--csv", "--save-frames", "200:900"}, true, true},
        {"sigterm, both methods, save", SIGTERM, {"--jobs", "2", "--method", "both"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir run;
        const auto args = [&](const std::string& tag) {
            std::vector<std::string> a = c.options;
            if (c.save) a.insert(a.end(), {"--save", (run / (tag + "-saved")).string()});
            if (c.events) a.insert(a.end(), {"--events", (run / (tag + "-events.csv")).string()});
            a.push_back(video().string());
            return a;
        };

        Running whole(args("whole"), run / "whole-err.txt");
        ASSERT_TRUE(whole.started());
        const int wholeStatus = whole.finish();
        ASSERT_TRUE(WIFEXITED(wholeStatus) && WEXITSTATUS(wholeStatus) == 0) << ReadAll(run / "whole-err.txt");
        const std::vector<std::string> full = Lines(whole.text());

        Running cut(args("cut"), run / "cut-err.txt");
        ASSERT_TRUE(cut.started());
        ASSERT_TRUE(cut.waitForFullPipe()) << "the run ended before the signal";
        ::kill(cut.pid(), c.signal);
        const int status = cut.finish();
        const std::string err = ReadAll(run / "cut-err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << err;
        EXPECT_NE(err.find("velmora-batch: interrupted"), std::string::npos) << err;

        // Whole lines, each the full run's line at its place, and fewer.
        ASSERT_FALSE(cut.text().empty());
        EXPECT_EQ(cut.text().back(), '\n');
        const std::vector<std::string> lines = Lines(cut.text());
        EXPECT_LT(lines.size(), full.size());
        for (std::size_t i = 0; i < lines.size() && i < full.size(); ++i) {
            ASSERT_EQ(lines[i], full[i]) << "line " << i;
        }

        if (c.save) {
            // Whole pictures only: nothing hidden, no temporary, no part of
            // the annotated video (dropped: the video was not finished).
            std::size_t pictures = 0;
            for (const auto& entry : fs::directory_iterator(run / "cut-saved")) {
                const std::string name = entry.path().filename().string();
                EXPECT_NE(name.front(), '.') << name;
                EXPECT_EQ(entry.path().extension(), ".bmp") << name;
                if (entry.path().extension() == ".bmp") {
                    EXPECT_EQ(ReadAll(entry.path()), ReadAll(run / "whole-saved" / name)) << name;
                    ++pictures;
                }
            }
            EXPECT_TRUE(fs::exists(run / "whole-saved" / "eye.result.mkv"));
            if (c.options.end() != std::find(c.options.begin(), c.options.end(), "--save-frames")) {
                EXPECT_GT(pictures, 0u);
            }
        }
        if (c.events) {
            // The events ended by the interruption: whole lines, the first
            // of the full run's.
            const std::string events = ReadAll(run / "cut-events.csv");
            const std::vector<std::string> fullEvents = Lines(ReadAll(run / "whole-events.csv"));
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), '\n');
            const std::vector<std::string> eventLines = Lines(events);
            ASSERT_LE(eventLines.size(), fullEvents.size());
            for (std::size_t i = 0; i < eventLines.size(); ++i) EXPECT_EQ(eventLines[i], fullEvents[i]);
        }
    }
}

TEST_F(BatchInterrupt, ASecondSignalEndsTheRunAtOnce) {
    ASSERT_TRUE(ok_);
    const struct {
        int first, second;
    } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        TempDir run;
        Running cut({"--jobs", "2", video().string()}, run / "err.txt");
        ASSERT_TRUE(cut.started());
        ASSERT_TRUE(cut.waitForFullPipe());
        ::kill(cut.pid(), c.first);
        // The first is handled (the default actions are back) while the
        // program still waits for the pipe.
        while (Catches(cut.pid(), SIGINT) || Catches(cut.pid(), SIGTERM)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(cut.pid(), c.second);
        const int status = cut.finish();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.second);
    }
}

}  // namespace
}  // namespace velmora::batch
