#include "features/sync/presentation/changed_elsewhere_band.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "core/database/app_database.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "platform/background_task.h"

namespace tobrin {

namespace {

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
    setObjectName(QStringLiteral("changedElsewhereBand"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("changedElsewhereText"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text_, 1);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("changedElsewhereClose"));
    close_->setIconSize(QSize(18, 18));
    close_->setAutoRaise(true);
    close_->setCursor(Qt::PointingHandCursor);
    connect(close_, &QToolButton::clicked, this, [this] { dismiss(); });
    row->addWidget(close_, 0, Qt::AlignTop);
    restyle();
    hide();
}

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

QString ChangedElsewhereBand::text() const {
    return text_->text();
}

void ChangedElsewhereBand::dismiss() {
    const QStringList seen = fields();
    shown_.clear();
    kept_.clear();
    refresh();
    if (!seen.isEmpty()) {
        emit dismissed(seen);
    }
}

void ChangedElsewhereBand::refresh() {
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(this);
    text_->setText(textFor(*l10n, shown_, kept_, labelOf_));
    close_->setToolTip(l10n->text(QStringLiteral("lostChangesDismiss")));
    close_->setAccessibleName(close_->toolTip());
    setVisible(!shown_.isEmpty() || !kept_.isEmpty());
}

void ChangedElsewhereBand::restyle() {
    const ColorScheme& s = AppTheme::of(this).scheme();
    const QString sheet =
        QStringLiteral("QFrame#changedElsewhereBand { background: %1; } QLabel#changedElsewhereText { color: %2; }")
            .arg(cssColor(s.secondaryContainer), cssColor(s.onSecondaryContainer));
    if (styleSheet() != sheet) {
        setStyleSheet(sheet);
    }
    close_->setIcon(appIconAsIcon(AppIcon::close, QColor::fromRgba(s.onSecondaryContainer), 18));
}

void ChangedElsewhereBand::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        restyle();
    }
}

void markDocumentLossesSeen(QObject* guard, AppDatabase& database, const QString& documentId,
                            const QStringList& columns, std::function<void(std::exception_ptr)> onError) {
    AppDatabase* db = &database;
    BackgroundTask::run(
        guard,
        [db, documentId, columns] {
            db->instance()->transaction([&](Transaction& transaction) {
                SyncLostFieldLog::markColumnsSeen(transaction, QStringLiteral("documents"), documentId, columns);
            });
        },
        {}, std::move(onError));
}

}  // namespace tobrin
