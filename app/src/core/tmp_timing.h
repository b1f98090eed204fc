/*
 * Prints labelled trace lines to stderr, with milliseconds since the first tmpMs() call and a
 * shortened hash of the thread id.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <thread>
#include <functional>
inline double tmpMs() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
#define TT(label) std::fprintf(stderr, "[T %10.1f] %zx %s\n", tmpMs(), std::hash<std::thread::id>()(std::this_thread::get_id()) % 0xfff, label)
