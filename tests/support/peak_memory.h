#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace tobrin::test {

// The process's peak resident memory in MiB since the last resetPeakResident() (Linux: VmHWM).
inline double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// The process's resident memory now, in MiB (Linux: VmRSS).
inline double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// Starts a new peak measurement (Linux resets the high-water mark on "5" into clear_refs).
// The heap that earlier work in this process freed goes back to the system first, so that what it kept
// of it is not counted as the peak of what follows.
inline void resetPeakResident() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Memory figures mean little under AddressSanitizer (shadow memory, quarantine).
constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

}  // namespace tobrin::test
