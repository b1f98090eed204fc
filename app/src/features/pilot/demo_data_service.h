#pragma once

#include <QString>

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;

// What createDemoData wrote: the set, 2 documents and 6 directory and company rows; nothing: false, 0, 0.
struct DemoDataResult {
    bool created = false;
    int documentCount = 0;
    int recordCount = 0;

    friend bool operator==(const DemoDataResult&, const DemoDataResult&) = default;
};

// A small fixed set of rows, each marked is_demo = 1, that lets a tester try every screen at once: one
// issuing company with two employees, two clients, one machine, two defect templates, a defect report
// with two defects and an inspection act with two stages, each document with two unsigned signatures.
// Written directly, without change records, and deleted the same way; while marked, its rows and the rows
// of its documents never leave this device (neither pushed to the server nor given to a peer).
// Thread-safe and blocking: the settings screen calls it off the UI thread.
class DemoDataService {
  public:
    DemoDataService(AppDatabase& database, const AppPaths& paths, const Clock& clock);

    // True when a company, client, machine, defect template or document marked demo exists (soft-deleted
    // rows count).
    bool exists() const;
    // Writes the whole set in one transaction, or nothing when exists() is true. A stored row with one of
    // the set's ids fails the transaction (DatabaseError) and nothing is written.
    DemoDataResult createDemoData() const;
    // First, the demo rows that stay are handed to the user: a demo row the user changed (an edited row, a
    // demo document with an edited, added or deleted row of its own, a photo or a PDF), and every demo row
    // a staying row names (a kept document's client, machine, employee and company; a real act that names
    // the demo company). They lose the mark, rows with one of the set's fixed ids get ids of their own
    // (every column naming them follows, and a document's rows and file folders with it), and they are
    // queued for synchronisation with the rows of a handed document: on another device the kept document
    // is whole, and two devices that each keep their demo report keep two documents. The demo company is
    // the exception: nobody made or chose it, so it stays on this device, is never the device's company
    // (no new document names it, the dashboard does not show it) and is not sent, until the user edits or
    // chooses it.
    // Then deletes the other demo rows of documents, employees, equipment, clients, companies and defect
    // templates, with the child rows of the deleted documents and the outbox entries of every deleted row,
    // in one transaction, then the deleted documents' files and folders. Returns the number of deleted
    // rows of the six tables. StateError when files of a deleted document could not be removed (the rows
    // are gone) or a kept document's folder cannot move (nothing changed).
    int deleteDemoData() const;

  private:
    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
};

}  // namespace tobrin
