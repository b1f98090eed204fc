#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace tobrin {

// How much another device may change here in one exchange before this device's user is asked.
//
// What counts is what an exchange does to what is held here, whichever device made it or brought it: each
// document it changes in any way (rows added to it, typed text, a reference, a number, a status, a file,
// rows deleted or fields emptied, brought back from a deletion) and each client or other directory entry
// outside a document it changes, once per exchange (a "place"). Documents the exchange brings that were not
// here are the other device's new work and count nothing.
//
// What is unusual is judged against what is usual for the pair of devices, never against a share of the
// documents here (a small office's ordinary day is a large share of its few documents), and never by a
// clock:
// - `typical`: how many places an ordinary exchange of this pair changes, the median of its last
//   exchanges that were not asked about or were confirmed, never below a floor for a new pair, rising by
//   at most an eighth (and at least one) per exchange, so that no run of large exchanges teaches the pair
//   to take them unasked within a few exchanges.
// - `unconfirmed`: a bucket of changed places kept on this device for every pair together: a device that
//   names itself anew each time fills the same bucket, at a new pair's typical drain. Each exchange that
//   changes anything first drains it by the pair's typical amount, then adds its own places; a "yes"
//   empties it. A week of ordinary exchanges drains as fast as it fills; one large change sliced into
//   exchanges fills it faster than it drains.
// The user is asked when the bucket with this exchange goes beyond kMultiple times the pair's typical, and
// beyond kAskFloor: at a new pair, 20 documents in one exchange pass, two exchanges of 20 in a row do not.
//
// Two things are asked as before, whatever the pair: a signature image or a photo held here replaced by
// another file (always), and rows deleted or typed fields emptied, counted across exchanges until the user
// confirms them, past more than two and a tenth of the documents here that no other device brought.
struct PeerPairUsual {
    static constexpr int kFloorTypical = 6;
    static constexpr int kRemembered = 15;  // exchanges the median is taken over
    int typical = kFloorTypical;
    QList<int> recent;  // places changed by the pair's last exchanges that changed any, oldest first

    // After an exchange of this pair that changed `places` (0: it changed nothing, nothing is learnt) and
    // was not asked about or was confirmed.
    PeerPairUsual learnt(int places) const;

    // Stored as "typical;n,n,n"; a text that is not of that form reads as a new pair.
    QString toText() const;
    static PeerPairUsual fromText(const QString& text);
};

// What one exchange changes here so far, and what it finds on this device when it starts.
struct PeerExchangeCount {
    int places = 0;          // documents, clients and entries changed, not yet confirmed in this exchange
    int losses = 0;          // rows deleted and typed fields emptied, with those unconfirmed from before
    int filesReplaced = 0;   // signature images and photos held here whose file is replaced
    int unconfirmedBefore = 0;  // the bucket when the exchange started (0 once confirmed in it)
    int lossBase = 0;        // the documents here that no other device brought
};

struct PeerGuardVerdict {
    bool ask = false;
    int unconfirmedAfter = 0;  // the bucket once this exchange's places are written unasked
    int limit = 0;             // what the bucket may hold unasked for this pair
};

// The one rule: the question and the writer (on the side that pulls and on the host that takes rows
// alike) both decide by it.
PeerGuardVerdict peerGuardVerdict(const PeerPairUsual& pair, const PeerExchangeCount& count);

// Rows deleted and typed fields emptied past more than two and a tenth of `base` documents.
bool peerLossesBeyondBound(int losses, int base);

struct PeerGuardBounds {
    static constexpr int kAskFloor = 20;
    static constexpr int kMultiple = 3;
};

// What an exchange would delete, empty or change here that the user is asked about, by kind.
struct PeerLosses {
    int losses = 0;    // rows deleted (a document's rows among them) and typed fields emptied
    int replaced = 0;  // documents changed otherwise (rows added, text, files, references, numbers...)
    // The documents the question is counted against: those no other device brought where it is about
    // deletions, every live document here otherwise.
    int documents = 0;
    int clients = 0;   // clients changed (rows of no document are named by what they are)
    int entries = 0;   // other directory entries changed (companies, equipment, employees, ...)
    int files = 0;     // signature images and photos whose file was replaced by another

    // Each of these no more than in `allowed`.
    bool within(const PeerLosses& allowed) const {
        return losses <= allowed.losses && replaced <= allowed.replaced && clients <= allowed.clients &&
               entries <= allowed.entries && files <= allowed.files;
    }
};

// The places (a document's id, or "table|id" of a row outside any document) split by kind.
template <typename Places>
void peerCountPlaces(const Places& places, PeerLosses& into) {
    for (const QString& where : places) {
        const qsizetype bar = where.indexOf(QLatin1Char('|'));
        if (bar < 0) {
            ++into.replaced;
        } else if (QStringView(where).left(bar) == QLatin1String("clients")) {
            ++into.clients;
        } else {
            ++into.entries;
        }
    }
}

// What one exchange changed here so far, on either side: the side that pulls counts every row first and
// looks again as it writes; the host counts the rows a device announces (/peer/count) and looks again at
// the rows it is sent to write. Each look adds to it; what both passes saw is counted once (places by
// their name, losses and files by the larger pass), so that neither can pass more than the other saw.
class PeerExchangeTally {
  public:
    enum class Pass { count, write };
    // The bucket and the unconfirmed losses on this device as the exchange starts, and the losses' base.
    void start(int unconfirmedBefore, int lossesBefore, int lossBase);
    bool started() const { return started_; }
    // What one look at some rows found: the places they change here (a document's id or "table|id"), those
    // where they delete or empty (named in the question as losses, not again as changes), the documents
    // they bring, the losses and replaced files. True when it adds to what was counted.
    bool add(const QSet<QString>& changedIn, const QSet<QString>& lostIn, const QStringList& newDocuments,
             int losses, int files, Pass pass);
    // What is not confirmed yet, for peerGuardVerdict.
    PeerExchangeCount count() const;
    // The question about it; `liveDocuments`: every live document here.
    PeerLosses asked(int liveDocuments) const;
    // The user confirmed what is counted so far.
    void confirm();
    // Every place the exchange changed (confirmed or not): what the pair learns.
    int places() const { return static_cast<int>(places_.size()); }
    // The losses left unconfirmed once this exchange is written.
    int lossesAfter() const { return lossesBefore_ + losses() - confirmedLosses_; }

  private:
    int losses() const { return std::max(countedLosses_, writtenLosses_); }
    int files() const { return std::max(countedFiles_, writtenFiles_); }

    bool started_ = false;
    QSet<QString> places_;
    QSet<QString> named_;    // the places changed otherwise than by losses
    QSet<QString> pending_;  // of them, those not confirmed yet
    QSet<QString> arrived_;  // documents the exchange brings
    int countedLosses_ = 0;
    int writtenLosses_ = 0;
    int countedFiles_ = 0;
    int writtenFiles_ = 0;
    int unconfirmedBefore_ = 0;
    int lossesBefore_ = 0;
    int lossBase_ = 0;
    int confirmedPlaces_ = 0;
    int confirmedLosses_ = 0;
    int confirmedFiles_ = 0;
};

// A device id another device names itself by, as this device keeps it: letters, digits, "-" and "_", 8 to
// 64 of them; "" for anything else (such a device counts as a new pair each time).
QString peerSafeDeviceId(const QString& text);

}  // namespace tobrin
