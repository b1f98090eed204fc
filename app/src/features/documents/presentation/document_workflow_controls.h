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
class DocumentRepository;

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
    DocumentReviewSaveButton(const AppLocalizations& l10n, std::function<void()> onPress,
                             QWidget* parent = nullptr);

    void setSaving(bool saving);

  private:
    QString savingText_;
};

// The navigation bar for screens without the document record at hand: it reads the record when it is
// built and shows nothing (an empty box) while there is none; its navigation goes to the route.
class DocumentBlockNavBarLoader : public QWidget {
    Q_OBJECT
  public:
    DocumentBlockNavBarLoader(const AppLocalizations& l10n, const DocumentRepository& documents,
                              const QString& documentId, DocumentBlock block, bool fromPreview,
                              QWidget* parent = nullptr);

    // Null when the record could not be read or does not exist.
    DocumentBlockNavBar* bar() const { return bar_; }

  private:
    DocumentBlockNavBar* bar_ = nullptr;
};

// The bottom "Save" bar of a list screen: it renews the document's update time (a review, which leaves a
// current PDF current) and opens the draft preview; a failure shows "Save error" and enables it again.
class DocumentReviewSaveBar : public QWidget {
    Q_OBJECT
  public:
    DocumentReviewSaveBar(const AppLocalizations& l10n, DocumentRepository& documents,
                          const QString& documentId, QWidget* parent = nullptr);

    SpinnerButton* button() const { return button_; }
    void save();

  private:
    DocumentRepository& documents_;
    QString documentId_;
    QString savingText_;
    QString errorText_;
    SpinnerButton* button_;
};

// The full-width tonal add button above an item list (at least 48 high, 12 pixels of room below it).
class AddItemButton : public QWidget {
    Q_OBJECT
  public:
    AddItemButton(const QString& label, std::function<void()> onPress, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }

  private:
    QPushButton* button_;
};

// The compact status of the saves at the right end of an app bar: "Save error" in the error colour
// after a failure, else the saving text while saving and the idle text at rest, in the primary colour.
class AutosaveIndicator : public QWidget {
    Q_OBJECT
  public:
    // `idleKey`: the localisation key of the text at rest ("saved" or "autosaved").
    AutosaveIndicator(const AppLocalizations& l10n, const QString& idleKey, QWidget* parent = nullptr);

    void setState(bool saving, bool failed);
    // The texts in another language; the state stays.
    void setLocalizations(const AppLocalizations& l10n);
    QString text() const;
    bool failed() const { return failed_; }

  private:
    void refresh();

    QString idleKey_;
    QString idle_;
    QString saving_;
    QString error_;
    QLabel* icon_;
    QLabel* label_;
    bool savingNow_ = false;
    bool failed_ = false;
};

}  // namespace tobrin
