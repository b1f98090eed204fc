#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "core/theme/app_colors.h"
#include "features/documents/domain/document_status.h"

namespace tobrin {

class AppLocalizations;
class Pill;

// The label of an agreement status as stored: none for a blank text, the localised pending, approved
// or rejected label for exactly those values, the text itself otherwise.
std::optional<QString> agreementStatusLabel(const AppLocalizations& l10n, const QString& status);
// What an agreement pill reads: the agreement block's own answers ("agreed", "disagreed") by that
// block's labels, every other status by `agreementStatusLabel`.
std::optional<QString> agreementChipLabel(const AppLocalizations& l10n, const QString& status);
// warning for "pending", success for "approved", slate for every other text.
AppAccent agreementStatusAccent(const AppColors& colors, const QString& status);
AppAccent agreementStatusAccent(const QWidget* place, const QString& status);

// slate for draft; warning for ready for review, changed after PDF generation and waiting for sync;
// success for PDF generated, sent and synced.
AppAccent documentStatusAccent(const AppColors& colors, DocumentStatus status);
AppAccent documentStatusAccent(const QWidget* place, DocumentStatus status);

// A status pill for a document status: its label and its accent.
class DocumentStatusChip : public QWidget {
    Q_OBJECT
  public:
    explicit DocumentStatusChip(DocumentStatus status, QWidget* parent = nullptr);

    DocumentStatus status() const { return status_; }
    Pill* pill() const { return pill_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();

    DocumentStatus status_;
    Pill* pill_;
};

// A status pill for an agreement status; with no label it is hidden and takes no space.
class AgreementStatusChip : public QWidget {
    Q_OBJECT
  public:
    explicit AgreementStatusChip(const QString& status, QWidget* parent = nullptr);

    QString status() const { return status_; }
    Pill* pill() const { return pill_; }
    bool hasLabel() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();

    QString status_;
    Pill* pill_;
};

}  // namespace tobrin
