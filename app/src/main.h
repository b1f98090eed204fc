#pragma once

struct TobrinAppLaunch;

namespace tobrin {

// The start-up sequence: the documents folder, the database (opened later, on first use), the registry,
// the crash reporter with its three error hooks, and the root view inside the engine's view. Returns
// the entry point's code; a failure before the crash reporter exists is told on stderr and in a
// message box, and refuses the start.
int startApplication(const TobrinAppLaunch& launch);

}  // namespace tobrin
