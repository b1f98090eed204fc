/*
 * Tracks which fields another device changed and which texts typed here gave way, and shows them
 * as a sentence plus one row per lost text. Additions come in through addFields and addLostTexts,
 * directly or from loadLosses, which reads the sync log on a background task. Every change of the
 * lists ends in refresh, which rebuilds the sentence and rows and decides whether the band is
 * visible. The row buttons act by index into lost_, so the list and the rows must change together.
 * The band does not write the log itself: it emits dismissed and putBack, and
 * markDocumentLossesSeen is a separate call.
 */
#include "features/sync/presentation/changed_elsewhere_band.h"

#include <QClipboard>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "platform/background_task.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

// Expects at least one key. One key fills {field} in the text of oneKey; two or more are quoted
// one by one, joined with commas and put into {fields} of manyKey. An empty list would take the
// second path with nothing to name, so textFor checks for that first.
QString sentence(const AppLocalizations& l10n, const QStringList& keys, const ChangedElsewhereBand::LabelOf& labelOf,
                 const QString& oneKey, const QString& manyKey) {
    QStringList quoted;
    for (const QString& key : keys) {
        quoted << l10n.text(QStringLiteral("quotedName")).replace(QStringLiteral("{name}"), labelOf(l10n, key));
    }
    if (quoted.size() == 1) {
        return l10n.text(oneKey).replace(QStringLiteral("{field}"), quoted.front());
    }
    return l10n.text(manyKey).replace(QStringLiteral("{fields}"), quoted.join(QStringLiteral(", ")));
}

}  // namespace

ChangedElsewhereBand::ChangedElsewhereBand(LabelOf labelOf, QWidget* parent)
    : QFrame(parent), labelOf_(std::move(labelOf)) {
    // restyle selects the band and its labels by object name, so a name changed here must be
    // changed in its style sheet too.
    setObjectName(QStringLiteral("changedElsewhereBand"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("changedElsewhereText"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text_);
    lostRows_ = new QVBoxLayout();
    lostRows_->setContentsMargins(0, 0, 0, 0);
    lostRows_->setSpacing(2);
    column->addLayout(lostRows_);
    row->addLayout(column, 1);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("changedElsewhereClose"));
    close_->setIconSize(QSize(18, 18));
    close_->setAutoRaise(true);
    close_->setCursor(Qt::PointingHandCursor);
    connect(close_, &QToolButton::clicked, this, [this] { dismiss(); });
    row->addWidget(close_, 0, Qt::AlignTop);
    // Runs after close_ exists, because restyle also sets that button's icon.
    restyle();
    // Nothing is named yet; refresh shows the band once a list has an entry.
    hide();
}

// Gives up to two sentences, the shown fields before the kept ones, with a space between. Two
// empty lists give an empty string.
QString ChangedElsewhereBand::textFor(const AppLocalizations& l10n, const QStringList& shown,
                                      const QStringList& kept, const LabelOf& labelOf) {
    QStringList sentences;
    if (!shown.isEmpty()) {
        sentences << sentence(l10n, shown, labelOf, QStringLiteral("fieldChangedElsewhere"),
                              QStringLiteral("fieldsChangedElsewhere"));
    }
    if (!kept.isEmpty()) {
        sentences << sentence(l10n, kept, labelOf, QStringLiteral("fieldChangedElsewhereKept"),
                              QStringLiteral("fieldsChangedElsewhereKept"));
    }
    return sentences.join(QLatin1Char(' '));
}

// Keeps a key in at most one of the two lists, and once in it. The kept keys are handled last, so
// a key passed in both arguments ends up in kept_. A key already in the right list keeps its
// place.
void ChangedElsewhereBand::addFields(const QStringList& shown, const QStringList& kept) {
    for (const QString& key : shown) {
        kept_.removeAll(key);
        if (!shown_.contains(key)) {
            shown_ << key;
        }
    }
    for (const QString& key : kept) {
        shown_.removeAll(key);
        if (!kept_.contains(key)) {
            kept_ << key;
        }
    }
    refresh();
}

// Skips empty texts and exact repeats, but two different texts of one column each get a row. With
// losses (title, "A"), (title, "B") and (title, "A") again, two rows are added and title is named
// once.
void ChangedElsewhereBand::addLostTexts(const QList<LostText>& texts) {
    QStringList columns;
    for (const LostText& lost : texts) {
        if (lost.text.isEmpty() || lost_.contains(lost)) {
            continue;
        }
        lost_.append(lost);
        // addFields would move a kept column over to shown_, and the band would then deny that the
        // typed text is still in the field.
        if (!columns.contains(lost.column) && !kept_.contains(lost.column)) {
            columns << lost.column;
        }
    }
    // Called even when no column is new, since its refresh is what builds the rows for the texts
    // just appended.
    addFields(columns, {});
}

QString ChangedElsewhereBand::lostTextLine(const AppLocalizations& l10n, const LostText& lost,
                                           const LabelOf& labelOf) {
    constexpr int kShown = 300;  // a longer text is shown cut short; Copy and Put back take it whole
    // Line breaks and runs of spaces become single spaces, so the cut counts the characters as
    // displayed: a text of 450 shows its first 300 and an ellipsis.
    QString shown = lost.text.simplified();
    if (shown.size() > kShown) {
        shown = shown.left(kShown) + QChar(0x2026);
    }
    // The user's text goes in last, so a "{field}" or "{name}" typed in it is left as it is.
    return l10n.text(QStringLiteral("lostTextLine"))
        .replace(QStringLiteral("{field}"),
                 l10n.text(QStringLiteral("quotedName"))
                     .replace(QStringLiteral("{name}"), labelOf(l10n, lost.column)))
        .replace(QStringLiteral("{text}"), shown);
}

QStringList ChangedElsewhereBand::lostTextLines() const {
    QStringList lines;
    for (const LostRow& row : lostWidgets_) {
        lines << row.text->text();
    }
    return lines;
}

// Gives null for an index without a row. The pointer holds until the next refresh, which replaces
// the rows.
QPushButton* ChangedElsewhereBand::copyButton(int index) const {
    return index >= 0 && index < lostWidgets_.size() ? lostWidgets_.at(index).copy : nullptr;
}

QPushButton* ChangedElsewhereBand::putBackButton(int index) const {
    return index >= 0 && index < lostWidgets_.size() ? lostWidgets_.at(index).putBack : nullptr;
}

QString ChangedElsewhereBand::text() const {
    return text_->text();
}

// The keys are copied before the lists are cleared, because the signal has to carry them. By the
// time it is emitted the band is empty and hidden, so a listener may add fields again. No signal
// goes out when no field was named.
void ChangedElsewhereBand::dismiss() {
    const QStringList seen = fields();
    shown_.clear();
    kept_.clear();
    lost_.clear();
    refresh();
    if (!seen.isEmpty()) {
        emit dismissed(seen);
    }
}

// Copies the whole text, not the shortened line on screen, and leaves the row in place.
void ChangedElsewhereBand::copyLost(int index) {
    if (index < 0 || index >= lost_.size()) {
        return;
    }
    QGuiApplication::clipboard()->setText(lost_.at(index).text);
    SnackBarHost::show(this, AppLocalizations::of(this)->text(QStringLiteral("lostTextCopied")));
}

void ChangedElsewhereBand::putBackLost(int index) {
    if (index < 0 || index >= lost_.size()) {
        return;
    }
    // A copy, since the removal below takes this very entry out of the list.
    const LostText taken = lost_.at(index);
    // The field holds the typed text again: nothing of it is named any more.
    lost_.removeIf([&](const LostText& lost) { return lost.column == taken.column; });
    shown_.removeAll(taken.column);
    kept_.removeAll(taken.column);
    // The lists are settled and the rows rebuilt before the signal, so a listener that calls back
    // into the band finds this column gone.
    refresh();
    emit putBack(taken.column, taken.text);
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(this);
    SnackBarHost::show(this,
                       l10n->text(QStringLiteral("lostTextPutBackDone"))
                           .replace(QStringLiteral("{field}"),
                                    l10n->text(QStringLiteral("quotedName"))
                                        .replace(QStringLiteral("{name}"), labelOf_(*l10n, taken.column))));
}

void ChangedElsewhereBand::refresh() {
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(this);
    text_->setText(textFor(*l10n, shown_, kept_, labelOf_));
    close_->setToolTip(l10n->text(QStringLiteral("lostChangesDismiss")));
    close_->setAccessibleName(close_->toolTip());
    // Taking an item out of the layout leaves its widget a child of the band, so it is hidden at
    // once and deleted later. Immediate deletion would destroy a "Put back" button while its own
    // clicked signal is still running.
    while (QLayoutItem* item = lostRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old labels and buttons are about to go, so their pointers must not stay reachable
    // through copyButton and the like.
    lostWidgets_.clear();
    for (int i = 0; i < lost_.size(); ++i) {
        auto* holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("changedElsewhereLost_%1").arg(i));
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        LostRow widgets;
        widgets.text = new QLabel(lostTextLine(*l10n, lost_.at(i), labelOf_), holder);
        widgets.text->setObjectName(QStringLiteral("changedElsewhereLostText"));
        widgets.text->setWordWrap(true);
        widgets.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(widgets.text, 1);
        widgets.copy = new QPushButton(l10n->text(QStringLiteral("lostTextCopy")), holder);
        widgets.copy->setObjectName(QStringLiteral("changedElsewhereCopy"));
        widgets.copy->setProperty("variant", QStringLiteral("compactText"));
        // The captured index stays right because lost_ does not change without a refresh that
        // makes new rows.
        connect(widgets.copy, &QPushButton::clicked, this, [this, i] { copyLost(i); });
        line->addWidget(widgets.copy, 0, Qt::AlignVCenter);
        widgets.putBack = new QPushButton(l10n->text(QStringLiteral("lostTextPutBack")), holder);
        widgets.putBack->setObjectName(QStringLiteral("changedElsewherePutBack"));
        widgets.putBack->setProperty("variant", QStringLiteral("compactText"));
        connect(widgets.putBack, &QPushButton::clicked, this, [this, i] { putBackLost(i); });
        line->addWidget(widgets.putBack, 0, Qt::AlignVCenter);
        lostRows_->addWidget(holder);
        lostWidgets_.append(widgets);
    }
    setVisible(!shown_.isEmpty() || !kept_.isEmpty() || !lost_.isEmpty());
}

void ChangedElsewhereBand::restyle() {
    const ColorScheme& s = AppTheme::of(this).scheme();
    const QString sheet = QStringLiteral(
                              "QFrame#changedElsewhereBand { background: %1; } QLabel#changedElsewhereText, "
                              "QLabel#changedElsewhereLostText { color: %2; }")
                              .arg(cssColor(s.secondaryContainer), cssColor(s.onSecondaryContainer));
    // Setting a style sheet raises a StyleChange event, which leads back here through changeEvent.
    // The comparison ends that loop.
    if (styleSheet() != sheet) {
        setStyleSheet(sheet);
    }
    close_->setIcon(appIconAsIcon(AppIcon::close, QColor::fromRgba(s.onSecondaryContainer), 18));
}

// A new language needs the texts built again, while a new palette or style touches colours and the
// icon.
void ChangedElsewhereBand::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        restyle();
    }
}

// The id and the columns are copied into the task, but the database goes as a plain pointer and
// has to outlive the read.
void ChangedElsewhereBand::loadLosses(AppDatabase& database, const QString& documentId,
                                      const QStringList& columns) {
    AppDatabase* db = &database;
    BackgroundTask::run<UnseenDocumentLosses>(
        this,
        [db, documentId, columns] {
            return db->instance()->withLease(
                [&](SqlSession& session) { return readUnseenDocumentLosses(session, documentId, columns); });
        },
        [this](UnseenDocumentLosses losses) {
            // A field that keeps the text typed into it says so still.
            losses.columns.removeIf([this](const QString& column) { return kept_.contains(column); });
            // The filter above runs when the result arrives, so it also respects fields that
            // became kept during the read. Naming the columns separately from the texts matters
            // for a loss whose text is empty: it gets no row, but its field is still named.
            addFields(losses.columns, {});
            addLostTexts(losses.texts);
        },
        [](std::exception_ptr error) {
            // A failed read is logged and leaves the band as it was.
            qWarning().noquote() << "Unseen sync losses could not be read:" << errorText(error);
        });
}

// Makes two reads in the same session: the columns with an unseen loss, then the lost values,
// turned into text for display.
UnseenDocumentLosses readUnseenDocumentLosses(SqlSession& session, const QString& documentId,
                                              const QStringList& columns) {
    const QString table = QStringLiteral("documents");
    UnseenDocumentLosses losses;
    losses.columns = SyncLostFieldLog::unseenColumns(session, table, documentId, columns);
    for (const SyncLostFieldLog::Entry& entry :
         SyncLostFieldLog::unseenValues(session, table, documentId, columns)) {
        losses.texts.append({entry.field.column, entry.field.lostValue.toText()});
    }
    return losses;
}

void markDocumentLossesSeen(QObject* guard, AppDatabase& database, const QString& documentId,
                            const QStringList& columns, std::function<void(std::exception_ptr)> onError) {
    AppDatabase* db = &database;
    BackgroundTask::run(
        guard,
        [db, documentId, columns] {
            // The table name must match the one readUnseenDocumentLosses asks for, or the losses
            // marked here would be read as unseen again.
            db->instance()->transaction([&](Transaction& transaction) {
                SyncLostFieldLog::markColumnsSeen(transaction, QStringLiteral("documents"), documentId, columns);
            });
        },
        {}, std::move(onError));
}

}  // namespace tobrin
