#pragma once

#include <QImage>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/dashboard/data/dashboard_data.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class AppListCard;
class AppLocalizations;
class AppRepositories;
class AppIconView;
class ElidedLabel;
class SectionHeader;
class UnseenLossesCard;
class UpdateBanner;

// The dashboard's title: the active company's logo fitted into the box of its shape, or one line of its
// name (at most 180 pixels, cut with an ellipsis), or "Tobrin" when there is neither.
class DashboardBrandView : public QWidget {
    Q_OBJECT
  public:
    explicit DashboardBrandView(QWidget* parent = nullptr);

    // `logo`: the decoded logo file, or a null image. `fallback`: the text shown without a name.
    void setBrand(const DashboardBrand& brand, const QImage& logo, const QString& fallback);

    bool showsLogo() const;
    QString shownText() const;
    // The box the logo is fitted into (empty while the text is shown).
    QSize logoBox() const;
    QLabel* logoLabel() const { return logo_; }

  private:
    ElidedLabel* text_;
    QLabel* logo_;
};

// The home tab: the company's logo or name in the bar, the update and synchronisation banners, what other
// devices replaced of this device's work (until the user has seen it), the button that starts a new
// document, three counters (drafts, ready, changed today) and the four most recently changed documents.
// Everything it opens goes on top of it. The data and the brand load off the UI thread when the screen is
// made and again when rows arrive from elsewhere, a sync ends, the account or the active company changes;
// the data also on the refresh button or F5. A failed load shows "—" and an error line.
//
// The synchronisation banner says one thing, the first that holds: the load failed; a sync is running
// (also until the counts after it are read again); the last sync failed; the device works locally (no
// account, organisation or active company: "Local mode · offline", or the documents waiting with that note
// beside them);
// otherwise the documents waiting and the changes held for another author, or "All documents synced".
class DashboardScreen : public QWidget {
    Q_OBJECT
  public:
    DashboardScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    void reload();

    bool isLoaded() const { return state_ == State::loaded; }
    bool hasFailed() const { return state_ == State::failed; }
    bool isBrandLoaded() const { return brandLoaded_; }
    int loadCount() const { return loads_; }
    const DashboardData& data() const { return data_; }

    DashboardBrandView* brandView() const { return brand_; }
    QToolButton* refreshButton() const { return refresh_; }
    QPushButton* createButton() const { return create_; }
    // The three counter values, in order: drafts, ready, today.
    QList<QLabel*> counterValues() const { return values_; }
    QLabel* syncBannerText() const { return syncText_; }
    AppIconView* syncBannerIcon() const { return syncIcon_; }
    // The note beside the waiting count of a device that works locally; hidden otherwise.
    QLabel* offlineLabel() const { return offline_; }
    UnseenLossesCard* lossesCard() const { return losses_; }
    UpdateBanner* updateBanner() const { return updateBanner_; }
    SectionHeader* recentHeader() const { return recentHeader_; }
    // The recent documents' cards, newest first.
    const QList<AppListCard*>& recentCards() const { return recentCards_; }
    // The "No documents yet" card, or null.
    QWidget* recentEmpty() const { return recentEmpty_; }
    // The centred progress indicator of the recent section, or null.
    QWidget* recentSpinner() const { return recentSpinner_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    enum class State { loading, loaded, failed };

    // The colours of the theme in effect, again (after a change of theme).
    void restyle();
    void loadBrand();
    void showData();
    void showBanner();
    void clearRecent();

    AppRepositories& repositories_;
    std::shared_ptr<const AppLocalizations> l10n_;
    State state_ = State::loading;
    DashboardData data_;
    bool brandLoaded_ = false;
    int loads_ = 0;
    int loadSerial_ = 0;
    // The first load whose counts were read after the last sync ended; until it lands the banner still
    // says the sync runs.
    int countsAfterSyncSerial_ = 0;
    int appliedSerial_ = 0;  // the serial of the load shown
    bool syncRunning_ = false;
    int brandSerial_ = 0;
    bool dark_ = false;

    DashboardBrandView* brand_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QPushButton* create_ = nullptr;
    QList<QLabel*> values_;
    UpdateBanner* updateBanner_ = nullptr;
    AppIconView* syncIcon_ = nullptr;
    QLabel* syncText_ = nullptr;
    QLabel* offline_ = nullptr;
    UnseenLossesCard* losses_ = nullptr;
    SectionHeader* recentHeader_ = nullptr;
    QVBoxLayout* recentColumn_ = nullptr;
    QList<AppListCard*> recentCards_;
    QWidget* recentEmpty_ = nullptr;
    QWidget* recentSpinner_ = nullptr;
};

}  // namespace tobrin
