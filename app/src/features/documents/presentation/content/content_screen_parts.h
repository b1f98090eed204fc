#pragma once

#include <QList>
#include <QString>
#include <QUrlQuery>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "features/documents/domain/document_block.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class AddItemButton;
class TobrinAppBar;

// "?from=preview" for a screen opened from the draft preview, else nothing.
QString previewSuffix(bool fromPreview);
// The document's preview when opened from there, else its overview.
QString documentFallbackRoute(const QString& documentId, bool fromPreview);
// `path` with the query items that have a value, in the given order, percent-encoded.
QString routeWithQuery(const QString& path, const QList<std::pair<QString, std::optional<QString>>>& items);

// Navigation from a screen: replace the stack, or push on top of it. Nothing when not under a router.
void goTo(const QWidget* place, const QString& route);
void pushTo(const QWidget* place, const QString& route);

// Logs a failure of a screen's own work as a "ui" entry and returns the key to show: "not_enough_storage"
// for a full disk, else `fallbackKey`.
QString reportSaveFailure(const AppRepositories& repositories, const std::exception_ptr& error,
                          const QString& action, const QString& fallbackKey, const QString& screen);
void logFailure(const AppRepositories& repositories, const std::exception_ptr& error, const QString& action,
                const QString& screen);
// Shows the text of `key` in a snack bar at `place`.
void showSnack(QWidget* place, const QString& key);

// A centred "not found" message with a button that goes back (or to `fallback`).
QWidget* contentNotFoundView(const AppLocalizations& l10n, const QString& messageKey, const QString& fallback,
                             QWidget* parent);

// The frame of the defect and stage lists: app bar, one scrolling column (add button, then the empty
// text or the cards) and the block navigation bar at the bottom. The screen fills the column.
class ContentListPage : public QWidget {
    Q_OBJECT
  public:
    ContentListPage(AppRepositories& repositories, QString documentId, bool fromPreview,
                    const QString& titleKey, const QString& addKey, const QString& emptyKey,
                    DocumentBlock block, QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    bool isNotFound() const { return notFound_; }
    TobrinAppBar* appBar() const { return appBar_; }
    AddItemButton* addButton() const { return add_; }
    QLabel* emptyLabel() const { return empty_; }
    // The current content of the list (the spinner, the cards or the not-found view).
    QWidget* body() const;

  protected:
    // Shows the spinner and starts loading (again).
    void reload();
    // Builds the cards on the UI thread from what was read.
    using CardBuilder = std::function<QList<QWidget*>(QWidget* parent)>;
    // The read of the list, run off the UI thread; it throws on failure.
    virtual std::function<CardBuilder()> loader() = 0;
    virtual QString addRoute() const = 0;

    AppRepositories& repositories_;
    QString documentId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;

  private:
    void showSpinner();
    void showCards(const CardBuilder& build);
    void showNotFound();
    void clearBody();

    QString emptyKey_;
    TobrinAppBar* appBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    AddItemButton* add_ = nullptr;
    QLabel* empty_ = nullptr;
    bool loaded_ = false;
    bool notFound_ = false;
    int generation_ = 0;
};

}  // namespace tobrin
