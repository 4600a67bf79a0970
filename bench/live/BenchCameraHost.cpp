// tarvex-bench-cameras: simulated cameras for the live-view benchmark, in a
// process of their own so that their sending is not counted as the
// library's CPU. Every camera sends the benchmark's frames in turn.
//
//   tarvex-bench-cameras WIDTH HEIGHT FPS ADDRESS...
//
// Prints "ready" once every camera serves. Then answers each line on
// standard input: "sent" -> the frames sent by all cameras so far; "quit"
// (or the end of input) stops the cameras and exits.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "camsim/SimCamera.h"

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: tarvex-bench-cameras WIDTH HEIGHT FPS ADDRESS...\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const double fps = std::atof(argv[3]);
    // Coded once and sent in turn, so the cameras' own coding costs
    // nothing and the reference can decode the same bytes.
    const auto frames = std::make_shared<const std::vector<std::vector<uint8_t>>>(
        tarvex::bench::BenchFrames(width, height));
    std::vector<std::unique_ptr<tarvex::camsim::SimCamera>> cameras;
    for (int i = 4; i < argc; ++i) {
        tarvex::camsim::CameraConfig c;
        c.address = argv[i];
        c.width = width;
        c.height = height;
        c.frameRate = fps;
        c.enableGvcp = false;
        c.enableFiles = false;
        auto camera = std::make_unique<tarvex::camsim::SimCamera>(c);
        camera->SetFrameProvider([frames](uint32_t frame, uint8_t) { return (*frames)[frame % frames->size()]; });
        if (!camera->Start()) {
            std::printf("error %s: %s\n", argv[i], camera->error().c_str());
            std::fflush(stdout);
            return 1;
        }
        cameras.push_back(std::move(camera));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "sent") {
            unsigned long long sent = 0;
            for (auto& c : cameras)
                sent += c->framesSent();
            std::printf("%llu\n", sent);
            std::fflush(stdout);
        } else if (line == "quit") {
            break;
        }
    }
    for (auto& c : cameras)
        c->Stop();
    return 0;
}
