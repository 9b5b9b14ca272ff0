// The method as one would write it with OpenCV, for the whole-process
// benchmark (bench/whole_process.sh): for each file, imread, the hue channel
// of cvtColor(COLOR_BGR2HSV_FULL), its row and column sums with reduce, the
// estimate at the largest sums, the gray picture blurred 3 x 3, then the
// refinement's 290 disc counts (a 17 x 17 window of radius-10 discs and the
// reference) and the radius loop's 21 (radii 10 to 30), each a masked mean
// and a masked count of the pixels at or above it. One thread. Prints one
// line a file: the estimate, the centre and the radius. Not used by the
// program or its tests; only the benchmark builds it.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace {

// Bright pixels of the disc of radius r at (x, y) in `gray`, cut to the picture.
int Count(const cv::Mat& gray, int x, int y, int r) {
    const cv::Rect box = cv::Rect(x - r, y - r, 2 * r + 1, 2 * r + 1) & cv::Rect(0, 0, gray.cols, gray.rows);
    if (box.empty()) return 0;
    cv::Mat mask = cv::Mat::zeros(box.size(), CV_8U);
    cv::circle(mask, cv::Point(x - box.x, y - box.y), r - 1, cv::Scalar(255), cv::FILLED);
    const cv::Mat part = gray(box);
    const double mean = cv::mean(part, mask)[0];
    cv::Mat bright;
    cv::compare(part, mean, bright, cv::CMP_GE);
    cv::bitwise_and(bright, mask, bright);
    return cv::countNonZero(bright);
}

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const cv::Mat bgr = cv::imread(argv[i], cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::printf("%s: cannot read\n", argv[i]);
            status = 1;
            continue;
        }
        cv::Mat hsv, hue, rows, columns, gray, smoothed;
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV_FULL);
        cv::extractChannel(hsv, hue, 0);
        cv::reduce(hue, rows, 1, cv::REDUCE_SUM, CV_32S);
        cv::reduce(hue, columns, 0, cv::REDUCE_SUM, CV_32S);
        cv::Point rowAt, columnAt;
        cv::minMaxLoc(rows, nullptr, nullptr, nullptr, &rowAt);
        cv::minMaxLoc(columns, nullptr, nullptr, nullptr, &columnAt);
        const cv::Point estimate(columnAt.x, rowAt.y);
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        cv::blur(gray, smoothed, cv::Size(3, 3));

        int best = Count(smoothed, estimate.x - 10, estimate.y - 10, 10);
        cv::Point centre = estimate;
        for (int x = estimate.x - 8; x <= estimate.x + 8; ++x)
            for (int y = estimate.y - 8; y <= estimate.y + 8; ++y) {
                const int c = Count(smoothed, x, y, 10);
                if (c < best) best = c, centre = {x, y};
            }
        int radius = 10;
        for (int r = 10; r <= 30; ++r)
            if (Count(smoothed, centre.x, centre.y, r) <= 450) radius = r;
        std::printf("%s: estimate %d %d, centre %d %d, radius %d\n", argv[i], estimate.x, estimate.y,
                    centre.x, centre.y, radius);
    }
    return status;
}
