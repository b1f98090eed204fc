#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "features/documents/domain/document_block.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class AddItemButton;
class TobrinAppBar;
struct ContentCardActions;

// "?from=preview" for a screen opened from the draft preview, else nothing.
QString previewSuffix(bool fromPreview);
// The document's preview when opened from there, else its overview.
QString documentFallbackRoute(const QString& documentId, bool fromPreview);
// `path` with the query items that have a value, in the given order, percent-encoded.
QString routeWithQuery(const QString& path, const QList<std::pair<QString, std::optional<QString>>>& items);

// Navigation from a screen: replace the stack, or push on top of it. Nothing when not under a router.
void goTo(const QWidget* place, const QString& route);
// Back to `route` after a page has done its work, keeping the way the user came (Router::returnTo).
void returnTo(const QWidget* place, const QString& route);
void pushTo(const QWidget* place, const QString& route);

// Logs a failure of a screen's own work as a "ui" entry and returns the key to show: "not_enough_storage"
// for a full disk, else `fallbackKey`.
QString reportSaveFailure(const AppRepositories& repositories, const std::exception_ptr& error,
                          const QString& action, const QString& fallbackKey, const QString& screen);
void logFailure(const AppRepositories& repositories, const std::exception_ptr& error, const QString& action,
                const QString& screen);
// Shows the text of `key` in a snack bar at `place`.
void showSnack(QWidget* place, const QString& key);

// How an editor takes its own row after rows came from elsewhere (a pull, a peer exchange): a field the
// user has not changed since the row was read takes the stored value, a field they changed keeps their
// text (the next save writes it over the other device's).
class ElsewhereChanges {
  public:
    // The text a field shows from now on: `now` while `shown` is still `was`, else `shown`.
    QString take(const QString& was, const QString& now, const QString& shown);
    bool changed() const { return changed_; }
    bool kept() const { return kept_; }
    // The key of what the user is told ("editorChangedElsewhere", or "...Kept" when typed text stayed);
    // empty when nothing changed.
    QString noticeKey() const;

  private:
    bool changed_ = false;
    bool kept_ = false;
};

// Gives the text of `key` and shows it in a snack bar at `screen` while the screen is shown (a page
// already left says nothing over the one now shown). Nothing for an empty key.
QString announceElsewhere(QWidget* screen, const QString& key);

// How a failed change of a screen is logged and told: the action, the key shown unless the disk is full, and
// the screen's name.
struct ChangeFailure {
    QString action;
    QString fallbackKey;
    QString screen;
};
// Runs `change` (writes that remove files or encode pictures) on the background helper while the screen
// shows its busy state. Back on the UI thread, and only while `screen` lives: `onDone`; or the failure
// logged, its text shown in a snack bar, then `onFailed`.
void runChange(QWidget* screen, const AppRepositories& repositories, std::function<void()> change,
               const ChangeFailure& failure, std::function<void()> onDone,
               std::function<void()> onFailed = {});

// The frame every content screen opens with while it loads: a column without margins holding `appBar` and a
// centred busy indicator. The screen replaces the indicator once its data arrives.
QVBoxLayout* startLoadingFrame(QWidget* screen, TobrinAppBar* appBar);

// The bottom bar of an edit screen: one filled "save" button that runs `onSave`, added to `layout`.
QPushButton* addSaveBar(QWidget* screen, QVBoxLayout* layout, const AppLocalizations& l10n,
                        std::function<void()> onSave);

// The frame of the defect and stage lists: app bar, one scrolling column (add button, then the empty
// text or the cards) and the block navigation bar at the bottom. The screen fills the column. The items
// live under "/documents/<id>/<routeSegment>/"; their photos are filtered by the query item `photoKey`.
// After rows came from elsewhere (a pull, a peer exchange) the list is read again and drawn where the
// user was (scroll and focus kept); a document deleted elsewhere shows as gone.
class ContentListPage : public QWidget {
    Q_OBJECT
  public:
    ContentListPage(AppRepositories& repositories, QString documentId, bool fromPreview,
                    const QString& titleKey, const QString& addKey, const QString& emptyKey,
                    DocumentBlock block, const QString& routeSegment, const QString& photoKey,
                    QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    bool isNotFound() const { return notFound_; }
    // How many reads have been shown (or found the document gone).
    int loads() const { return loads_; }
    QScrollArea* scrollArea() const { return scroll_; }
    TobrinAppBar* appBar() const { return appBar_; }
    AddItemButton* addButton() const { return add_; }
    QLabel* emptyLabel() const { return empty_; }
    // The current content of the list (the spinner, the cards or the not-found view).
    QWidget* body() const;

    // Moves the item by `offset` places / deletes it after asking; the list is read again.
    virtual void move(const QString& itemId, int offset) = 0;
    virtual void remove(const QString& itemId) = 0;

  protected:
    // Shows the spinner and starts loading (again).
    void reload();
    // Reads the list again while the one on screen stays, then draws it where the user was.
    void refresh();
    // Shows the spinner, runs `change` off the UI thread and then loads again; a failure is reported as
    // `action` with "saveError" under the screen name `screen`, and the list is loaded again all the same.
    void changeThenReload(std::function<void()> change, const QString& action, const QString& screen);
    // Builds the cards on the UI thread from what was read.
    using CardBuilder = std::function<QList<QWidget*>(QWidget* parent)>;
    // The read of the list, run off the UI thread; it throws on failure.
    virtual std::function<CardBuilder()> loader() = 0;

    QString addRoute() const;
    QString editRoute(const QString& itemId) const;
    QString photosRoute(const QString& itemId) const;

    // Builds one card on the UI thread: the item at `index` with its wired actions.
    using CardFactory = std::function<QWidget*(const AppLocalizations& l10n, int index,
                                               const ContentCardActions& actions, QWidget* parent)>;
    // The cards of the items with `ids` in their order: tap and edit open the item, photos its photos,
    // move and delete go to move() and remove().
    static CardBuilder cardBuilder(QPointer<ContentListPage> self, QStringList ids, CardFactory make);

    // A loader that reads the items with `list(repositories, documentId)` and their photo counts with
    // `counts(repositories, documentId)`, and shows one Card per item.
    template <typename Card, typename List, typename Counts>
    std::function<CardBuilder()> cardLoader(List list, Counts counts) {
        const AppRepositories* repos = &repositories_;
        const QString id = documentId_;
        QPointer<ContentListPage> self(this);
        return [repos, id, self, list, counts]() -> CardBuilder {
            const auto items = list(*repos, id);
            const QHash<QString, qint64> photoCounts = counts(*repos, id);
            QStringList ids;
            for (const auto& item : items) {
                ids << item.id;
            }
            return cardBuilder(
                self, ids,
                [items, photoCounts](const AppLocalizations& l10n, int index,
                                     const ContentCardActions& actions, QWidget* parent) {
                    return static_cast<QWidget*>(new Card(
                        l10n, items[index], index, photoCounts.value(items[index].id, 0), actions, parent));
                });
        };
    }

    AppRepositories& repositories_;
    QString documentId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;

  private:
    // Reads the list off the UI thread and shows it with `show` (the last read started wins).
    void load(std::function<void(const CardBuilder&)> show);
    void showSpinner();
    void showCards(const CardBuilder& build);
    void showNotFound();
    void clearBody();

    QString emptyKey_;
    QString routeSegment_;
    QString photoKey_;
    TobrinAppBar* appBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    AddItemButton* add_ = nullptr;
    QLabel* empty_ = nullptr;
    bool loaded_ = false;
    bool notFound_ = false;
    bool changing_ = false;
    int generation_ = 0;
    int loads_ = 0;
};

}  // namespace tobrin
