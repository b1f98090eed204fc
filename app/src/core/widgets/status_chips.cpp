/*
 * Maps agreement and document statuses to a label and an accent, and shows them in pill widgets.
 * Each chip creates its pill once and then refreshes it from its fixed status, at construction and
 * whenever palette, parent, language or style changes. The label needs localisations found from
 * the widget's place, so it can arrive later than the accent.
 */
#include "core/widgets/status_chips.h"

#include <QEvent>
#include <QHBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/application/document_history_filter.h"
#include "platform/widgets/pill.h"

namespace tobrin {

// Only the blank test trims; the comparisons are exact. So "pending" is localised, while " pending
// " comes back unchanged, spaces included.
std::optional<QString> agreementStatusLabel(const AppLocalizations& l10n, const QString& status) {
    if (status.trimmed().isEmpty()) {
        return std::nullopt;
    }
    if (status == u"pending") {
        return l10n.text(QStringLiteral("agreementPending"));
    }
    if (status == u"approved") {
        return l10n.text(QStringLiteral("agreementApproved"));
    }
    if (status == u"rejected") {
        return l10n.text(QStringLiteral("agreementRejected"));
    }
    return status;
}

std::optional<QString> agreementChipLabel(const AppLocalizations& l10n, const QString& status) {
    // The agreement block's own answers read as that block labels them, not as the stored word.
    if (status == u"agreed" || status == u"disagreed") {
        // The stored word is itself the localisation key here, so renaming either key would break
        // the label.
        return l10n.text(status);
    }
    return agreementStatusLabel(l10n, status);
}

AppAccent agreementStatusAccent(const AppColors& colors, const QString& status) {
    if (status == u"pending") {
        return colors.warning;
    }
    if (status == u"approved") {
        return colors.success;
    }
    // "rejected" ends here too, as do "agreed" and "disagreed": they have labels of their own but
    // no accent of their own.
    return colors.slate;
}

AppAccent agreementStatusAccent(const QWidget* place, const QString& status) {
    return agreementStatusAccent(AppColors::of(place), status);
}

AppAccent documentStatusAccent(const AppColors& colors, DocumentStatus status) {
    switch (status) {
        case DocumentStatus::draft:
            return colors.slate;
        case DocumentStatus::readyForReview:
        case DocumentStatus::changedAfterPdfGeneration:
        case DocumentStatus::waitingForSync:
            return colors.warning;
        case DocumentStatus::pdfGenerated:
        case DocumentStatus::sent:
        case DocumentStatus::synced:
            return colors.success;
    }
    // Reached only by a value outside the listed ones. Leaving out `default` lets a compiler that
    // checks enum switches report a status added later.
    return colors.slate;
}

AppAccent documentStatusAccent(const QWidget* place, DocumentStatus status) {
    return documentStatusAccent(AppColors::of(place), status);
}

namespace {

// Runs from the chips' member initialisers, which works because the QWidget base is complete by
// then. The pill is a child of the chip and is deleted with it; zero margins and the fixed policy
// keep the chip as large as its pill.
Pill* pillIn(QWidget* chip) {
    auto* pill = new Pill(chip);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pill);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return pill;
}

// A new parent counts because localisations and colours are looked up from the widget, and a
// language change because the label is translated.
bool isPlacementChange(const QEvent* event) {
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
           event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange;
}

}  // namespace

DocumentStatusChip::DocumentStatusChip(DocumentStatus status, QWidget* parent)
    : QWidget(parent), status_(status), pill_(pillIn(this)) {
    refresh();
}

void DocumentStatusChip::refresh() {
    // If no localisations are found the text is left alone, but the accent is still set.
    if (const auto l10n = AppLocalizations::find(this)) {
        pill_->setText(DocumentHistoryFilter::statusLabel(*l10n, status_));
    }
    pill_->setAccent(documentStatusAccent(this, status_));
}

void DocumentStatusChip::changeEvent(QEvent* event) {
    if (isPlacementChange(event)) {
        refresh();
    }
    QWidget::changeEvent(event);
}

AgreementStatusChip::AgreementStatusChip(const QString& status, QWidget* parent)
    : QWidget(parent), status_(status), pill_(pillIn(this)) {
    refresh();
}

bool AgreementStatusChip::hasLabel() const {
    return !status_.trimmed().isEmpty();
}

void AgreementStatusChip::refresh() {
    if (!hasLabel()) {
        // Hidden explicitly, so showing the parent does not bring the chip back and layouts leave
        // no room for it. The status never changes after construction, so nothing has to show it
        // again.
        setVisible(false);
        return;
    }
    // Built before it is placed, the chip takes its label once it is under the application view.
    if (const auto l10n = AppLocalizations::find(this)) {
        // hasLabel() uses the same blank test as the label lookup, so a label is present here and
        // the empty string is only a fallback.
        pill_->setText(agreementChipLabel(*l10n, status_).value_or(QString()));
    }
    pill_->setAccent(agreementStatusAccent(this, status_));
}

void AgreementStatusChip::changeEvent(QEvent* event) {
    if (isPlacementChange(event)) {
        refresh();
    }
    QWidget::changeEvent(event);
}

}  // namespace tobrin
