/*
 * Decides when an exchange with another device changes so much here that the user has to be asked.
 * PeerExchangeTally gathers what the exchange does, look by look, and its count() goes to
 * peerGuardVerdict together with the pair's PeerPairUsual, which gives the answer and the new
 * state of the bucket. After a yes, confirm() moves the baseline, so that only later changes count
 * again. PeerPairUsual is a plain value: learnt() returns a changed copy, and toText() and
 * fromText() carry it through storage.
 */
#include "features/sync/peer/domain/peer_exchange_guard.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace tobrin {

PeerPairUsual PeerPairUsual::learnt(int places) const {
    if (places <= 0) {
        return *this;
    }
    PeerPairUsual next = *this;
    next.recent.append(places);
    while (next.recent.size() > kRemembered) {
        next.recent.removeFirst();
    }
    QList<int> sorted = next.recent;
    std::sort(sorted.begin(), sorted.end());
    // With an even number of sizes this takes the upper of the two middle ones: 4 and 10 give 10.
    const int median = sorted[sorted.size() / 2];
    // Falls to the median at once (asking sooner is never a loss), rises slowly.
    const int rise = std::max(1, typical / 8);
    // At typical 6 the rise is 1, so one exchange of 40 places leads to 7 and not to 40; at 24 the
    // rise is 3. A median of 2 still gives the floor of 6.
    next.typical = std::max(kFloorTypical, std::min(median, typical + rise));
    return next;
}

QString PeerPairUsual::toText() const {
    QStringList sizes;
    for (const int size : recent) {
        sizes.append(QString::number(size));
    }
    return QString::number(typical) + QLatin1Char(';') + sizes.join(QLatin1Char(','));
}

// All or nothing: one bad part returns the untouched default, so a half-read list never mixes with
// a stored typical.
PeerPairUsual PeerPairUsual::fromText(const QString& text) {
    PeerPairUsual usual;
    const QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() != 2) {
        return usual;
    }
    bool ok = false;
    const int typical = parts[0].toInt(&ok);
    if (!ok || typical < kFloorTypical || typical > 1'000'000) {
        return usual;
    }
    PeerPairUsual read;
    read.typical = typical;
    if (!parts[1].isEmpty()) {
        for (const QString& part : parts[1].split(QLatin1Char(','))) {
            const int size = part.toInt(&ok);
            if (!ok || size <= 0 || read.recent.size() >= kRemembered) {
                return usual;
            }
            read.recent.append(size);
        }
    }
    return read;
}

// With 29 documents, 3 losses are beyond the bound (30 > 29); with 30 they are not. Two losses
// never are, even with a base of 0. The product is taken in 64 bits so that a large count cannot
// overflow.
bool peerLossesBeyondBound(int losses, int base) {
    return losses > 2 && static_cast<qint64>(losses) * 10 > base;
}

PeerGuardVerdict peerGuardVerdict(const PeerPairUsual& pair, const PeerExchangeCount& count) {
    PeerGuardVerdict verdict;
    const int typical = std::max(PeerPairUsual::kFloorTypical, pair.typical);
    verdict.limit = std::max(PeerGuardBounds::kAskFloor, PeerGuardBounds::kMultiple * typical);
    // An exchange that changes nothing held here neither drains nor fills the bucket.
    verdict.unconfirmedAfter =
        count.places > 0 ? std::max(0, count.unconfirmedBefore - typical) + count.places : count.unconfirmedBefore;
    // A new pair has the limit max(20, 3 * 6) = 20. A first exchange of 20 places leaves 20 and
    // passes; a second gives 20 - 6 + 20 = 34 and asks.
    verdict.ask = count.filesReplaced > 0 || peerLossesBeyondBound(count.losses, count.lossBase) ||
                  (count.places > 0 && verdict.unconfirmedAfter > verdict.limit);
    return verdict;
}

// Starts from a fresh tally, so that no places or confirmed amounts of an earlier exchange are
// subtracted from this one.
void PeerExchangeTally::start(int unconfirmedBefore, int lossesBefore, int lossBase) {
    *this = PeerExchangeTally{};
    started_ = true;
    unconfirmedBefore_ = unconfirmedBefore;
    lossesBefore_ = lossesBefore;
    lossBase_ = lossBase;
}

bool PeerExchangeTally::add(const QSet<QString>& changedIn, const QSet<QString>& lostIn,
                            const QStringList& newDocuments, int losses, int files, Pass pass) {
    // The arrivals are noted before the places are looked at, so that a document brought in this
    // same look is not counted as changed.
    for (const QString& document : newDocuments) {
        arrived_.insert(document);
    }
    bool more = false;
    for (const QSet<QString>* set : {&changedIn, &lostIn}) {
        for (const QString& where : *set) {
            if (!arrived_.contains(where) && !places_.contains(where)) {
                places_.insert(where);
                more = true;
            }
            // Compared by address, to tell which of the two sets is being walked. A place that
            // only loses something enters places_ but not pending_. named_ outlives confirm(), so
            // the write pass does not ask again about a confirmed place.
            if (set == &changedIn && !arrived_.contains(where) && !named_.contains(where)) {
                named_.insert(where);
                pending_.insert(where);
            }
        }
    }
    // The totals are the larger of the two passes, so they are compared before and after: with 5
    // losses counted, writing 3 adds nothing new, writing 6 adds one.
    const int lossesBefore = this->losses();
    const int filesBefore = this->files();
    (pass == Pass::count ? countedLosses_ : writtenLosses_) += std::max(0, losses);
    (pass == Pass::count ? countedFiles_ : writtenFiles_) += std::max(0, files);
    return more || this->losses() > lossesBefore || this->files() > filesBefore;
}

PeerExchangeCount PeerExchangeTally::count() const {
    return PeerExchangeCount{places() - confirmedPlaces_, lossesAfter(), files() - confirmedFiles_,
                             unconfirmedBefore_, lossBase_};
}

PeerLosses PeerExchangeTally::asked(int liveDocuments) const {
    PeerLosses asked;
    asked.losses = lossesAfter();
    asked.files = files() - confirmedFiles_;
    peerCountPlaces(pending_, asked);
    asked.documents = asked.losses > 0 ? lossBase_ : liveDocuments;
    return asked;
}

void PeerExchangeTally::confirm() {
    pending_.clear();
    confirmedPlaces_ = places();
    // Includes the losses from before the exchange, so that lossesAfter() drops to 0: 2 from
    // before and 3 now store 5, and one more loss afterwards gives 1.
    confirmedLosses_ = lossesBefore_ + losses();
    confirmedFiles_ = files();
    unconfirmedBefore_ = 0;
}

QString peerSafeDeviceId(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{8,64}$"));
    return form.match(text).hasMatch() ? text : QString();
}

}  // namespace tobrin
