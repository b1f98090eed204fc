/*
 * Checks the control digits of a taxpayer number. isValidInn narrows its view to the digits, then
 * lets the length choose the weight tables, and a length other than 10 or 12 fails.
 */
#include "inn_check.h"

#include <array>

namespace tobrin::server {

namespace {

// Weighted digit sum, modulo 11, then modulo 10 so that a remainder of 10 becomes 0. For
// 1234567894 the first nine digits give 279, 279 % 11 = 4, which matches the last digit.
int controlDigit(std::string_view digits, const int* weights, size_t count) {
    int sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += (digits[i] - '0') * weights[i];
    }
    return sum % 11 % 10;
}

}  // namespace

bool isValidInn(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    static const std::array<int, 9> ten = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    static const std::array<int, 10> twelveFirst = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    static const std::array<int, 11> twelveSecond = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    if (text.size() == 10) {
        return controlDigit(text, ten.data(), ten.size()) == text[9] - '0';
    }
    if (text.size() == 12) {
        return controlDigit(text, twelveFirst.data(), twelveFirst.size()) == text[10] - '0' &&
               controlDigit(text, twelveSecond.data(), twelveSecond.size()) == text[11] - '0';
    }
    return false;
}

}  // namespace tobrin::server
