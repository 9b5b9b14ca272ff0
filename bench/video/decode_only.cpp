// velmora_decode_only: reads every frame of a video as velmora-batch does,
// without analysing it, for the batch benchmark (bench/video_batch.sh).
//
//   velmora_decode_only [--convert] [--threads N] VIDEO
// Without --convert frames are decoded only (FrameSource::skip); with it each
// is also converted to a 24-bit picture (FrameSource::next). Prints the count.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "video/video_file.h"

int main(int argc, char** argv) {
    bool convert = false;
    velmora::VideoFileOptions options;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--convert") convert = true;
        else if (a == "--threads" && i + 1 < argc) options.decoderThreads = std::atoi(argv[++i]);
        else path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: velmora_decode_only [--convert] [--threads N] VIDEO\n");
        return 2;
    }
    try {
        velmora::VideoFileSource source(path, options);
        velmora::VideoFrame frame;
        long long count = 0;
        while (convert ? source.next(frame) : source.skip(frame)) ++count;
        std::printf("%lld frames\n", count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
