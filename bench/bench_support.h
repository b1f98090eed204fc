#pragma once

// What several benchmark programs share: photo-like test pictures, the process's peak memory and a main
// with a GUI application (text layout needs the font database; no window is ever shown).

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace tobrin::bench {

// A JPEG (quality 90) with noise over colour gradients, so it compresses like a camera photo and not like
// flat colour: a 4000 x 3000 picture is about 7.7 MB.
inline QByteArray cameraLikeJpeg(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = static_cast<int>(random.bounded(48));
            line[x] =
                qRgb((x * 255 / width + noise) & 0xFF, (y * 255 / height + noise) & 0xFF, (noise * 5) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

// The process's peak resident memory in MiB since it started, or since the last resetPeakResident().
inline double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;  // kB
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The CPU time the calling thread has used, in milliseconds: on a loaded machine a thread also waits for a
// core, which its wall time counts and this does not.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Starts a new peak measurement (Linux resets the high-water mark on "5" into clear_refs).
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline int runWithGuiApplication(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace tobrin::bench

// The main of a benchmark program that lays out text.
#define TOBRIN_BENCHMARK_MAIN_WITH_GUI()                         \
    int main(int argc, char** argv) {                            \
        return tobrin::bench::runWithGuiApplication(argc, argv); \
    }
