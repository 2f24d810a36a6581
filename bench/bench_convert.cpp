// Whole conversions of the largest score a MUS file can hold, dense with
// events on every channel: in normal mode, and with the verbose listing
// written to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"

namespace {

std::vector<std::uint8_t> denseScore() {
    std::vector<std::uint8_t> score;
    unsigned step = 0;
    while (score.size() < 65535) {
        auto channel = static_cast<std::uint8_t>(step % 16);
        auto note = static_cast<std::uint8_t>(36 + step % 48);
        switch (step % 5) {
            case 0:
                score.insert(score.end(), {std::uint8_t(0x90 | channel), std::uint8_t(note | 0x80), 100, 3});
                break;
            case 1:
                score.insert(score.end(), {std::uint8_t(0x10 | channel), note});
                break;
            case 2:
                score.insert(score.end(), {std::uint8_t(0xA0 | channel), std::uint8_t(step & 0xFF), 0x81, 0x00});
                break;
            case 3:
                score.insert(score.end(), {std::uint8_t(0x40 | channel), 3, 90});
                break;
            default:
                score.insert(score.end(), {std::uint8_t(0x80 | channel), note, 1});
                break;
        }
        ++step;
    }
    score.resize(65535);
    return score;
}

struct Files {
    std::string folder, mus, midi;
    Files() {
        char pattern[] = "/tmp/scorvert-bench-XXXXXX";
        folder = mkdtemp(pattern);
        mus = folder + "/dense.mus";
        midi = folder + "/dense.mid";
        std::vector<std::uint8_t> score = denseScore();
        std::vector<std::uint8_t> file = {'M', 'U', 'S', 0x1A, 0xFF, 0xFF, 16, 0, 16, 0, 0, 0, 0, 0, 0, 0};
        file.insert(file.end(), score.begin(), score.end());
        std::FILE* out = std::fopen(mus.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    ~Files() {
        unlink(mus.c_str());
        unlink(midi.c_str());
        rmdir(folder.c_str());
    }
};

void convert(benchmark::State& state, bool verbose) {
    Files files;
    int devNull = open("/dev/null", O_WRONLY);
    platform::setConsoleDescriptor(devNull);
    std::string program = "scorvert", option = "-v";
    for (auto _ : state) {
        std::vector<char*> argv = {program.data()};
        if (verbose) argv.push_back(option.data());
        argv.push_back(files.mus.data());
        argv.push_back(files.midi.data());
        argv.push_back(nullptr);
        benchmark::DoNotOptimize(frontend::runScorvert(static_cast<int>(argv.size() - 1), argv.data()));
        platform::consoleFlush();
    }
    platform::setConsoleDescriptor(STDOUT_FILENO);
    close(devNull);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65535 * 16);
}

void BM_ConvertLargestScore(benchmark::State& state) { convert(state, false); }
void BM_ConvertLargestScoreVerbose(benchmark::State& state) { convert(state, true); }

BENCHMARK(BM_ConvertLargestScore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertLargestScoreVerbose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
