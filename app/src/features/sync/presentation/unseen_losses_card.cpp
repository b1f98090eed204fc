/*
 * Reads the log of sync losses the user has not seen, joins them into groups by document or row,
 * and shows one row of widgets for each group. A read runs in the background and hands its groups
 * to render, which builds the rows anew. The buttons change groups_ first where a row can go at
 * once, write to the database in the background, and then read again, so a failed write brings the
 * row back. Rows are addressed by index, so groups_ and rowWidgets_ must stay in step. loadSerial_
 * discards reads overtaken by a newer read or a write.
 */
#include "features/sync/presentation/unseen_losses_card.h"

#include <QClipboard>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/storage/app_paths.h"
#include "features/company_branding/presentation/company_edit_screen.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/directory_definition.h"
#include "features/documents/domain/document_block.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/sync/application/kept_logo_files.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/domain/synced_tables.h"
#include "features/sync/presentation/changed_elsewhere_band.h"
#include "features/work_order/presentation/work_order_block_edit_screen.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/wrapping_label.h"

namespace tobrin {

namespace {

// The key that joins the losses of one document (or of one row outside any document).
QString groupKey(const SyncLostField& field) {
    // The table is part of the key because two tables may hold the same id. A loss in clients with
    // id c7 gets the key clients|c7; losses with a document id share that id whatever table they
    // come from.
    return field.documentId.isEmpty() ? field.table + QLatin1Char('|') + field.id : field.documentId;
}

// A row outside any document is named by the name its list shows (kept while the row is deleted).
void readRowName(SqlSession& session, UnseenLossGroup& group) {
    if (group.fields.empty()) {
        return;
    }
    // The first field speaks for the group, since outside a document the key already holds table
    // and id. The table is noted before the early return below, so groupName can still name the
    // kind when no name can be read.
    group.rowTable = group.fields.front().table;
    const DirectoryDefinition* definition = DirectoryDefinitions::find(group.rowTable);
    // Table and column names cannot be bound as parameters and go into the statement as text. So
    // only a directory that is also a synced table gets further; the id is bound.
    if (definition == nullptr || !isSyncedTable(group.rowTable)) {
        return;
    }
    // For clients the type is read too, as the directory editor picks its labels by it.
    const bool client = group.rowTable == u"clients";
    const std::optional<SqlRow> row = session.queryOne(
        QStringLiteral("SELECT %1 AS name%2 FROM %3 WHERE id = ?")
            .arg(DatabaseSchema::quoted(definition->titleColumn),
                 client ? QStringLiteral(", client_type") : QString(), DatabaseSchema::quoted(group.rowTable)),
        {group.fields.front().id});
    // Without a row the name stays empty, and groupName puts the text for an untitled one in its
    // place.
    if (row) {
        group.rowName = row->textOr(QStringLiteral("name"), QString()).trimmed();
        group.clientType = client ? row->textOr(QStringLiteral("client_type"), QString()) : QString();
    }
}

}  // namespace

// Works in two passes: the whole log is grouped first, and only the groups that are kept are then
// looked up in their tables. With 25 groups and a limit of 20, total becomes 25 and 20 groups come
// back, from which the card works out that 5 more exist. total may be null.
std::vector<UnseenLossGroup> readUnseenLossGroups(SqlSession& session, int maxGroups, int* total) {
    const std::vector<SyncLostFieldLog::Entry> entries = SyncLostFieldLog::unseen(session);
    // Oldest first from the log: walking back puts the group with the newest loss first.
    std::vector<UnseenLossGroup> groups;
    // Holds positions and not pointers, because the vector may move its elements as it grows.
    QHash<QString, std::size_t> indexOf;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QString key = groupKey(it->field);
        auto found = indexOf.find(key);
        if (found == indexOf.end()) {
            UnseenLossGroup group;
            group.documentId = it->field.documentId;
            group.documentNumber = it->field.documentNumber;
            // The size is taken before the push, so it is the index the new group is about to get.
            found = indexOf.insert(key, groups.size());
            groups.push_back(std::move(group));
        }
        UnseenLossGroup& group = groups[*found];
        // fields and fieldIds are filled side by side and share one index; ids runs the other way
        // and must not be indexed by a field. Entries 5, 8 and 9 of one document are met as 9, 8,
        // 5: fieldIds ends as 5, 8, 9 and ids as 9, 8, 5.
        group.fields.insert(group.fields.begin(), it->field);  // oldest first within the group
        group.fieldIds.insert(group.fieldIds.begin(), it->id);
        group.ids.push_back(it->id);
        // The walk goes from new to old, so the newest number recorded wins and older entries only
        // fill a gap.
        if (group.documentNumber.isEmpty()) {
            group.documentNumber = it->field.documentNumber;
        }
    }
    // Counted before the cut below, or the groups left out would be lost from the count.
    if (total != nullptr) {
        *total = static_cast<int>(groups.size());
    }
    if (static_cast<int>(groups.size()) > maxGroups) {
        // A negative limit would turn into a huge size when converted, so it is raised to 0 first.
        groups.resize(static_cast<std::size_t>(std::max(maxGroups, 0)));
    }
    for (UnseenLossGroup& group : groups) {
        if (group.documentId.isEmpty()) {
            readRowName(session, group);
            continue;
        }
        const std::optional<SqlRow> row = session.queryOne(
            QStringLiteral("SELECT document_number, document_type FROM documents WHERE id = ? AND deleted_at IS NULL"),
            {group.documentId});
        // A deleted or missing document stays in the list without a type. It then gets no button
        // to open it, and its labels come from the general field names.
        group.documentLive = row.has_value();
        if (row) {
            group.documentType = documentTypeFromStorage(row->textOr(QStringLiteral("document_type"), QString()));
            const QString number = row->textOr(QStringLiteral("document_number"), QString()).trimmed();
            // The number the document has now replaces the one in the log, unless it is blank.
            if (!number.isEmpty()) {
                group.documentNumber = number;
            }
        }
    }
    return groups;
}

// Asks the editors first, so that a loss is named as the user knows the field. Without a type, or
// when no editor has the column, the general name for the documents table is used.
QString documentFieldLabel(const AppLocalizations& l10n, const QString& column, std::optional<DocumentType> type) {
    if (type) {
        if (*type == DocumentType::workOrder || *type == DocumentType::workCompletionAct) {
            // An empty label means that this editor does not know the column; the search then goes
            // on through the blocks below.
            if (const QString label = WorkOrderBlockEditScreen::columnLabel(l10n, column, *type); !label.isEmpty()) {
                return label;
            }
        }
        // The header blocks of the other editors; a person's fields say whose they are.
        for (const DocumentBlock block :
             {DocumentBlock::responsiblePerson, DocumentBlock::employee, DocumentBlock::inspectionBasis,
              DocumentBlock::inspectionLocation, DocumentBlock::repairObject, DocumentBlock::photos,
              DocumentBlock::conclusion, DocumentBlock::agreement}) {
            // The first block with a matching key decides, so the order of the list above matters
            // if two blocks share a key.
            for (const BlockTextField& field : DocumentBlockEditScreen::fieldsFor(block)) {
                if (field.storageKey != column) {
                    continue;
                }
                const QString label = DocumentBlockEditScreen::fieldLabel(l10n, field, *type);
                if (block == DocumentBlock::responsiblePerson || block == DocumentBlock::employee) {
                    return DocumentBlockLabels::label(block, l10n, *type) + QStringLiteral(" · ") + label;
                }
                return label;
            }
        }
    }
    // unseenLossFieldLabel takes a result equal to the bare column name as a sign that no label
    // was found, so that must stay recognisable.
    return syncFieldLabel(QStringLiteral("documents"), column);
}

// Chooses the source of the label by the table: the document editors, the directory editors or the
// general sync names. An empty label stands for none found in each branch and becomes the text for
// some other field at the end.
QString unseenLossFieldLabel(const UnseenLossGroup& group, const QString& table, const QString& column,
                             const AppLocalizations& l10n) {
    QString label;
    if (table == u"documents") {
        // The links the header of a document shows by what they name.
        static const QHash<QString, QString> links = {
            {QStringLiteral("company_id"), QStringLiteral("company")},
            {QStringLiteral("client_id"), QStringLiteral("client")},
            {QStringLiteral("equipment_id"), QStringLiteral("equipment")},
        };
        label = documentFieldLabel(l10n, column, group.documentType);
        // If client_id comes back unchanged, the list above turns it into the text for the client.
        // A column that is not in the list gets an empty label, so no raw column name reaches the
        // user.
        if (label == column) {
            label = links.contains(column) ? l10n.text(links.value(column)) : QString();
        }
    } else if (DirectoryDefinitions::find(table) != nullptr) {
        // The company has an editor of its own, which is asked first; the directory editor fills
        // in for what it does not name.
        if (table == u"companies") {
            label = CompanyEditScreen::columnLabel(l10n, column);
        }
        if (label.isEmpty()) {
            label = DirectoryEditScreen::columnLabel(l10n, table, column, group.clientType);
        }
    } else {
        label = syncFieldLabel(table, column);
        // Outside documents and directories the sign of a missing label is the table and the
        // column joined by a dot, so the test differs from the one for documents.
        if (label == table + QLatin1Char('.') + column) {
            label.clear();
        }
    }
    // A column no screen shows (a file's path, an order, a mark) still says that something else changed.
    return label.isEmpty() ? l10n.text(QStringLiteral("syncLossOtherField")) : label;
}

namespace {

// The label of a field of the group's rows.
QString fieldLabelIn(const UnseenLossGroup& group, const SyncLostField& field, const AppLocalizations& l10n) {
    return unseenLossFieldLabel(group, field.table, field.column, l10n);
}

// How the group is named: a document by its number, a row outside any document by its kind and its name.
QString groupName(const UnseenLossGroup& group, const AppLocalizations& l10n) {
    // Tries the number, then kind and name, and last the bare id, so that a group always gets some
    // name.
    if (!group.documentNumber.isEmpty()) {
        return group.documentNumber;
    }
    if (group.documentId.isEmpty() && !group.rowTable.isEmpty()) {
        const QString kind = l10n.text(QStringLiteral("syncLossKind_") + group.rowTable);
        // A text that equals its own key is taken as missing. A table without a kind text then
        // falls through to the id.
        if (kind != QStringLiteral("syncLossKind_") + group.rowTable) {
            const QString name =
                group.rowName.isEmpty() ? l10n.text(QStringLiteral("syncLossUntitled")) : group.rowName;
            return kind + QLatin1Char(' ') +
                   l10n.text(QStringLiteral("quotedName")).replace(QStringLiteral("{name}"), name);
        }
    }
    const QString id = group.documentId.isEmpty() && !group.fields.empty() ? group.fields.front().id
                                                                            : group.documentId;
    return l10n.text(QStringLiteral("syncLostDocument")) + QLatin1Char(' ') + id;
}

// A field of the document's own row that one of its editors types into: what "Put back" can write.
bool isTypedDocumentField(const QString& column, std::optional<DocumentType> type,
                          const AppLocalizations& l10n) {
    // The type is known for live documents only, so a deleted one offers nothing to put back.
    if (!type) {
        return false;
    }
    if (*type == DocumentType::workOrder || *type == DocumentType::workCompletionAct) {
        // A column ending in _id holds a link and not a typed text, so it is refused even when the
        // editor has a label for it.
        return !WorkOrderBlockEditScreen::columnLabel(l10n, column, *type).isEmpty() &&
               !column.endsWith(QLatin1String("_id"));
    }
    // Looks only at the blocks this type of document has. documentFieldLabel searches a fixed list
    // instead, so a field may have a label here and still not be one that can be put back.
    for (const DocumentBlock block : blocksForType(*type)) {
        for (const BlockTextField& field : DocumentBlockEditScreen::fieldsFor(block)) {
            if (field.storageKey == column) {
                return true;
            }
        }
    }
    return false;
}

// A text typed here that gave way: to another device's value, or to a deletion.
bool hasLostText(const SyncLostField& field) {
    // Decides two things that must agree: which fields render shows with their old text, and which
    // losses open leaves unseen. A cancelled deletion, an entry without a column and an empty
    // value have no text to offer.
    return field.kind != SyncLostField::Kind::deleteCancelled && !field.column.isEmpty() &&
           !field.lostValue.isNull() && !field.lostValue.toText().isEmpty();
}

// Marks the entries seen, then removes the kept logo files they named that nothing names any more.
void markSeenWithKeptFiles(AppDatabase& database, const AppPaths& paths, const std::vector<qint64>& ids) {
    // The file names are worked out inside the transaction and the files removed after it. If
    // marking fails, the exception skips the removal and the files stay for the entries that still
    // name them.
    QStringList kept;
    database.instance()->transaction([&](Transaction& transaction) {
        kept = KeptLogoFiles::unnamedAfter(transaction, paths, SyncLostFieldLog::markSeen(transaction, ids));
    });
    KeptLogoFiles::remove(paths, kept);
}

}  // namespace

// Changed fields share one line and deletions get lines of their own below it. Losses labelled
// Date, Date and Note in document A-12 read as A-12 — Date, Note. Repeats are dropped by label, so
// several columns without a name of their own appear once.
QString unseenLossText(const UnseenLossGroup& group, const AppLocalizations& l10n) {
    const QString document = groupName(group, l10n);
    QStringList labels;
    QStringList lines;
    for (const SyncLostField& field : group.fields) {
        if (field.kind == SyncLostField::Kind::field) {
            const QString label = fieldLabelIn(group, field, l10n);
            if (!labels.contains(label)) {
                labels.append(label);
            }
            continue;
        }
        const QString line = syncDeletionLine(l10n, field.kind, document);
        if (!lines.contains(line)) {
            lines.append(line);
        }
    }
    if (!labels.isEmpty()) {
        // Prepended because the deletion lines were collected during the same loop and belong
        // underneath.
        lines.prepend(document + QStringLiteral(" — ") + labels.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n'));
}

// The limit is at least 1: with 0 the list would be empty, and render hides the card when it is,
// however many losses there are. The card starts hidden and the first read decides whether it
// appears.
UnseenLossesCard::UnseenLossesCard(AppRepositories& repositories, int maxGroups, QWidget* parent)
    : QFrame(parent),
      repositories_(repositories),
      maxGroups_(std::max(maxGroups, 1)),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("unseenLossesCard"));
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    title_ = new WrappingLabel(this);
    title_->setObjectName(QStringLiteral("unseenLossesTitle"));
    title_->setProperty("textStyle", QStringLiteral("titleSmall"));
    head->addWidget(title_, 1);
    dismissAll_ = new QPushButton(this);
    dismissAll_->setObjectName(QStringLiteral("unseenLossesDismissAll"));
    dismissAll_->setProperty("variant", QStringLiteral("compactText"));
    connect(dismissAll_, &QPushButton::clicked, this, [this] { dismissAll(); });
    head->addWidget(dismissAll_, 0, Qt::AlignVCenter);
    column->addLayout(head);
    // A layout of its own for the rows, so render can empty it without touching the title or the
    // line below.
    rows_ = new QVBoxLayout();
    rows_->setSpacing(6);
    column->addLayout(rows_);
    more_ = new QLabel(this);
    more_->setObjectName(QStringLiteral("unseenLossesMore"));
    more_->setProperty("textStyle", QStringLiteral("bodySmall"));
    more_->setProperty("variantText", true);
    column->addWidget(more_);
    hide();
    reload();
}

void UnseenLossesCard::reload() {
    // Raised by each read and also by the writes below. An answer whose number is no longer the
    // current one is thrown away, so rows already dismissed do not return from a read that began
    // earlier.
    const int serial = ++loadSerial_;
    const int limit = maxGroups_;
    AppDatabase* database = &repositories_.database();
    // Carries groups and total out of the same read, so the two always fit together.
    struct Read {
        std::vector<UnseenLossGroup> groups;
        int total = 0;
    };
    BackgroundTask::run<Read>(
        this,
        [database, limit] {
            Read read;
            read.groups = database->instance()->withLease(
                [&](SqlSession& session) { return readUnseenLossGroups(session, limit, &read.total); });
            return read;
        },
        [this, serial](Read read) {
            if (serial != loadSerial_) {
                return;
            }
            // Counts the reads that took effect, failed ones included, but not those that were
            // overtaken.
            ++loads_;
            groups_ = std::move(read.groups);
            total_ = read.total;
            render();
        },
        [this, serial](std::exception_ptr error) {
            if (serial != loadSerial_) {
                return;
            }
            ++loads_;
            // What cannot be read is not shown; it stays unseen for the next read.
            qWarning().noquote() << "The unseen sync losses could not be read:" << errorText(error);
            groups_.clear();
            total_ = 0;
            render();
        });
}

// Works from groups_ and total_ alone, without the database, so it can also be called after a
// change made in memory or a change of language.
void UnseenLossesCard::render() {
    const AppLocalizations& l10n = *l10n_;
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // render can run inside the click handler of a button in this very row, as after
            // Dismiss, so the widget is hidden now and deleted once the event loop is back. The
            // layout item is not a widget; takeAt gives it to the caller, who must delete it.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The entries point at widgets that are about to go, so they are dropped with them.
    rowWidgets_.clear();
    title_->setText(l10n.text(QStringLiteral("lostChangesTitle")));
    // The handlers below capture i as an index into groups_. It stays right because each change of
    // groups_ is followed by a new render before another click can arrive.
    for (int i = 0; i < static_cast<int>(groups_.size()); ++i) {
        const UnseenLossGroup& group = groups_[static_cast<std::size_t>(i)];
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("unseenLoss_%1").arg(i));
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto* line = new QHBoxLayout();
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        lines->addLayout(line);
        RowWidgets widgets;
        widgets.text = new WrappingLabel(unseenLossText(group, l10n), row);
        widgets.text->setObjectName(QStringLiteral("unseenLossText"));
        widgets.text->setProperty("textStyle", QStringLiteral("bodyMedium"));
        widgets.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(widgets.text, 1);
        if (group.documentLive) {
            widgets.open = new QPushButton(l10n.text(QStringLiteral("lostChangesOpen")), row);
            widgets.open->setObjectName(QStringLiteral("unseenLossOpen"));
            widgets.open->setProperty("variant", QStringLiteral("compactText"));
            connect(widgets.open, &QPushButton::clicked, this, [this, i] { open(i); });
            line->addWidget(widgets.open, 0, Qt::AlignVCenter);
        }
        widgets.dismiss = new QPushButton(l10n.text(QStringLiteral("lostChangesDismiss")), row);
        widgets.dismiss->setObjectName(QStringLiteral("unseenLossDismiss"));
        widgets.dismiss->setProperty("variant", QStringLiteral("compactText"));
        connect(widgets.dismiss, &QPushButton::clicked, this, [this, i] { dismiss(i); });
        line->addWidget(widgets.dismiss, 0, Qt::AlignVCenter);
        for (std::size_t f = 0; f < group.fields.size(); ++f) {
            const SyncLostField& field = group.fields[f];
            if (!hasLostText(field)) {
                continue;
            }
            // Counts the lost texts of the row, while f counts all its fields. If fields 0 and 2
            // have a text, their indexes are 0 and 1, and lost.field holds 0 and 2 to find the way
            // back to the group.
            const int index = static_cast<int>(widgets.lost.size());
            auto* holder = new QWidget(row);
            holder->setObjectName(QStringLiteral("unseenLossLost_%1").arg(index));
            auto* textLine = new QHBoxLayout(holder);
            textLine->setContentsMargins(16, 0, 0, 0);
            textLine->setSpacing(8);
            LostWidgets lost;
            lost.field = f;
            lost.text = new WrappingLabel(
                ChangedElsewhereBand::lostTextLine(l10n, {field.column, field.lostValue.toText()},
                                                   [&](const AppLocalizations& language, const QString&) {
                                                       // The label is taken from the captured field and not
                                                       // from the column passed in, because naming it also
                                                       // needs the table and the group.
                                                       return fieldLabelIn(group, field, language);
                                                   }),
                holder);
            lost.text->setObjectName(QStringLiteral("unseenLossLostText"));
            lost.text->setProperty("textStyle", QStringLiteral("bodySmall"));
            lost.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            textLine->addWidget(lost.text, 1);
            lost.copy = new QPushButton(l10n.text(QStringLiteral("lostTextCopy")), holder);
            lost.copy->setObjectName(QStringLiteral("unseenLossCopy"));
            lost.copy->setProperty("variant", QStringLiteral("compactText"));
            connect(lost.copy, &QPushButton::clicked, this, [this, i, index] { copyLost(i, index); });
            textLine->addWidget(lost.copy, 0, Qt::AlignVCenter);
            // Putting back writes to the document's own row, so the loss must come from that
            // table, the document must still exist and its editor must have the field. Other texts
            // can only be copied.
            if (field.table == u"documents" && group.documentLive &&
                isTypedDocumentField(field.column, group.documentType, l10n)) {
                lost.putBack = new QPushButton(l10n.text(QStringLiteral("lostTextPutBack")), holder);
                lost.putBack->setObjectName(QStringLiteral("unseenLossPutBack"));
                lost.putBack->setProperty("variant", QStringLiteral("compactText"));
                connect(lost.putBack, &QPushButton::clicked, this,
                        [this, i, index] { putBackLost(i, index); });
                textLine->addWidget(lost.putBack, 0, Qt::AlignVCenter);
            }
            lines->addWidget(holder);
            widgets.lost.append(lost);
        }
        rows_->addWidget(row);
        rowWidgets_.append(widgets);
    }
    // Counts groups, not single losses: with 25 in all and 20 shown, 5 are left for the line
    // below.
    const int hidden = total_ - static_cast<int>(groups_.size());
    more_->setText(fillPlaceholder(l10n.text(QStringLiteral("lostChangesMore")), QStringLiteral("{count}"),
                                   std::max(hidden, 0)));
    more_->setVisible(hidden > 0);
    dismissAll_->setText(l10n.text(QStringLiteral("lostChangesDismissAll")));
    // A single group already has its own button to dismiss it.
    dismissAll_->setVisible(total_ > 1);
    setVisible(!groups_.empty());
}

QStringList UnseenLossesCard::rowTexts() const {
    QStringList texts;
    for (const RowWidgets& row : rowWidgets_) {
        texts << row.text->text();
    }
    return texts;
}

// Null for a row that does not exist and for one whose document cannot be opened.
QPushButton* UnseenLossesCard::openButton(int row) const {
    return row >= 0 && row < rowWidgets_.size() ? rowWidgets_.at(row).open : nullptr;
}

QPushButton* UnseenLossesCard::dismissButton(int row) const {
    return row >= 0 && row < rowWidgets_.size() ? rowWidgets_.at(row).dismiss : nullptr;
}

QStringList UnseenLossesCard::lostTextLines(int row) const {
    QStringList lines;
    if (row >= 0 && row < rowWidgets_.size()) {
        for (const LostWidgets& lost : rowWidgets_.at(row).lost) {
            lines << lost.text->text();
        }
    }
    return lines;
}

// text counts the lost texts of the row from 0, not its fields.
QPushButton* UnseenLossesCard::copyButton(int row, int text) const {
    if (row < 0 || row >= rowWidgets_.size() || text < 0 || text >= rowWidgets_.at(row).lost.size()) {
        return nullptr;
    }
    return rowWidgets_.at(row).lost.at(text).copy;
}

// Null also for a text that is shown but can only be copied.
QPushButton* UnseenLossesCard::putBackButton(int row, int text) const {
    if (row < 0 || row >= rowWidgets_.size() || text < 0 || text >= rowWidgets_.at(row).lost.size()) {
        return nullptr;
    }
    return rowWidgets_.at(row).lost.at(text).putBack;
}

// Copying does not mark the loss as seen, so the text stays in the card until it is dismissed or
// put back.
void UnseenLossesCard::copyLost(int row, int text) {
    if (row < 0 || row >= rowWidgets_.size() || text < 0 || text >= rowWidgets_.at(row).lost.size()) {
        return;
    }
    const UnseenLossGroup& group = groups_[static_cast<std::size_t>(row)];
    QGuiApplication::clipboard()->setText(
        group.fields[rowWidgets_.at(row).lost.at(text).field].lostValue.toText());
    SnackBarHost::show(this, l10n_->text(QStringLiteral("lostTextCopied")));
}

// Writes the lost text back into its document and then marks that one loss as seen; other losses
// of the row stay. Both outcomes end in a reload, which builds the row again with buttons that can
// be pressed.
void UnseenLossesCard::putBackLost(int row, int text) {
    if (row < 0 || row >= rowWidgets_.size() || text < 0 || text >= rowWidgets_.at(row).lost.size() ||
        rowWidgets_.at(row).lost.at(text).putBack == nullptr) {
        return;
    }
    const UnseenLossGroup& group = groups_[static_cast<std::size_t>(row)];
    const std::size_t index = rowWidgets_.at(row).lost.at(text).field;
    // Copies, because groups_ may be replaced by a later render while the task still needs the
    // field and its entry.
    const SyncLostField field = group.fields[index];
    const qint64 entry = group.fieldIds[index];
    const QString label = l10n_->text(QStringLiteral("quotedName"))
                              .replace(QStringLiteral("{name}"), fieldLabelIn(group, field, *l10n_));
    rowWidgets_.at(row).lost.at(text).putBack->setEnabled(false);  // one write per press
    AppRepositories* repositories = &repositories_;
    ++loadSerial_;  // a read still running shows what is about to change
    BackgroundTask::run(
        this,
        [repositories, field, entry] {
            // An edit of this device like any other: saved, queued for the sync, the PDF outdated.
            RowMap changes;
            changes.set(field.column, field.lostValue);
            // The exception leads to the error handler below and skips the marking, so the text is
            // still offered.
            if (!repositories->documents().autosave(field.documentId, changes)) {
                throw StateError(QStringLiteral("The document %1 no longer exists").arg(field.documentId));
            }
            // Comes after the save on purpose: marked first, a text whose save then failed would
            // be gone from the card.
            markSeenWithKeptFiles(repositories->database(), repositories->paths(), {entry});
        },
        [this, label] {
            SnackBarHost::show(
                this,
                l10n_->text(QStringLiteral("lostTextPutBackDone")).replace(QStringLiteral("{field}"), label));
            emit marked();
            reload();
        },
        [this](std::exception_ptr error) {
            qWarning().noquote() << "A text that gave way could not be put back:" << errorText(error);
            SnackBarHost::show(this, l10n_->text(QStringLiteral("saveError")));
            reload();
        });
}

void UnseenLossesCard::open(int row) {
    if (row < 0 || row >= static_cast<int>(groups_.size())) {
        return;
    }
    // A copy and not a reference: markSeen below may erase this group from groups_, and its id is
    // still needed for the route.
    const UnseenLossGroup group = groups_[static_cast<std::size_t>(row)];
    // Opened from here, the document's losses have been seen: the preview shows what it holds now. A text
    // that gave way stays until the user dismisses it or puts it back (the editor's band shows it too).
    std::vector<qint64> seen;
    for (std::size_t f = 0; f < group.fields.size(); ++f) {
        // With entry 5 holding a text and entry 8 none, only 8 is marked, and the row stays
        // because of 5. If every loss has a text the list is empty and markSeen does nothing.
        if (!hasLostText(group.fields[f])) {
            seen.push_back(group.fieldIds[f]);
        }
    }
    markSeen(seen);
    if (Router* router = Router::of(this); router != nullptr && group.documentLive) {
        router->push(QStringLiteral("/documents/") + group.documentId + QStringLiteral("/preview?source=history"));
    }
}

// Unlike open, this marks the whole group, lost texts included. markSeen takes its ids by value,
// so erasing the group does not pull them away.
void UnseenLossesCard::dismiss(int row) {
    if (row < 0 || row >= static_cast<int>(groups_.size())) {
        return;
    }
    markSeen(groups_[static_cast<std::size_t>(row)].ids);
}

void UnseenLossesCard::dismissAll() {
    // Every unseen loss the user was told of: those shown, and those the "more" line counted. A loss
    // recorded after the last read was not shown and stays.
    AppDatabase* database = &repositories_.database();
    const AppPaths* paths = &repositories_.paths();
    std::vector<qint64> shown;
    for (const UnseenLossGroup& group : groups_) {
        shown.insert(shown.end(), group.ids.begin(), group.ids.end());
    }
    // The groups are sorted by their newest loss, so the highest id shown is also above those in
    // the groups left out. With 4 and 9 shown, 3 in a hidden group and 12 recorded later, the
    // limit is 9: entries 3, 4 and 9 are marked and 12 stays. An empty list has no maximum to
    // read, hence the 0.
    const qint64 newestShown = shown.empty() ? 0 : *std::max_element(shown.begin(), shown.end());
    ++loadSerial_;  // a read still running shows what is about to change
    // Cleared after the limit was taken from them. The card disappears at once, and the reload
    // after a failure brings it back.
    groups_.clear();
    total_ = 0;
    render();
    BackgroundTask::run(
        this,
        [database, paths, newestShown] {
            QStringList kept;
            database->instance()->transaction([&](Transaction& transaction) {
                std::vector<qint64> ids;
                // The log is read again because the card knows the ids of the shown groups only.
                // Reading and marking share one transaction, so both see the same entries.
                for (const SyncLostFieldLog::Entry& entry : SyncLostFieldLog::unseen(transaction)) {
                    if (entry.id <= newestShown) {
                        ids.push_back(entry.id);
                    }
                }
                kept = KeptLogoFiles::unnamedAfter(transaction, *paths, SyncLostFieldLog::markSeen(transaction, ids));
            });
            KeptLogoFiles::remove(*paths, kept);
        },
        [this] {
            emit marked();
            reload();
        },
        [this](std::exception_ptr error) {
            qWarning().noquote() << "The sync losses could not be marked seen:" << errorText(error);
            SnackBarHost::show(this, l10n_->text(QStringLiteral("saveError")));
            reload();
        });
}

// Used by open with some of a row's losses and by dismiss with all of them. The list on screen
// changes first, the database follows in the background.
void UnseenLossesCard::markSeen(std::vector<qint64> ids) {
    if (ids.empty()) {
        return;
    }
    // A row all of whose losses are seen goes at once; a failure brings it back with the next read.
    const std::size_t before = groups_.size();
    groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                                 [&](const UnseenLossGroup& group) {
                                     // A group with the ids 9, 8 and 5 stays when only 8 is
                                     // marked, and its text is brought up to date by the reload.
                                     return std::all_of(group.ids.begin(), group.ids.end(), [&](qint64 id) {
                                         return std::find(ids.begin(), ids.end(), id) != ids.end();
                                     });
                                 }),
                  groups_.end());
    // Lowered by as many groups as were removed, so the count of hidden ones does not change: 25
    // in all with 20 shown becomes 24 with 19, which still leaves 5.
    total_ -= static_cast<int>(before - groups_.size());
    // A read that began before the marking would bring the removed row back, so its answer is made
    // out of date.
    ++loadSerial_;
    render();
    AppDatabase* database = &repositories_.database();
    const AppPaths* paths = &repositories_.paths();
    BackgroundTask::run(
        this,
        [database, paths, ids] { markSeenWithKeptFiles(*database, *paths, ids); },
        [this] {
            emit marked();
            // After a success this also moves a group that was beyond the limit into the free
            // place.
            reload();
        },
        [this](std::exception_ptr error) {
            qWarning().noquote() << "The sync losses could not be marked seen:" << errorText(error);
            SnackBarHost::show(this, l10n_->text(QStringLiteral("saveError")));
            reload();
        });
}

void UnseenLossesCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The groups hold raw columns and values, and their words are chosen in render, so a new
    // language needs no new read.
    if (event->type() == QEvent::LanguageChange && takeChangedLocalizations(this, l10n_)) {
        render();
    }
}

}  // namespace tobrin
