#pragma once

#include <QFrame>
#include <QList>

#include <functional>

#include "features/documents/domain/document_record.h"

class QLabel;

namespace tobrin {

class AppLocalizations;

// The number as a person should read it: a number the organisation's server has not confirmed yet is
// marked provisional ("DV-2026-000001 (provisional)").
QString shownDocumentNumber(const AppLocalizations& l10n, const QString& number, bool provisional);

// The header card of a document: the type's icon on its accent's soft square, the type title above the
// document number, and the extra items (status chip, update time) in a wrapping row under them.
class DocumentEditHeader : public QFrame {
    Q_OBJECT
  public:
    DocumentEditHeader(const AppLocalizations& l10n, const DocumentRecord& record,
                       const QList<QWidget*>& extras, QWidget* parent = nullptr);

    QLabel* typeLabel() const { return type_; }
    QLabel* numberLabel() const { return number_; }

  private:
    QLabel* type_;
    QLabel* number_;
};

// The readiness card: "Document readiness", "<completed> / <total> · <percent>%" and a bar filled to
// the fraction, green once every block is completed, else in the primary colour.
class DocumentProgressBar : public QFrame {
    Q_OBJECT
  public:
    DocumentProgressBar(const AppLocalizations& l10n, int completed, int total, QWidget* parent = nullptr);

    // "1 / 7 · 14%": the percentage rounded half away from zero; 0 of 0 is 0 %.
    static QString progressText(int completed, int total);
    static double fraction(int completed, int total);
    // Green #388E3C when total >= 1 and completed >= total, else `primary`.
    static QRgb barColor(int completed, int total, QRgb primary);

    QString text() const;
    QRgb currentBarColor() const;
    double currentFraction() const { return fraction(completed_, total_); }

  private:
    class Track;
    int completed_;
    int total_;
    QLabel* value_;
    Track* track_;
};

// The tappable card of one block: the status icon on a tinted 40 x 40 square, the title and the
// summary (at most two lines; left out when empty), and a trailing chevron.
class BlockListTile : public QFrame {
    Q_OBJECT
  public:
    BlockListTile(QRgb statusColor, const QPixmap& statusIcon, const QString& statusLabel,
                  const QString& title, const QString& summary, std::function<void()> onTap,
                  QWidget* parent = nullptr);

    QString title() const;
    QString summary() const { return summary_; }
    QString statusLabel() const { return statusLabel_; }
    QRgb statusColor() const { return color_; }
    void tap();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QRgb color_;
    QString statusLabel_;
    QString summary_;
    QLabel* title_;
    std::function<void()> onTap_;
};

}  // namespace tobrin
