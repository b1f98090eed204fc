#pragma once

#include <QString>

namespace tobrin::host {

// The documents folder the application keeps its data in (the application data location of the
// program's name), the one the application library opens.
QString documentsDirectory();

// What main() does once the application object exists: takes the documents folder for this program
// (SingleInstance) and runs the main window until it closes. A second program on the same folder asks
// the first to come to the front and returns 0 at once, before anything reads or writes the folder.
// `libraryPath` empty: the bundle's application library. Returns the process's exit code.
int runHost(const QString& documentsFolder = documentsDirectory(), const QString& libraryPath = {});

}  // namespace tobrin::host
