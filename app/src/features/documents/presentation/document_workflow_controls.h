#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "features/documents/domain/document_block.h"
#include "features/documents/domain/document_type.h"
#include "platform/widgets/spinner_button.h"

class QLabel;
class QPushButton;

namespace tobrin {

class AppLocalizations;

// The bottom bar of a block editor: Back and Next walk through the blocks of the type in their order
// and out to the overview (or the preview, from there) at either end. The bar only calls `navigate`
// with the route; whatever must happen first (saving) is the caller's.
class DocumentBlockNavBar : public QWidget {
    Q_OBJECT
  public:
    using Navigate = std::function<void(const QString& route)>;

    DocumentBlockNavBar(const AppLocalizations& l10n, const QString& documentId, DocumentType type,
                        DocumentBlock block, bool fromPreview, Navigate navigate, QWidget* parent = nullptr);

    QString backRoute() const { return back_; }
    QString nextRoute() const { return next_; }
    QPushButton* backButton() const { return backButton_; }
    QPushButton* nextButton() const { return nextButton_; }

  private:
    QString back_;
    QString next_;
    QPushButton* backButton_;
    QPushButton* nextButton_;
};

// The large "Review and save" button; busy, it shows a spinner and "Saving..." and cannot be pressed.
class DocumentReviewSaveButton : public SpinnerButton {
    Q_OBJECT
  public:
    DocumentReviewSaveButton(const AppLocalizations& l10n, std::function<void()> onPress, QWidget* parent = nullptr);

    void setSaving(bool saving);

  private:
    QString savingText_;
};

// The compact status of the saves at the right end of an app bar: "Save error" in the error colour
// after a failure, else the saving text while saving and the idle text at rest, in the primary colour.
class AutosaveIndicator : public QWidget {
    Q_OBJECT
  public:
    // `idleKey`: the localisation key of the text at rest ("saved" or "autosaved").
    AutosaveIndicator(const AppLocalizations& l10n, const QString& idleKey, QWidget* parent = nullptr);

    void setState(bool saving, bool failed);
    QString text() const;
    bool failed() const { return failed_; }

  private:
    void refresh();

    QString idle_;
    QString saving_;
    QString error_;
    QLabel* icon_;
    QLabel* label_;
    bool savingNow_ = false;
    bool failed_ = false;
};

// What a document screen shows when its document cannot be loaded: "Document not found" and a
// button that goes back (or to `fallback` when nothing is below).
QWidget* documentNotFoundView(const AppLocalizations& l10n, const QString& fallback, QWidget* parent);

}  // namespace tobrin
