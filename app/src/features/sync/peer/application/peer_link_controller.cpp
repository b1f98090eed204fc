/*
 * Runs one exchange with another device at a time and publishes its progress, result or failure as
 * state. connectAndSync starts a background task that checks the other device, pairs with it and
 * hands over to PeerSyncService. The task reaches the UI thread through relay_, whose target is
 * cleared when the controller is destroyed. activity_ counts running exchanges for maintenance
 * work, which calls holdForMaintenance, then waitUntilIdle, and releaseMaintenance at the end.
 * Failures are kept as exceptions and turned into text only when asked for.
 */
#include "features/sync/peer/application/peer_link_controller.h"

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/peer/application/peer_host_controller.h"
#include "features/sync/peer/data/peer_repository.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"

#include <future>

namespace tobrin {

// Rethrows the stored exception to choose the text by its type. The first matching handler wins,
// so a specific type must stand above any base class of it. `error` must not be null, since
// rethrowing a null pointer is undefined.
QString peerReadableError(const std::exception_ptr& error) {
    // The refusals below carry their text in the language of the moment they were made: each is made
    // again here, so that the text is the interface language's now.
    try {
        std::rethrow_exception(error);
    } catch (const PeerIncompatible&) {
        return PeerIncompatible().message();
    } catch (const PeerNoCompanyHere&) {
        return PeerNoCompanyHere().message();
    } catch (const PeerNoCompanyThere&) {
        return PeerNoCompanyThere().message();
    } catch (const PeerDifferentCompany&) {
        return PeerDifferentCompany().message();
    } catch (const PeerDeletionsRefused& refusal) {
        return PeerDeletionsRefused(refusal.losses()).message();
    } catch (const PeerAskedThere& refusal) {
        return PeerAskedThere(refusal.losses()).message();
    } catch (const PeerAnswerRefused&) {
        return PeerAnswerRefused().message();
    } catch (const PeerBeyondLimits&) {
        return AppLocalizations::currentOrDefault()->text(QStringLiteral("peerAnswerTooLarge"));
    } catch (const FormatError&) {
        // An answer this device cannot take (a value of the wrong kind, a malformed key or list): named as
        // such, not as a network failure.
        return AppLocalizations::currentOrDefault()->text(QStringLiteral("peerAnswerMalformed"));
    } catch (const PeerLinkStalled&) {
        // The link stopped (or the other device stopped answering): named as such, not as an address
        // that cannot be reached.
        return AppLocalizations::currentOrDefault()->text(QStringLiteral("peerLinkStalled"));
    } catch (const PeerException& answer) {
        const std::shared_ptr<const AppLocalizations> texts = AppLocalizations::currentOrDefault();
        if (answer.statusCode() == 408) {
            return texts->text(QStringLiteral("peerLinkStalled"));  // the other device stopped receiving
        }
        // Must come before the general 401/403 test, which would otherwise call this a wrong code.
        // A 403 whose body has "too many attempts" gives peerPairingRefusedHere, any other 403
        // gives peerWrongCode, and a 500 falls through to the text with the number 500.
        if (answer.statusCode() == 403 && answer.body().contains(QLatin1String("too many attempts"))) {
            return texts->text(QStringLiteral("peerPairingRefusedHere"));
        }
        if (answer.statusCode() == 401 || answer.statusCode() == 403) {
            return texts->text(QStringLiteral("peerWrongCode"));
        }
        return fillPlaceholder(texts->text(QStringLiteral("peerAnsweredWithError")), QStringLiteral("{number}"),
                               answer.statusCode());
    } catch (...) {
        return AppLocalizations::currentOrDefault()->text(QStringLiteral("peerUnreachable"));
    }
}

QString PeerFailure::text() const {
    QString text = peerReadableError(error);
    if (doneBeforeStop) {
        // The second line appears only when there is something to name; an empty text adds no line
        // break.
        if (const QString written = peerDoneBeforeStop(*doneBeforeStop); !written.isEmpty()) {
            text += QLatin1Char('\n') + written;
        }
    }
    return text;
}

PeerLinkController::PeerLinkController(PeerRepository& repository, SyncConfigStore& config,
                                       LocalDataRevision& revision, SyncLogger logger,
                                       PeerClient::Timeouts timeouts)
    : repository_(repository),
      config_(config),
      revision_(revision),
      logger_(std::move(logger)),
      timeouts_(timeouts) {
    // The task's callbacks share ownership of the relay, so it can outlast this controller and
    // still be asked whether the target exists.
    relay_->target = this;
}

PeerLinkController::~PeerLinkController() {
    {
        // Waits for a callback that is posting at this moment; afterwards callbacks find no
        // target. The lock is released before the client is closed.
        std::lock_guard lock(relay_->mutex);
        relay_->target = nullptr;
    }
    if (client_) {
        client_->close();
    }
}

void PeerLinkController::holdForMaintenance() {
    {
        std::lock_guard lock(activity_->mutex);
        // Set before the client is closed. A task that has not counted itself yet then fails at
        // its own check, and one already counted has its client closed below.
        activity_->held = true;
    }
    if (client_) {
        client_->close();
    }
}

void PeerLinkController::waitUntilIdle() const {
    std::unique_lock lock(activity_->mutex);
    // Returns at once when nothing runs. The hold must be set first, or a new exchange could begin
    // right after this returns.
    activity_->idle.wait(lock, [this] { return activity_->running == 0; });
}

void PeerLinkController::releaseMaintenance() {
    std::lock_guard lock(activity_->mutex);
    activity_->held = false;
}

void PeerLinkController::setState(PeerLinkState state) {
    state_ = std::move(state);
    emit stateChanged();
}

void PeerLinkController::connectAndSync(const QString& address, const QString& code) {
    if (state_.busy) {
        return;
    }
    bool held = false;
    {
        // The flag is copied and the lock released before setState, so that no slot of
        // stateChanged runs with the lock held.
        std::lock_guard lock(activity_->mutex);
        held = activity_->held;
    }
    {
        // A restore holds the database: refused at once, before anything here reads it.
        if (held) {
            setState(PeerLinkState{false, std::nullopt, 0, 0, std::nullopt,
                                   PeerFailure{std::make_exception_ptr(StateError(
                                                   QStringLiteral("Local sync waits while a backup is restored"))),
                                               std::nullopt}});
            return;
        }
    }
    setState(PeerLinkState{true, std::nullopt, 0, 0, std::nullopt, std::nullopt});
    // Owned by the controller and the task together: the controller can close it from the UI
    // thread, and dropping client_ does not destroy it while the task still uses it.
    auto client = std::make_shared<PeerClient>(peerBaseUrlFromAddress(address), timeouts_);
    client_ = client;
    // The task gets these pointers and copies instead of `this`, so its body never touches the
    // controller directly. The repository and the config are not owned here and must outlive the
    // task.
    PeerRepository* repository = &repository_;
    SyncConfigStore* config = &config_;
    std::shared_ptr<Relay> relay = relay_;
    std::shared_ptr<Activity> activity = activity_;
    SyncLogger logger = logger_;
    // What the exchange wrote before it stopped is named with the failure.
    auto done = std::make_shared<PeerSyncSummary>();
    const QString typedCode = code.trimmed();
    // What the server told this device about its user; the host gives an employee only their documents.
    const PeerAccount here = peerAccountOf(config_);
    const QString account = here.account;
    const QString role = here.role;
    // Asked on the UI thread while the exchange waits; no answer (the controller gone) is a no.
    const PeerSyncService::ConfirmDeletions confirmDeletions = [relay](const PeerLosses& losses) {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> future = answer->get_future();
        {
            // Held over both the check and the post, so the controller cannot be destroyed between
            // them. It is released before the wait for the answer.
            std::lock_guard lock(relay->mutex);
            PeerLinkController* target = relay->target;
            if (target == nullptr) {
                return false;
            }
            QMetaObject::invokeMethod(
                target,
                [answer, losses] {
                    const PeerLossesQuestion question = peerLossesQuestion(losses);
                    answer->set_value(Dialogs::confirm(
                        nullptr, question.title, question.text, question.goOn,
                        AppLocalizations::currentOrDefault()->text(QStringLiteral("peerStopExchange")),
                        true));
                },
                Qt::QueuedConnection);
        }
        try {
            return future.get();
        } catch (const std::future_error&) {
            return false;
        }
    };
    BackgroundTask::run<PeerSyncSummary>(
        this,
        [client, repository, config, relay, activity, logger, typedCode, account, role, here,
         confirmDeletions, done]() -> PeerSyncSummary {
            {
                // The test and the count share one lock: a hold set earlier refuses this exchange,
                // and a hold set later finds it counted, so waitUntilIdle waits for it. The check
                // on the UI thread cannot replace this one, as a hold may come before the task
                // starts.
                std::lock_guard lock(activity->mutex);
                if (activity->held) {
                    throw StateError(QStringLiteral("Local sync waits while a backup is restored"));
                }
                ++activity->running;
            }
            // Created right after the count went up, so the count goes down again on a normal
            // return and on every exception below. The client is closed first, so when
            // waitUntilIdle sees zero the connection is no longer in use.
            struct Closer {
                PeerClient& client;
                Activity& activity;
                ~Closer() {
                    client.close();
                    std::lock_guard lock(activity.mutex);
                    --activity.running;
                    activity.idle.notify_all();
                }
            } closer{*client, *activity};
            const PeerInfo info = client->info();
            // Tested before pairing, so a device with another protocol version is never sent the
            // code.
            if (info.protocol != peerProtocolVersion) {
                throw PeerIncompatible();
            }
            // The order decides which refusal the user sees: when neither device has a company, it
            // is PeerNoCompanyHere.
            const std::optional<QString> orgId = config->orgId();
            if (!orgId) {
                throw PeerNoCompanyHere();
            }
            if (!info.orgId) {
                throw PeerNoCompanyThere();
            }
            // Compares the organisation the other device announced before the code goes out; the
            // one returned by pairing is compared again below.
            if (*info.orgId != *orgId) {
                throw PeerDifferentCompany();
            }
            // Only a host that proved it knows the code, for this organisation, gets anything of ours.
            if (client->pair(typedCode, account, role) != *orgId) {
                throw PeerDifferentCompany();
            }
            return PeerSyncService(*repository, logger, here)
                .syncWith(
                    *client,
                    [relay](PeerSyncStage stage, int done, int total) {
                        std::lock_guard lock(relay->mutex);
                        if (PeerLinkController* target = relay->target) {
                            QMetaObject::invokeMethod(
                                target,
                                [target, stage, done, total] {
                                    // Progress is queued and may be delivered after the exchange
                                    // has ended; without this test it would replace the final
                                    // state with a busy one, and connectAndSync would refuse to
                                    // start again.
                                    if (target->state_.busy) {
                                        target->setState(PeerLinkState{true, stage, done, total, std::nullopt,
                                                                       std::nullopt});
                                    }
                                },
                                Qt::QueuedConnection);
                        }
                    },
                    confirmDeletions, done.get());
        },
        [this](PeerSyncSummary summary) {
            // Dropped before setState, because a slot may start the next exchange at once and the
            // client dropped must not be the new one.
            client_.reset();
            setState(PeerLinkState{false, std::nullopt, 0, 0, summary, std::nullopt});
            // Received rows are in the lists and the history now.
            if (summary.rowsIn > 0) {
                revision_.bump();
            }
        },
        [this, done](std::exception_ptr error) {
            client_.reset();
            // The task has ended by now, so its summary can be copied without a lock.
            setState(PeerLinkState{false, std::nullopt, 0, 0, std::nullopt, PeerFailure{error, *done}});
            // Rows written before the stop are in the lists and the history too.
            if (done->rowsIn > 0) {
                revision_.bump();
            }
        });
}

}  // namespace tobrin
