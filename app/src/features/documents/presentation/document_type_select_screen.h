#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/theme/app_colors.h"
#include "features/documents/domain/document_type.h"

class QScrollArea;
class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class ErrorLogService;
class LayoutSizeWatcher;
class NavigationBar;
class TobrinAppBar;

// What the type choice needs from the application: creating a document of a type (its id), the
// database's diagnostics report and the error log.
struct DocumentTypeSelectServices {
    std::function<QString(DocumentType)> create;
    std::function<QString()> diagnosticsReport;
    ErrorLogService* errorLog = nullptr;
};

// One tile of the type choice: a card with the accent's stripe, the type's icon on the accent's soft
// square, the title and a trailing plus; the whole card is pressable while enabled.
class DocumentTypeTile : public QFrame {
    Q_OBJECT
  public:
    DocumentTypeTile(DocumentType type, const AppAccent& accent, const QString& title,
                     std::function<void()> onTap, QWidget* parent = nullptr);

    DocumentType type() const { return type_; }
    QString title() const;
    void setTitle(const QString& title);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    DocumentType type_;
    AppAccent accent_;
    QLabel* title_;
    std::function<void()> onTap_;
};

// Where a new document begins: a tile per document type; a tile creates the document and pushes its
// overview. With a preset type (a link from outside) it shows no tiles, creates at once and replaces
// itself by the overview. A failed creation is logged and shown with the technical details.
class DocumentTypeSelectScreen : public QWidget {
    Q_OBJECT
  public:
    DocumentTypeSelectScreen(DocumentTypeSelectServices services, std::optional<DocumentType> presetType,
                             QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    QList<DocumentTypeTile*> tiles() const { return tiles_; }
    NavigationBar* navigation() const { return navigation_; }
    TobrinAppBar* appBar() const { return appBar_; }

    // The tile height for a list `available` pixels high: max(88, (available - 68) / 4).
    static int tileHeightFor(int available);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Outcome {
        std::optional<QString> documentId;
        QString details;  // the error, a blank line and the diagnostics report
    };

    // A change of language re-reads the texts in place; a creation under way goes on.
    void retranslate();
    void create(DocumentType type, bool fromDeepLink);
    void finish(const Outcome& outcome, bool fromDeepLink);
    void showErrorDetails(const QString& details);
    void setBusy(bool busy);
    void arrangeNavigation();
    void sizeTiles();

    DocumentTypeSelectServices services_;
    std::optional<DocumentType> preset_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool busy_ = false;
    TobrinAppBar* appBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QList<DocumentTypeTile*> tiles_;
    NavigationBar* navigation_ = nullptr;
    LayoutSizeWatcher* sizeWatcher_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace tobrin
