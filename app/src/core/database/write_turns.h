#pragma once

namespace tobrin {

class DatabaseConnection;

// Turns between the writers that go on in slices for a long time (a pull's pages, a peer's rows) and work
// in slices that must see no other writer between its slices, or start again (an import's judgement):
// while a Hold lives, those writers wait before their next slice, outside the lease, so the window's reads
// go on. The thread that holds is not held up, nor is a writer on it; two holds on one connection take
// turns. Keep a hold as short as the work it serves: the writers wait for all of it.
class WriteTurns {
  public:
    class Hold {
      public:
        explicit Hold(const DatabaseConnection& connection);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        const DatabaseConnection& connection_;
    };

    // Asked by a writer in slices before each slice, without the lease: waits while another thread holds,
    // then while the log is long and being copied (DatabaseConnection::waitForCheckpoint).
    static void waitTurn(const DatabaseConnection& connection);
};

}  // namespace tobrin
