// The process whose start startup_bench measures beside the hello window: a signed-in application over a
// folder that `startup_bench --prepare <dir>` made, ending once the root view (`--child-app=window`) or the
// dashboard (`--child-app=dashboard`) has painted. It links the application library and nothing of the
// benchmark's, as the application's own start loads no benchmark library.
#include <cstdio>
#include <cstdlib>

#include "startup_signed_in.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc >= 4 && qstrcmp(argv[1], "--write-dashboard-texts") == 0) {
        // The dashboard's texts, their fonts and places, for startup_floor_window.
        int childArgc = 1;
        return tobrin::startup_bench::runApplicationChild(childArgc, argv, QString::fromLocal8Bit(argv[2]),
                                                          QStringLiteral("dashboard"),
                                                          QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 3 && qstrncmp(argv[1], "--child-app=", 12) == 0) {
        int childArgc = 1;
        return tobrin::startup_bench::runApplicationChild(childArgc, argv, QString::fromLocal8Bit(argv[2]),
                                                          QString::fromLocal8Bit(argv[1] + 12));
    }
    std::fprintf(stderr,
                 "usage: startup_signed_in_app --child-app=window|dashboard <folder>\n"
                 "       startup_signed_in_app --write-dashboard-texts <folder> <file>\n");
    return 2;
}
