/*
 * Turns sync failures and the results of a cycle into localised text for the user. For an
 * exception, syncFailureMessage first picks a text by type, then asks syncNetworkErrorMessage
 * about the connection, and falls back on the error's own words. For a cycle that finished,
 * syncIncompleteMessage, stuckChangesText and lostFieldsText describe what was left undone or
 * overwritten, working from the figures and lost fields a SyncSummary carries. Nothing is
 * remembered between calls except fixed tables of text keys, so a change of language shows in the
 * next message. An empty optional means that the function has no text for the case and the caller
 * must choose another.
 */
#include "features/sync/application/sync_error_text.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include "core/app_error.h"
#include "core/json/json_text.h"
#include "core/l10n/app_localizations.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_api_client.h"
#include "platform/http/http_client.h"

namespace tobrin {

namespace {

// The texts of messages made off any screen: the interface language, Russian where none is set.
std::shared_ptr<const AppLocalizations> messageLocalizations() {
    return AppLocalizations::currentOrDefault();
}

}  // namespace

QString syncServerLabel(const std::optional<QString>& baseUrl) {
    const QString trimmed = baseUrl.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        return messageLocalizations()->text(QStringLiteral("syncServerLabel"));
    }
    // Strict parsing does not repair a malformed address, so such text is shown as it was entered.
    // A proper URL is cut down to its host, without scheme, port or path. A bare host name without
    // a scheme parses as a path, has an empty host and also comes back as entered, only trimmed.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
        return url.host();
    }
    return trimmed;
}

std::optional<QString> syncNetworkErrorMessage(const std::exception_ptr& error, const QString& serverLabel) {
    // Rethrowing a null exception_ptr is undefined behaviour, so this case must leave before the
    // try.
    if (!error) {
        return std::nullopt;
    }
    const auto message = [&serverLabel](const char* key) {
        return messageLocalizations()->text(QLatin1String(key)).replace(QStringLiteral("{server}"), serverLabel);
    };
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError&) {
        return message("syncServerTimedOut");
    } catch (const TransportError&) {
        return message("syncServerUnreachable");
    } catch (...) {
        // Errors of other types are recognised by their wording, in lower case so that "Socket
        // closed" matches too. Here "timed out" leads to the unreachable text; the separate
        // timeout text is kept for TimeoutError.
        const QString text = errorText(error).toLower();
        if (text.contains(QLatin1String("timed out")) || text.contains(QLatin1String("socket"))) {
            return message("syncServerUnreachable");
        }
    }
    return std::nullopt;
}

QString unsentWorkText(const DeviceHasUnsentWork& error) {
    const std::shared_ptr<const AppLocalizations> l10n = messageLocalizations();
    // Work that is not an organisation's has its own text. For an organisation's work, a missing
    // owner address selects a text of its own, so that no sentence is shown with a gap where the
    // owner belongs.
    const QString key = !error.ofOrganisation()         ? QStringLiteral("deviceHasUnsentWork")
                        : error.ownerEmail().isEmpty() ? QStringLiteral("deviceHasOtherOrganisationsUnsentWork")
                                                       : QStringLiteral("deviceHasOrganisationsUnsentWork");
    // The owner is filled in last, so an address that happened to contain "{count}" would not be
    // altered. In a text without {owner} the replacement does nothing.
    return fillPlaceholder(l10n->text(key), QStringLiteral("{count}"),
                           error.unsentRows())
        .replace(QStringLiteral("{owner}"), error.ownerEmail());
}

QString stuckChangesText(int stuck, int heldForAnotherAuthor) {
    QStringList parts;
    if (heldForAnotherAuthor > 0) {
        parts.append(fillPlaceholder(messageLocalizations()->text(QStringLiteral("syncHeldForAnotherAuthor")),
                                     QStringLiteral("{count}"), heldForAnotherAuthor));
    }
    // The held rows are already part of `stuck`, so they are subtracted to avoid reporting them
    // twice: 5 stuck with 2 held gives one sentence for 2 and another for 3. The max keeps a
    // negative held count from raising the remainder. When both counts are zero the result is an
    // empty string.
    const int others = stuck - std::max(heldForAnotherAuthor, 0);
    if (others > 0) {
        parts.append(fillPlaceholder(messageLocalizations()->text(QStringLiteral("syncChangesNotAccepted")),
                                     QStringLiteral("{count}"), others));
    }
    return parts.join(QLatin1Char(' '));
}

// Gives a text only for status 429 with a JSON object whose retry_after is an integer. Any other
// status, a body that is not JSON, or a wait written as a string such as "30" gives nothing.
std::optional<QString> signInThrottledText(const SyncApiException& error,
                                           std::shared_ptr<const AppLocalizations> l10n) {
    if (error.statusCode() != 429) {
        return std::nullopt;
    }
    qint64 seconds = 0;
    try {
        const Json body = parseJsonText(error.body());
        // A body that is not an object yields end() at once, so the check below covers it together
        // with a missing field.
        const auto wait = body.is_object() ? body.find("retry_after") : body.end();
        if (wait == body.end() || !wait->is_number_integer()) {
            return std::nullopt;
        }
        // A wait of zero or less is raised to 1, so the user is never told to wait 0 seconds.
        seconds = std::max<qint64>(wait->get<qint64>(), 1);
    } catch (const FormatError&) {
        return std::nullopt;
    }
    // Texts passed by the caller win; the general message language is used only when none were
    // given.
    if (l10n == nullptr) {
        l10n = messageLocalizations();
    }
    if (seconds < 60) {
        return fillPlaceholder(l10n->text(QStringLiteral("signInThrottledSeconds")),
                               QStringLiteral("{seconds}"), seconds);
    }
    // Rounds up, so the stated wait is never shorter than the real one: 60 seconds give 119 / 60 =
    // 1 minute, 61 give 120 / 60 = 2. A wait of 59 seconds has already left through the branch
    // above.
    return fillPlaceholder(l10n->text(QStringLiteral("signInThrottledMinutes")), QStringLiteral("{minutes}"),
                           (seconds + 59) / 60);
}

QString syncFailureMessage(const std::exception_ptr& error, const QString& serverLabel) {
    if (!error) {
        return errorText(error);
    }
    // Rethrowing lets the catch clauses sort the error by type. The first matching clause wins, so
    // a clause for a derived type has to stand above one for its base. A type without a clause
    // ends in the empty catch-all and goes on to the checks after the try.
    try {
        std::rethrow_exception(error);
    } catch (const DeviceHasUnsentWork& unsent) {
        return unsentWorkText(unsent);
    } catch (const SyncNoActiveCompany&) {
        return messageLocalizations()->text(QStringLiteral("syncChooseActiveCompany"));
    } catch (const SyncNotConfigured&) {
        return messageLocalizations()->text(QStringLiteral("syncSignInFirst"));
    } catch (const InvalidServerAddress& address) {
        return messageLocalizations()
            ->text(address.insecure() ? QStringLiteral("syncInsecureServerAddress")
                                      : QStringLiteral("syncInvalidServerAddress"))
            .replace(QStringLiteral("{address}"), address.address());
    } catch (const SyncMustChangePassword& demand) {
        // Rebuilt as a 403 answer with the message under "detail", so this demand gets its wording
        // from syncApiErrorMessage, just like a refusal that came as an answer.
        return syncApiErrorMessage(
            SyncApiException(403, QStringLiteral("{\"detail\":\"%1\"}").arg(demand.message())));
    } catch (const SyncApiException& refusal) {
        return syncApiErrorMessage(refusal);
    } catch (const SyncAnswerTooLarge&) {
        return messageLocalizations()->text(QStringLiteral("syncAnswerTooLarge"));
    } catch (const SetAsideWorkTooLarge& tooLarge) {
        return fillPlaceholder(messageLocalizations()->text(QStringLiteral("setAsideTooLarge")),
                               QStringLiteral("{count}"), tooLarge.rows())
            .replace(QStringLiteral("{owner}"), tooLarge.owner());
    } catch (...) {
    }
    // Comes after the typed clauses because it also goes by words in the error text: a server's
    // refusal that merely mentions a socket has already returned with its own message.
    if (std::optional<QString> network = syncNetworkErrorMessage(error, serverLabel)) {
        return *network;
    }
    QString text = errorText(error);
    const QString prefix = QStringLiteral("Exception: ");
    // Removes the prefix only at the very start and only once: "Exception: disk full" becomes
    // "disk full".
    if (text.startsWith(prefix)) {
        text = text.mid(prefix.size());
    }
    return text;
}

// Reads the same two fields as SyncSummary::complete(), so a new condition there needs a text here
// as well. Only one message is given: with 2 failed files and an unfinished pull the user reads
// about the files, and the pull is mentioned once no file fails. Stuck rows and lost fields do not
// count here.
std::optional<QString> syncIncompleteMessage(const SyncSummary& summary) {
    if (summary.failedFiles > 0) {
        return fillPlaceholder(messageLocalizations()->text(QStringLiteral("syncFilesNotSynced")),
                               QStringLiteral("{count}"), summary.failedFiles);
    }
    if (summary.pullIncomplete) {
        return messageLocalizations()->text(QStringLiteral("syncPullIncomplete"));
    }
    return std::nullopt;
}

namespace {

// The caller receives a share in the ownership, so the texts stay alive while it uses them. The
// Russian fallback is built anew on each call that needs it.
std::shared_ptr<const AppLocalizations> currentTexts() {
    std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::current();
    return l10n != nullptr ? l10n : std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian));
}

}  // namespace

QString syncFieldLabel(const QString& table, const QString& column) {
    // The tables hold text keys, not finished texts: they are filled once and would otherwise keep
    // the language of the first call.
    static const QHash<QString, QString> documentKeys = {
        {QStringLiteral("conclusion"), QStringLiteral("conclusion")},
        {QStringLiteral("inspection_basis"), QStringLiteral("inspectionBasis")},
        {QStringLiteral("inspection_location"), QStringLiteral("inspectionLocation")},
        {QStringLiteral("general_photo_comment"), QStringLiteral("generalPhotoComment")},
        {QStringLiteral("agreement_comment"), QStringLiteral("agreementComment")},
        {QStringLiteral("agreement_status"), QStringLiteral("agreementStatus")},
        {QStringLiteral("status"), QStringLiteral("status")},
    };
    // The labels the line editors of a work order show for their fields.
    static const QHash<QString, QString> lineKeys = {
        {QStringLiteral("work_order_cost_lines.name"), QStringLiteral("work_name")},
        {QStringLiteral("work_order_materials.article_or_name"), QStringLiteral("article_or_name")},
        {QStringLiteral("work_order_operations.defect_reason"), QStringLiteral("defect_reason")},
        {QStringLiteral("work_order_operations.operation_name"), QStringLiteral("operation_name")},
        {QStringLiteral("work_order_operations.labor_hours"), QStringLiteral("labor_hours")},
        {QStringLiteral("work_order_periods.work_date"), QStringLiteral("work_date")},
        {QStringLiteral("work_order_periods.start_time"), QStringLiteral("start_time")},
        {QStringLiteral("work_order_periods.end_time"), QStringLiteral("end_time")},
        {QStringLiteral("work_order_periods.comment"), QStringLiteral("comment")},
        // ... and those of a defect, a photo and a signature.
        {QStringLiteral("defects.description"), QStringLiteral("defectDescription")},
        {QStringLiteral("defects.category"), QStringLiteral("category")},
        {QStringLiteral("defects.comment"), QStringLiteral("comment")},
        {QStringLiteral("defects.object_group"), QStringLiteral("objectGroup")},
        {QStringLiteral("defects.recommendation"), QStringLiteral("recommendation")},
        {QStringLiteral("defects.severity"), QStringLiteral("severity")},
        {QStringLiteral("document_photos.comment"), QStringLiteral("photoComment")},
        {QStringLiteral("signatures.person_name"), QStringLiteral("personName")},
        {QStringLiteral("signatures.person_position"), QStringLiteral("personPosition")},
        {QStringLiteral("inspection_stages.title"), QStringLiteral("stageTitle")},
        {QStringLiteral("inspection_stages.comment"), QStringLiteral("comment")},
        {QStringLiteral("inspection_stages.conclusion"), QStringLiteral("stageConclusion")},
    };
    // For these columns the column name is itself the text key. They count only for cost lines and
    // materials; the same name in another table falls through to the raw name at the end.
    static const QSet<QString> amountColumns = {QStringLiteral("unit"), QStringLiteral("quantity"),
                                                QStringLiteral("unit_price"), QStringLiteral("total_price")};
    if (table == QLatin1String("documents")) {
        const auto key = documentKeys.find(column);
        // An unlisted column of a document is shown bare, while other tables show "table.column",
        // which tells the reader where the field belongs.
        return key != documentKeys.end() ? currentTexts()->text(*key) : column;
    }
    if (const auto key = lineKeys.find(table + QLatin1Char('.') + column); key != lineKeys.end()) {
        return currentTexts()->text(*key);
    }
    if ((table == QLatin1String("work_order_cost_lines") || table == QLatin1String("work_order_materials")) &&
        amountColumns.contains(column)) {
        return currentTexts()->text(column);
    }
    return table + QLatin1Char('.') + column;
}

QString syncDeletionLine(const AppLocalizations& l10n, SyncLostField::Kind kind, const QString& document) {
    switch (kind) {
        case SyncLostField::Kind::deletedElsewhere:
            return l10n.text(QStringLiteral("syncDeletedElsewhere"))
                .replace(QStringLiteral("{number}"), document);
        case SyncLostField::Kind::deletedHere:
            return l10n.text(QStringLiteral("syncDeletedHere")).replace(QStringLiteral("{number}"), document);
        // There is no default clause, so a compiler that checks switches can point out a kind
        // added later. Until it is handled, such a kind would get the cancelled-deletion text
        // below.
        case SyncLostField::Kind::deleteCancelled:
        case SyncLostField::Kind::field:
            break;
    }
    // The document is appended in brackets because no {number} is filled in for this text.
    return l10n.text(QStringLiteral("syncDeleteCancelled")) + QStringLiteral(" (") + document +
           QLatin1Char(')');
}

// `key` names the sentence whose {fields} receives the list of overwritten fields. Deletions get
// lines of their own, so a document's status lost in 12 and a deletion in 15 give two lines, the
// fields first.
QString lostFieldsText(const std::vector<SyncLostField>& lost, const QString& key) {
    if (lost.empty()) {
        return QString();
    }
    const std::shared_ptr<const AppLocalizations> l10n = currentTexts();
    QStringList items;
    QStringList lines;
    for (const SyncLostField& field : lost) {
        // Without a number the document is named by a general word and an id: its own if known,
        // otherwise the id of the row.
        const QString document = !field.documentNumber.isEmpty()
                                     ? field.documentNumber
                                     : l10n->text(QStringLiteral("syncLostDocument")) + QLatin1Char(' ') +
                                           (field.documentId.isEmpty() ? field.id : field.documentId);
        if (field.kind != SyncLostField::Kind::field) {
            const QString line = syncDeletionLine(*l10n, field.kind, document);
            if (!lines.contains(line)) {
                lines.append(line);
            }
            continue;
        }
        const QString item = document + QStringLiteral(" — ") + syncFieldLabel(field.table, field.column);
        // Two lines of one work order that lost the same column produce the same item, which is
        // listed once. First appearance decides the order, as it does for the deletion lines.
        if (!items.contains(item)) {
            items.append(item);
        }
    }
    // With deletions only, the sentence is left out, as its list would be empty.
    if (!items.isEmpty()) {
        lines.prepend(l10n->text(key).replace(QStringLiteral("{fields}"), items.join(QStringLiteral(", "))));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tobrin
