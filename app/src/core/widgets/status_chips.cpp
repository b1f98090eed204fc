#include "core/widgets/status_chips.h"

#include <QEvent>
#include <QHBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "platform/widgets/pill.h"

namespace tobrin {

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

AppAccent agreementStatusAccent(const AppColors& colors, const QString& status) {
    if (status == u"pending") {
        return colors.warning;
    }
    if (status == u"approved") {
        return colors.success;
    }
    return colors.slate;
}

AppAccent agreementStatusAccent(const QWidget* place, const QString& status) {
    return agreementStatusAccent(AppColors::of(place), status);
}

AgreementStatusChip::AgreementStatusChip(const QString& status, QWidget* parent)
    : QWidget(parent), status_(status), pill_(new Pill(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pill_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refresh();
}

bool AgreementStatusChip::hasLabel() const { return !status_.trimmed().isEmpty(); }

void AgreementStatusChip::refresh() {
    if (!hasLabel()) {
        setVisible(false);
        return;
    }
    // Built before it is placed, the chip takes its label once it is under the application view.
    if (const auto l10n = AppLocalizations::find(this)) {
        pill_->setText(agreementStatusLabel(*l10n, status_).value_or(QString()));
    }
    pill_->setAccent(agreementStatusAccent(this, status_));
}

void AgreementStatusChip::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

}  // namespace tobrin
