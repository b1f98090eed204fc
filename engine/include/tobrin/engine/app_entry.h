#pragma once

// The one entry point of the application library, as the engine view resolves it.

#include <cstdint>

namespace tobrin::engine {
class EngineView;
class Messenger;
}  // namespace tobrin::engine

extern "C" {

// Raised whenever the layout or meaning of TobrinAppLaunch changes.
#define TOBRIN_APP_ABI_VERSION 1u
#define TOBRIN_APP_ENTRY_SYMBOL "tobrin_app_entry"

struct TobrinAppLaunch {
    std::uint32_t abiVersion;  // TOBRIN_APP_ABI_VERSION of the engine that loads the library
    std::uint32_t structSize;  // sizeof(TobrinAppLaunch) as the engine knows it
    tobrin::engine::EngineView* view;       // the widget the application fills with its root view
    tobrin::engine::Messenger* messenger;   // the channels to the host services
};

// Returns 0 when the application started; anything else is a refusal (for example an ABI mismatch).
typedef int (*TobrinAppEntryFunction)(const TobrinAppLaunch* launch);

}  // extern "C"

namespace tobrin::engine {
// Exit codes of the entry point.
inline constexpr int kAppEntryOk = 0;
inline constexpr int kAppEntryAbiMismatch = 2;
inline constexpr int kAppEntryFailed = 3;
}  // namespace tobrin::engine
