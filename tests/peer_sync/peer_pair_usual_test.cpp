// What an exchange adds to and changes in every document held here counts, whichever device made the
// document or brought it, on the side that pulls and on the host that is sent rows alike; whether the user
// is asked is judged by what is usual for the pair of devices: a small office's ordinary day asks nothing,
// one large change sliced into exchanges is asked about.
#include "peer_sync_fixture.h"

#include "core/l10n/app_localizations.h"

namespace tobrin {
namespace {

using test::PeerDevice;

const QString kEarlier = QStringLiteral("2026-03-01T10:00:00.000");

QString documentId(int i) {
    return QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
}

// `count` documents made on `maker` with a conclusion; `others` get them as they are.
void madeOn(PeerDevice& maker, int from, int count, std::initializer_list<PeerDevice*> others = {}) {
    for (PeerDevice* device : std::vector<PeerDevice*>{&maker}) {
        device->db()->transaction([&](Transaction& tx) {
            for (int i = from; i < from + count; ++i) {
                tx.execute(QStringLiteral(
                               "INSERT INTO documents (id, document_type, document_number, status, language, org_id, "
                               "conclusion, created_at, updated_at, dirty) VALUES (?, 'defect_report', '1', "
                               "'draft', 'ru', ?, 'Исправен', ?, ?, 0)"),
                           {documentId(i), test::kPeerOrg, kEarlier, kEarlier});
            }
        });
        test::alignBuiltInRows(*device->db());
    }
    for (PeerDevice* other : others) {
        test::alignBuiltInRows(*other->db());
    }
}

int countOf(PeerDevice& device, const QString& sql) {
    return static_cast<int>(device.db()->queryValue(sql).toInt64());
}

const QString kAdded = QStringLiteral(
    "SELECT (SELECT COUNT(*) FROM defects) + (SELECT COUNT(*) FROM signatures) + "
    "(SELECT COUNT(*) FROM work_order_cost_lines) + (SELECT COUNT(*) FROM work_order_operations)");

// A defect, a signature with a forged image, a cost line of 999,999 and an operation added on `device` to
// the documents [from, from + count).
void fourRowsInEach(PeerDevice& device, int from, int count, const QString& at) {
    const QString forged = sha256OfBytes(test::bytesOf(666));
    device.db()->transaction([&](Transaction& tx) {
        for (int i = from; i < from + count; ++i) {
            const QString document = documentId(i);
            tx.execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, org_id, "
                                      "created_at, updated_at, dirty) VALUES (?, ?, 1, 'Трещина', ?, ?, ?, 1)"),
                       {"f-" + document, document, test::kPeerOrg, at, at});
            tx.execute(QStringLiteral("INSERT INTO signatures (id, document_id, person_name, content_hash, org_id, "
                                      "created_at, updated_at, dirty) VALUES (?, ?, 'Иванов', ?, ?, ?, ?, 1)"),
                       {"s-" + document, document, forged, test::kPeerOrg, at, at});
            tx.execute(QStringLiteral("INSERT INTO work_order_cost_lines (id, document_id, name, quantity, unit_price, "
                                      "total_price, org_id, created_at, updated_at, dirty) VALUES "
                                      "(?, ?, 'Работы', '1', '999999', '999999', ?, ?, ?, 1)"),
                       {"c-" + document, document, test::kPeerOrg, at, at});
            tx.execute(QStringLiteral("INSERT INTO work_order_operations (id, document_id, operation_name, org_id, "
                                      "created_at, updated_at, dirty) VALUES (?, ?, 'Замена', ?, ?, ?, 1)"),
                       {"o-" + document, document, test::kPeerOrg, at, at});
        }
    });
}

// 201 documents here, all of them (or half of them) brought over the local network in an earlier exchange;
// then the other device adds four rows to each. Asked once, before anything of it is written; a no writes
// and queues nothing, a yes writes the 804 rows.
TEST(PeerPairUsual, RowsAddedToReceivedDocumentsAreAskedBeforeAnythingIsWritten) {
    constexpr int kDocuments = 201;
    for (const int received : {kDocuments, 101}) {
        for (const bool confirm : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 received, %2").arg(received).arg(confirm ? "yes" : "no").toStdString());
            PeerDevice here;
            PeerDevice there;
            // Made here and sent there, or made there and brought here over the network.
            madeOn(there, 0, received, {&here});
            madeOn(here, received, kDocuments - received, {&there});
            auto host = there.host();
            {
                const auto client = test::pairedClient(*host);
                ASSERT_NO_THROW(PeerSyncService(here.peer()).syncWith(*client, {}));
            }
            ASSERT_EQ(countOf(here, QStringLiteral("SELECT COUNT(*) FROM documents")), kDocuments);
            ASSERT_EQ(countOf(here, QStringLiteral("SELECT COUNT(*) FROM peer_received_documents")), received);
            ASSERT_EQ(countOf(there, QStringLiteral("SELECT COUNT(*) FROM documents")), kDocuments);
            fourRowsInEach(there, 0, kDocuments, QStringLiteral("2026-04-01T10:00:00.000"));
            const int queued = countOf(here, QStringLiteral("SELECT COUNT(*) FROM sync_outbox"));
            std::vector<PeerLosses> asked;
            std::vector<int> writtenWhenAsked;
            const auto answer = [&](const PeerLosses& losses) {
                asked.push_back(losses);
                writtenWhenAsked.push_back(countOf(here, kAdded));
                return confirm;
            };
            const auto client = test::pairedClient(*host);
            PeerSyncService service(here.peer());
            service.setKeysPerRequest(10);  // the rows come in many slices
            if (confirm) {
                EXPECT_NO_THROW(service.syncWith(*client, {}, answer));
                EXPECT_EQ(countOf(here, kAdded), 4 * kDocuments);
            } else {
                EXPECT_THROW(service.syncWith(*client, {}, answer), PeerDeletionsRefused);
                EXPECT_EQ(countOf(here, kAdded), 0);
                EXPECT_EQ(countOf(here, QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), queued);
            }
            EXPECT_EQ(writtenWhenAsked, std::vector<int>{0});
            if (!asked.empty()) {
                EXPECT_EQ(asked.front().replaced, kDocuments);
                EXPECT_EQ(asked.front().files, 0);  // the signatures are new: no file held here is replaced
            }
        }
    }
}

// The same rows sent by a device to this device's host (/peer/apply), the documents made on the host or
// brought to it by that device: nothing of them is written or queued, and the sending device stops with a
// refusal.
TEST(PeerPairUsual, RowsSentToTheHostAreHeldBackBeforeAnythingIsWritten) {
    constexpr int kDocuments = 201;
    for (const bool broughtToTheHost : {false, true}) {
        SCOPED_TRACE(broughtToTheHost ? "brought to the host" : "made on the host");
        PeerDevice hosting;
        PeerDevice connecting;
        madeOn(broughtToTheHost ? connecting : hosting, 0, kDocuments, {broughtToTheHost ? &hosting : &connecting});
        auto host = hosting.host();
        {
            const auto client = test::pairedClient(*host);
            ASSERT_NO_THROW(PeerSyncService(connecting.peer()).syncWith(*client, {}));
        }
        ASSERT_EQ(countOf(connecting, QStringLiteral("SELECT COUNT(*) FROM documents")), kDocuments);
        ASSERT_EQ(countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM documents")), kDocuments);
        ASSERT_EQ(countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM peer_received_documents")),
                  broughtToTheHost ? kDocuments : 0);
        fourRowsInEach(connecting, 0, kDocuments, QStringLiteral("2026-04-01T10:00:00.000"));
        const int queued = countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM sync_outbox"));
        const auto client = test::pairedClient(*host);
        EXPECT_ANY_THROW(
            PeerSyncService(connecting.peer()).syncWith(*client, {}, [](const PeerLosses&) { return true; }));
        EXPECT_EQ(countOf(hosting, kAdded), 0);
        EXPECT_EQ(countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), queued);
    }
}

// One person's two computers, two exchanges a day for a week: on each, a new defect in three reports and
// an edited conclusion in three others, made on either computer in turn. With 39 documents and with 201,
// neither side asks anything and everything is written on both.
TEST(PeerPairUsual, AWeekOfOrdinaryExchangesAsksNothing) {
    for (const int documents : {39, 201}) {
        SCOPED_TRACE(documents);
        PeerDevice office;
        PeerDevice laptop;
        madeOn(office, 0, documents, {&laptop});
        auto host = office.host();
        {
            const auto client = test::pairedClient(*host);
            ASSERT_NO_THROW(PeerSyncService(laptop.peer()).syncWith(*client, {}));
        }
        int questions = 0;
        for (int exchange = 0; exchange < 14; ++exchange) {
            SCOPED_TRACE(exchange);
            PeerDevice& worker = exchange % 2 == 0 ? office : laptop;
            const QString at = QStringLiteral("2026-04-%1T1%2:00:00.000")
                                   .arg(exchange / 2 + 1, 2, 10, QLatin1Char('0'))
                                   .arg(exchange % 2);
            worker.db()->transaction([&](Transaction& tx) {
                for (int k = 0; k < 3; ++k) {
                    const QString document = documentId((exchange * 6 + k) % documents);
                    tx.execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, org_id, "
                                              "created_at, updated_at, dirty) VALUES (?, ?, 1, 'Течь', ?, ?, ?, 1)"),
                               {QStringLiteral("f-%1-%2").arg(exchange).arg(k), document, test::kPeerOrg, at, at});
                    tx.execute(QStringLiteral("UPDATE documents SET conclusion = ?, updated_at = ? WHERE id = ?"),
                               {QStringLiteral("Заключение %1").arg(exchange), at,
                                documentId((exchange * 6 + 3 + k) % documents)});
                }
            });
            const auto client = test::pairedClient(*host);
            ASSERT_NO_THROW(PeerSyncService(laptop.peer()).syncWith(*client, {}, [&](const PeerLosses&) {
                ++questions;
                return true;
            }));
        }
        EXPECT_EQ(questions, 0);
        for (PeerDevice* device : {&office, &laptop}) {
            EXPECT_EQ(countOf(*device, QStringLiteral("SELECT COUNT(*) FROM defects")), 14 * 3);
        }
        EXPECT_EQ(office.sortedManifest(), laptop.sortedManifest());
    }
}

// Two hundred conclusions replaced, twenty per exchange over ten exchanges, taken from the host or sent
// to it: asked about by the second exchange; a no (or the host holding the rows back) writes nothing of
// that exchange.
TEST(PeerPairUsual, OneLargeChangeSlicedIntoExchangesIsAsked) {
    for (const bool sentToTheHost : {false, true}) {
        SCOPED_TRACE(sentToTheHost ? "sent to the host" : "taken from the host");
        PeerDevice here;
        PeerDevice there;
        // The same two hundred documents on both, none of them brought by the other.
        madeOn(here, 0, 200, {&there});
        madeOn(there, 0, 200, {&here});
        auto host = there.host();
        PeerDevice& changing = sentToTheHost ? here : there;
        PeerDevice& receiving = sentToTheHost ? there : here;
        std::optional<int> askedAt;
        for (int exchange = 0; exchange < 10 && !askedAt; ++exchange) {
            const QString at = QStringLiteral("2026-04-01T%1:00:00.000").arg(exchange + 10);
            changing.db()->execute(QStringLiteral("UPDATE documents SET conclusion = 'Списать', updated_at = ?, "
                                                  "dirty = 1 WHERE id >= ? AND id < ?"),
                                   {at, documentId(exchange * 20), documentId(exchange * 20 + 20)});
            const auto client = test::pairedClient(*host);
            try {
                PeerSyncService(here.peer()).syncWith(*client, {}, [&](const PeerLosses& losses) {
                    askedAt = exchange + 1;
                    EXPECT_EQ(losses.replaced, 20);
                    return false;
                });
            } catch (const PeerDeletionsRefused&) {
                EXPECT_TRUE(askedAt);
            } catch (const PeerAskedThere&) {
                askedAt = exchange + 1;
            }
        }
        ASSERT_TRUE(askedAt);
        EXPECT_LE(*askedAt, 2);
        // What the asked exchange carried is not there.
        EXPECT_EQ(countOf(receiving, QStringLiteral("SELECT COUNT(*) FROM documents WHERE conclusion = 'Списать'")),
                  (*askedAt - 1) * 20);
    }
}

// The host's user is asked about the rows a device sends as the connecting side's user is: the device is
// refused with a text that says so, nothing is written; once the host's user says yes, that device's next
// exchange within what was asked goes through, once.
TEST(PeerPairUsual, TheHostsUserIsAskedAndCanSayYes) {
    AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian)));
    PeerDevice hosting;
    PeerDevice connecting;
    madeOn(hosting, 0, 30, {&connecting});
    madeOn(connecting, 0, 30, {&hosting});
    std::mutex mutex;
    std::vector<PeerHostQuestion> questions;
    PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
    options.onQuestion = [&](const PeerHostQuestion& question) {
        std::lock_guard lock(mutex);
        questions.push_back(question);
    };
    PeerHost host(QStringLiteral("Tobrin"), QStringLiteral("0.1.0+1"), {},
                  [&hosting] { return hosting.config().orgId(); }, hosting.peer(), options);
    host.start();
    const auto replaceConclusions = [&](const QString& text, const QString& at) {
        // Typed there: a change not sent to the server yet.
        connecting.db()->execute(QStringLiteral("UPDATE documents SET conclusion = ?, updated_at = ?, dirty = 1"),
                                 {text, at});
    };
    const auto conclusionsThere = [&](const QString& text) {
        return static_cast<int>(
            hosting.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents WHERE conclusion = ?"), {text}).toInt64());
    };
    const auto exchange = [&] {
        const auto client = test::pairedClient(host);
        PeerSyncService(connecting.peer()).syncWith(*client, {});
    };
    replaceConclusions(QStringLiteral("Списать"), QStringLiteral("2026-04-01T10:00:00.000"));
    const int queued = countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM sync_outbox"));
    QString told;
    try {
        exchange();
    } catch (const PeerAskedThere& refusal) {
        told = refusal.message();
    }
    EXPECT_EQ(told, QStringLiteral("Другое устройство сначала спрашивает своего пользователя: этот обмен изменил бы "
                                   "там 30 документов. Когда там разрешат, повторите обмен."));
    EXPECT_EQ(conclusionsThere(QStringLiteral("Списать")), 0);
    EXPECT_EQ(countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), queued);
    std::vector<PeerHostQuestion> asked;
    {
        std::lock_guard lock(mutex);
        asked = questions;
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().losses.replaced, 30);
    EXPECT_EQ(asked.front().device, connecting.peer().ownDeviceId());
    EXPECT_EQ(peerLossesQuestion(asked.front().losses).title, QStringLiteral("Изменить документы здесь?"));

    // Yes: the next exchange goes through and writes all thirty.
    host.allowChanges(asked.front());
    ASSERT_NO_THROW(exchange());
    EXPECT_EQ(conclusionsThere(QStringLiteral("Списать")), 30);
    // The yes was for one exchange: thirty more replaced conclusions are asked about again.
    replaceConclusions(QStringLiteral("Ремонт"), QStringLiteral("2026-04-02T10:00:00.000"));
    EXPECT_THROW(exchange(), PeerAskedThere);
    EXPECT_EQ(conclusionsThere(QStringLiteral("Ремонт")), 0);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(questions.size(), 2u);
    }
    AppLocalizations::setCurrent(nullptr);
}

// A change in 60 documents sent to the host five keys a request: the host's user is asked once about the
// whole exchange (not about the first slices that fill the bucket), a "no" writes nothing and is asked
// again about the same whole, and a "yes" lets the next exchange through whole without asking again.
TEST(PeerPairUsual, TheHostsUserIsAskedOnceAboutAWholeExchangeSentInSlices) {
    constexpr int kDocuments = 60;
    PeerDevice hosting;
    PeerDevice connecting;
    madeOn(hosting, 0, kDocuments, {&connecting});
    madeOn(connecting, 0, kDocuments, {&hosting});
    std::mutex mutex;
    std::vector<PeerHostQuestion> questions;
    auto host = hosting.host({}, {}, [&](const PeerHostQuestion& question) {
        std::lock_guard lock(mutex);
        questions.push_back(question);
    });
    connecting.db()->execute(QStringLiteral("UPDATE documents SET conclusion = 'Списать', updated_at = ?, dirty = 1"),
                             {QStringLiteral("2026-04-01T10:00:00.000")});
    const auto written = [&] {
        return countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM documents WHERE conclusion = 'Списать'"));
    };
    const auto askedSoFar = [&] {
        std::lock_guard lock(mutex);
        return questions;
    };
    const int queued = countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM sync_outbox"));
    const auto exchange = [&] {
        const auto client = test::pairedClient(*host);
        PeerSyncService service(connecting.peer());
        service.setKeysPerRequest(5);
        service.syncWith(*client, {});
    };
    // Asked about the whole; then the host's user says no (nothing is allowed) and the device tries again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_THROW(exchange(), PeerAskedThere);
        const std::vector<PeerHostQuestion> asked = askedSoFar();
        ASSERT_EQ(asked.size(), static_cast<size_t>(attempt));
        EXPECT_EQ(asked.back().losses.replaced, kDocuments);
        EXPECT_EQ(written(), 0);
        EXPECT_EQ(countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), queued);
    }
    // Yes: the next exchange goes through whole, asked nothing more.
    host->allowChanges(askedSoFar().back());
    ASSERT_NO_THROW(exchange());
    EXPECT_EQ(written(), kDocuments);
    EXPECT_EQ(askedSoFar().size(), 2u);
}

// A device that sends to be written more than it counted, or than its counted rows that were only added up:
// the yes covers what was counted and asked, the rest is judged as any exchange's rows and held back once it
// is unusual.
TEST(PeerPairUsual, RowsSentBeyondWhatTheHostsUserAllowedAreHeldBack) {
    constexpr int kDocuments = 60;
    constexpr int kCounted = 25;
    PeerDevice hosting;
    PeerDevice connecting;
    madeOn(hosting, 0, kDocuments, {&connecting});
    madeOn(connecting, 0, kDocuments, {&hosting});
    std::mutex mutex;
    std::optional<PeerHostQuestion> question;
    auto host = hosting.host({}, {}, [&](const PeerHostQuestion& asked) {
        std::lock_guard lock(mutex);
        question = asked;
    });
    connecting.db()->execute(QStringLiteral("UPDATE documents SET conclusion = 'Списать', updated_at = ?, dirty = 1"),
                             {QStringLiteral("2026-04-01T10:00:00.000")});
    const QString device = connecting.peer().ownDeviceId();
    const auto rowsOf = [&](int from, int to) {
        std::vector<PeerKey> keys;
        for (int i = from; i < to; ++i) {
            keys.push_back(PeerKey{QStringLiteral("documents"), documentId(i)});
        }
        return connecting.peer().rowsFor(keys, connecting.peer().deviceScope());
    };
    const auto written = [&] {
        return countOf(hosting, QStringLiteral("SELECT COUNT(*) FROM documents WHERE conclusion = 'Списать'"));
    };
    // Rows counted as "more to follow" are only added up: what is then sent to be written is decided
    // against all of them.
    {
        const auto client = test::pairedClient(*host);
        for (int from = 0; from < kDocuments; from += 5) {
            ASSERT_TRUE(client->count(rowsOf(from, from + 5), device, true));
        }
        EXPECT_THROW(client->apply(rowsOf(0, 5), device), PeerException);
        EXPECT_EQ(written(), 0);
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(question);
        EXPECT_EQ(question->losses.replaced, kDocuments);
        question.reset();
    }
    {
        const auto client = test::pairedClient(*host);
        try {
            client->count(rowsOf(0, kCounted), device);
            ADD_FAILURE() << "25 documents were not asked about";
        } catch (const PeerException& refusal) {
            EXPECT_EQ(refusal.statusCode(), 409);
        }
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(question);
        EXPECT_EQ(question->losses.replaced, kCounted);
        host->allowChanges(*question);
        question.reset();
    }

    const auto client = test::pairedClient(*host);
    ASSERT_TRUE(client->count(rowsOf(0, kCounted), device));
    int refusedAt = -1;
    for (int from = 0; from < kDocuments && refusedAt < 0; from += 5) {
        try {
            client->apply(rowsOf(from, from + 5), device);
        } catch (const PeerException& refusal) {
            EXPECT_EQ(refusal.statusCode(), 409);
            refusedAt = from;
        }
    }
    // Past what was allowed, no more than an ordinary exchange of a new pair goes unasked.
    EXPECT_EQ(refusedAt, kCounted + PeerGuardBounds::kAskFloor);
    EXPECT_EQ(written(), refusedAt);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(question.has_value());
}

// What is usual for a pair: a new pair takes twenty places in one exchange unasked, not twenty-one; a
// run of large exchanges raises the typical amount by little at a time; a stored text that is not of its
// form reads as a new pair.
TEST(PeerPairUsual, TheRuleForANewPairAndHowItLearns) {
    const PeerPairUsual fresh;
    EXPECT_FALSE(peerGuardVerdict(fresh, PeerExchangeCount{20, 0, 0, 0, 100}).ask);
    EXPECT_TRUE(peerGuardVerdict(fresh, PeerExchangeCount{21, 0, 0, 0, 100}).ask);
    // The bucket drains by the typical amount before the exchange adds to it.
    EXPECT_EQ(peerGuardVerdict(fresh, PeerExchangeCount{6, 0, 0, 6, 100}).unconfirmedAfter, 6);
    EXPECT_TRUE(peerGuardVerdict(fresh, PeerExchangeCount{20, 0, 0, 20, 100}).ask);
    // A replaced file always; losses past their bound (more than two and a tenth of the base).
    EXPECT_TRUE(peerGuardVerdict(fresh, PeerExchangeCount{1, 0, 1, 0, 100}).ask);
    EXPECT_FALSE(peerGuardVerdict(fresh, PeerExchangeCount{1, 10, 0, 0, 100}).ask);
    EXPECT_TRUE(peerGuardVerdict(fresh, PeerExchangeCount{1, 11, 0, 0, 100}).ask);
    // An exchange that changes nothing asks nothing, whatever the bucket holds.
    EXPECT_FALSE(peerGuardVerdict(fresh, PeerExchangeCount{0, 0, 0, 500, 100}).ask);

    PeerPairUsual usual;
    std::vector<int> typical;
    for (int exchange = 0; exchange < 20; ++exchange) {
        usual = usual.learnt(200);
        typical.push_back(usual.typical);
    }
    EXPECT_EQ(typical.front(), 7);
    EXPECT_LT(typical.back(), 60);
    EXPECT_EQ(PeerPairUsual::fromText(usual.toText()).typical, usual.typical);
    EXPECT_EQ(PeerPairUsual::fromText(usual.toText()).recent, usual.recent);
    for (const char* text : {"", "x", "1;", "5000000;1", "7;1,-2", "7;1,,2", "8;1,2;3"}) {
        EXPECT_EQ(PeerPairUsual::fromText(QString::fromLatin1(text)).typical, PeerPairUsual::kFloorTypical) << text;
        EXPECT_TRUE(PeerPairUsual::fromText(QString::fromLatin1(text)).recent.isEmpty()) << text;
    }
    // Ordinary exchanges keep it at the floor; smaller ones never take it below.
    EXPECT_EQ(PeerPairUsual{}.learnt(3).learnt(2).typical, PeerPairUsual::kFloorTypical);
    EXPECT_EQ(peerSafeDeviceId(QStringLiteral("0f8e-4c2a-9b1d")), QStringLiteral("0f8e-4c2a-9b1d"));
    EXPECT_EQ(peerSafeDeviceId(QStringLiteral("../../etc")), QString());
    EXPECT_EQ(peerSafeDeviceId(QStringLiteral("short")), QString());
}

}  // namespace
}  // namespace tobrin
