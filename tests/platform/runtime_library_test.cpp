#include <gtest/gtest.h>

#include <string>

#include "core/app_error.h"
#include "platform/runtime/runtime_library.h"

using tobrin::RuntimeLibrary;
using tobrin::StateError;

namespace {

std::string failureOf(RuntimeLibrary& library, const char* symbol) {
    try {
        library.symbol(symbol);
    } catch (const StateError& error) {
        return error.what();
    }
    return {};
}

}  // namespace

// A library that is not installed, or lacks a function, fails the action that needs it with a text that
// names what is unavailable and which library, every time it is asked for (nothing is cached as loaded).
TEST(RuntimeLibrary, AMissingLibraryOrFunctionFailsWithItsNameEachTime) {
    RuntimeLibrary missing("libtobrin-no-such-library.so.1", "Imaginary things");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string text = failureOf(missing, "anything");
        EXPECT_NE(text.find("Imaginary things are not available"), std::string::npos) << text;
        EXPECT_NE(text.find("libtobrin-no-such-library.so.1"), std::string::npos) << text;
    }

    RuntimeLibrary zlib("libz.so.1", "Compressed things");
    EXPECT_NE(zlib.symbol("zlibVersion"), nullptr);
    const std::string text = failureOf(zlib, "tobrin_no_such_function");
    EXPECT_NE(text.find("libz.so.1"), std::string::npos) << text;
    EXPECT_NE(text.find("tobrin_no_such_function"), std::string::npos) << text;
}

// The libraries the application opens on first use are found as it would find them: the system's by
// their names, the PDF rewriter in the bundle's lib/ through the run path.
TEST(RuntimeLibrary, TheLibrariesOpenedOnFirstUseAreFound) {
    const struct {
        const char* file;
        const char* function;
    } cases[] = {
        {"libcurl.so.4", "curl_easy_perform"},
        {"libzip.so.4", "zip_open_from_source"},
        {"libqrencode.so.4", "QRcode_encodeString"},
        {"libtobrin_pdf_rewrite.so", "tobrin_pdf_put_jpegs"},
    };
    for (const auto& c : cases) {
        RuntimeLibrary library(c.file, "Tested things");
        EXPECT_EQ(failureOf(library, c.function), std::string()) << c.file;
    }
}
