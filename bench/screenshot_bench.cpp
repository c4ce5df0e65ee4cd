// The cost of one screenshot file (a 64x48 shot, so that the file system's work is the
// numbering, not the pixels) in a directory that already holds ten thousand shots: counting on
// in memory after the run's first shot, against reading the directory for the highest number
// at every shot. Run in turn:
//   kiro_bench --benchmark_filter=Screenshot --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/screenshot.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEarlierShots = 10000;

// A scratch directory with kEarlierShots empty files named as shots, removed at the end.
class ShotDirectory {
public:
    ShotDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "kiro-shot-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        for (int n = 0; n < kEarlierShots && !path_.empty(); ++n) {
            const int fd = ::open((fs::path(path_) / screenshotFileName(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    ~ShotDirectory()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void saveShots(benchmark::State& state, bool scanEachShot)
{
    const ShotDirectory dir;
    const std::vector<uint8_t> rgb(64 * 48 * 3, 128);
    ScreenshotNumbering numbering;
    for (auto _ : state) {
        if (scanEachShot)
            numbering.scanned = false;
        if (saveScreenshot(dir.path(), &numbering, 64, 48, rgb.data()) < 0) {
            state.SkipWithError("the shot was not written");
            break;
        }
    }
}

void BM_ScreenshotCountingOnInMemory(benchmark::State& state) { saveShots(state, false); }
void BM_ScreenshotReadingTheDirectoryEachShot(benchmark::State& state) { saveShots(state, true); }

}  // namespace

BENCHMARK(BM_ScreenshotCountingOnInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenshotReadingTheDirectoryEachShot)->Unit(benchmark::kMicrosecond);
