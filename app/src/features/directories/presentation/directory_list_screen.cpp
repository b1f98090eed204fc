/*
 * Builds and runs the screen for one reference table, with loading, search, ordering, selection
 * and bulk deletion. Input handlers change a few state members (selection, order, search text,
 * loading and deleting flags) and then mostly call refresh(), which derives the bars, buttons,
 * counter and page from them. Rows are read and deleted by background tasks, whose results come
 * back to callbacks that update the model. A serial number lets only the newest load reach the
 * model. The constructor must create the widgets before restyle() and refresh() run, since both
 * use them without creating anything.
 */
#include "features/directories/presentation/directory_list_screen.h"

#include <QAction>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QSet>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/layout/layout_size.h"
#include "core/theme/app_theme.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/directory_repository.h"
#include "features/sync/application/company_admin_flag.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/router/route_location.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/card_list_view.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/floating_action_button.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

constexpr int kMaxContentWidth = 960;

// Makes a bar button without drawing its icon: the icon number is kept in the "appIcon" property,
// from which restyle() draws it in the current theme's colour. A button made here must therefore
// be listed in restyle(), or be drawn by refresh() as selectAll_ is.
QToolButton* barAction(AppIcon icon, const QString& toolTip, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setProperty("appIcon", static_cast<int>(icon));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(40, 40);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

// Finds the router from the given widget and does nothing if there is none.
void push(const QWidget* place, const QString& route) {
    if (Router* router = Router::of(place)) {
        router->push(route);
    }
}

// Clients and employees are removed only by a company administrator; every other table by anyone.
bool deletionNeedsAdmin(const QString& table) {
    return table == u"clients" || table == u"employees";
}

}  // namespace

// The look_ initializer reads the member table_, because the parameter has already been moved
// from. That works only while table_ is declared before look_ in the class.
DirectoryListScreen::DirectoryListScreen(AppRepositories& repositories, QString table, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      table_(std::move(table)),
      look_(directoryPresentation(table_)),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("directoryListScreen"));
    const AppLocalizations& l10n = *l10n_;
    const AppTheme& theme = AppTheme::of(this);
    model_ = new DirectoryListModel(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The app bar of normal mode.
    QList<QWidget*> actions;
    // For a table without a spreadsheet type both buttons stay null, which restyle() checks for.
    // The import handler may dereference the optional because its button exists only when the type
    // is set.
    if (look_.spreadsheetType) {
        import_ = barAction(AppIcon::upload, l10n.text(QStringLiteral("importData")),
                            QStringLiteral("directoryImport"), this);
        connect(import_, &QToolButton::clicked, this,
                [this] { push(this, QStringLiteral("/excel/import/") + *look_.spreadsheetType); });
        export_ = barAction(AppIcon::download, l10n.text(QStringLiteral("exportData")),
                            QStringLiteral("directoryExport"), this);
        connect(export_, &QToolButton::clicked, this,
                [this] { push(this, QStringLiteral("/excel/export")); });
        actions = {import_, export_};
    }
    appBar_ = new TobrinAppBar(directoryTitle(l10n, table_), QStringLiteral("/dashboard"), actions, true,
                               true, this);
    column->addWidget(appBar_);

    // The app bar of selection mode.
    selectionBar_ = new QWidget(this);
    selectionBar_->setObjectName(QStringLiteral("directorySelectionBar"));
    selectionBar_->setFixedHeight(TobrinAppBar::kPreferredHeight);
    auto* selectionRow = new QHBoxLayout(selectionBar_);
    selectionRow->setContentsMargins(4, 0, 8, 0);
    selectionRow->setSpacing(4);
    closeSelection_ = barAction(AppIcon::close, l10n.text(QStringLiteral("cancel")),
                                QStringLiteral("directorySelectionClose"), selectionBar_);
    connect(closeSelection_, &QToolButton::clicked, this, [this] { clearSelection(); });
    selectionRow->addWidget(closeSelection_);
    selectionTitle_ = new ElidedLabel(QString(), selectionBar_);
    selectionTitle_->setObjectName(QStringLiteral("directorySelectionTitle"));
    selectionTitle_->setFont(theme.font(TextStyle::titleLarge));
    selectionRow->addWidget(selectionTitle_, 1);
    selectAll_ = barAction(AppIcon::selectAll, l10n.text(QStringLiteral("selectAll")),
                           QStringLiteral("directorySelectAll"), selectionBar_);
    connect(selectAll_, &QToolButton::clicked, this, [this] { toggleVisibleSelection(); });
    selectionRow->addWidget(selectAll_);
    delete_ = barAction(AppIcon::deleteIcon, l10n.text(QStringLiteral("delete")),
                        QStringLiteral("directoryDeleteSelected"), selectionBar_);
    connect(delete_, &QToolButton::clicked, this, [this] { deleteSelected(); });
    selectionRow->addWidget(delete_);
    // Both bars sit in the same column, and refresh() shows one and hides the other. This one
    // starts hidden because the selection starts empty.
    selectionBar_->hide();
    column->addWidget(selectionBar_);

    deletingBar_ = new QProgressBar(this);
    deletingBar_->setObjectName(QStringLiteral("directoryDeletingBar"));
    // A range of 0 to 0 makes QProgressBar show a busy animation instead of a percentage; the
    // deletion task reports no steps.
    deletingBar_->setRange(0, 0);
    deletingBar_->setTextVisible(false);
    deletingBar_->setFixedHeight(4);
    deletingBar_->hide();
    column->addWidget(deletingBar_);

    body_ = new QStackedWidget(this);
    spinnerPage_ = new QWidget(body_);
    (new QVBoxLayout(spinnerPage_))->addWidget(new BusyIndicator(36, spinnerPage_), 1, Qt::AlignCenter);
    body_->addWidget(spinnerPage_);

    emptyPage_ = new QWidget(body_);
    auto* emptyColumn = new QVBoxLayout(emptyPage_);
    noRows_ = new EmptyState(
        look_.icon, l10n.text(QStringLiteral("empty")), l10n.text(QStringLiteral("add")),
        [this] { openAdd(); }, emptyPage_);
    noRows_->setObjectName(QStringLiteral("directoryEmpty"));
    emptyColumn->addWidget(noRows_);
    body_->addWidget(emptyPage_);

    // The search bar, the counter and the cards, centred at most kMaxContentWidth wide.
    mainPage_ = new QWidget(body_);
    auto* centring = new QHBoxLayout(mainPage_);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget(mainPage_);
    holder->setMaximumWidth(kMaxContentWidth);
    // The 1 : 100 : 1 stretches give the holder nearly the full width until it reaches its
    // maximum; the side stretches then share the rest. In a page 1200 wide the holder stops at 960
    // and about 120 stays free on each side.
    centring->addStretch(1);
    centring->addWidget(holder, 100);
    centring->addStretch(1);
    auto* mainColumn = new QVBoxLayout(holder);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    searchBar_ = new QWidget(holder);
    searchColumn_ = new QVBoxLayout(searchBar_);
    searchColumn_->setContentsMargins(16, 12, 16, 8);
    searchColumn_->setSpacing(8);
    search_ = new QLineEdit(searchBar_);
    search_->setObjectName(QStringLiteral("directorySearch"));
    search_->setPlaceholderText(l10n.text(QStringLiteral("search")));
    search_->setAccessibleName(l10n.text(QStringLiteral("search")));
    searchIcon_ = search_->addAction(QIcon(), QLineEdit::LeadingPosition);
    clear_ = search_->addAction(QIcon(), QLineEdit::TrailingPosition);
    clear_->setObjectName(QStringLiteral("directorySearchClear"));
    clear_->setToolTip(l10n.text(QStringLiteral("cancel")));
    clear_->setVisible(false);
    // Clearing the field emits textChanged, so the search is applied by the connection below and
    // needs no second call here.
    connect(clear_, &QAction::triggered, this, [this] { search_->clear(); });
    connect(search_, &QLineEdit::textChanged, this, [this] { applySearch(); });
    sortControl_ = new SegmentedButton(searchBar_);
    sortControl_->setObjectName(QStringLiteral("directorySort"));
    sortControl_->setIconSegments(
        {AppIcon::sortByAlpha, AppIcon::schedule},
        {l10n.text(QStringLiteral("sortByName")), l10n.text(QStringLiteral("sortByUpdated"))});
    // Set before the connection is made, so this first choice does not run the handler. Index 0
    // has to agree with the initial value of sort_, which is the title order.
    sortControl_->setSelectedIndex(0);
    // A new sort key changes neither the counts nor the page shown, so the model alone is told.
    // The direction button below also calls refresh(), because its arrow is drawn there.
    connect(sortControl_, &SegmentedButton::selectionChanged, this, [this](int index) {
        sort_ = index == 0 ? DirectorySort::title : DirectorySort::recentlyUpdated;
        model_->setOrder(sort_, descending_);
    });
    direction_ = new QToolButton(searchBar_);
    direction_->setObjectName(QStringLiteral("directorySortDirection"));
    direction_->setIconSize(QSize(24, 24));
    direction_->setFixedSize(40, 40);
    direction_->setToolTip(l10n.text(QStringLiteral("sortDirection")));
    direction_->setAccessibleName(l10n.text(QStringLiteral("sortDirection")));
    connect(direction_, &QToolButton::clicked, this, [this] {
        descending_ = !descending_;
        model_->setOrder(sort_, descending_);
        refresh();
    });
    mainColumn->addWidget(searchBar_);
    counter_ = new QLabel(holder);
    counter_->setObjectName(QStringLiteral("directoryCounter"));
    counter_->setProperty("textStyle", QStringLiteral("bodySmall"));
    counter_->setProperty("variantText", true);
    counter_->setContentsMargins(20, 0, 16, 4);
    counter_->hide();
    mainColumn->addWidget(counter_);

    listArea_ = new QStackedWidget(holder);
    auto* listPage = new QWidget(listArea_);
    auto* listMargins = new QVBoxLayout(listPage);
    listMargins->setContentsMargins(16, 4, 16, 0);
    list_ = new CardListView(listPage);
    list_->setObjectName(QStringLiteral("directoryList"));
    list_->setModel(model_);
    // A view does not take ownership of its delegate, so the list is passed as the parent that
    // will delete it.
    list_->setItemDelegate(new DirectoryCardDelegate(look_.icon, list_));
    // Room under the last card, so the add button never covers it.
    list_->setTrailingSpace(88);
    listMargins->addWidget(list_);
    connect(list_, &CardListView::tapped, this, [this](int row) { tapRow(row); });
    connect(list_, &CardListView::longPressed, this, [this](int row) { longPressRow(row); });
    listArea_->addWidget(listPage);
    auto* nothingPage = new QWidget(listArea_);
    auto* nothingColumn = new QVBoxLayout(nothingPage);
    nothingFound_ = new EmptyState(AppIcon::searchOff, l10n.text(QStringLiteral("nothingFound")),
                                   std::nullopt, {}, nothingPage);
    nothingFound_->setObjectName(QStringLiteral("directoryNothingFound"));
    nothingColumn->addWidget(nothingFound_);
    // The order of insertion matters: index 0 is the list and index 1 the "nothing found" page,
    // and both refresh() and emptyState() use these numbers.
    listArea_->addWidget(nothingPage);
    mainColumn->addWidget(listArea_, 1);
    body_->addWidget(mainPage_);
    column->addWidget(body_, 1);

    // The button is a child of the screen but is in no layout, so it takes no room from the
    // column. It is also the last of the member widgets to be created, and changeEvent() relies on
    // that.
    add_ = new FloatingActionButton(AppIcon::add, l10n.text(QStringLiteral("add")), this);
    add_->setObjectName(QStringLiteral("directoryAdd"));
    connect(add_, &QPushButton::clicked, this, [this] { openAdd(); });

    auto* watcher = new LayoutSizeWatcher(this);
    connect(watcher, &LayoutSizeWatcher::changed, this, [this] { arrangeSearchBar(); });
    arrangeSearchBar();

    // Until the callback delivers the flag, admin_ is false and refresh() keeps the delete action
    // hidden. Other tables need no flag, so theirs counts as known at once.
    if (deletionNeedsAdmin(table_)) {
        readCompanyAdminFlag(this, repositories_.syncConfigStore(), [this](bool admin) {
            admin_ = admin;
            adminKnown_ = true;
            refresh();
        });
    } else {
        adminKnown_ = true;
    }
    restyle();
    // Shown again after its editor saved or deleted a row: the search and the order stay.
    Router::setShownAgainHook(this, [this] { reload(); });
    // Rows written here from elsewhere (a pull, a peer exchange) show at once, where the user was.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] {
        if (!deleting_) {  // the read after the deletion shows everything
            reload(true);
        }
    });
    reload();
    refresh();
}

// Redraws the icons whose picture never changes and records in dark_ which theme they were drawn
// for. The select-all and direction icons depend on state and are drawn by refresh(), so a theme
// change needs both calls.
void DirectoryListScreen::restyle() {
    const AppTheme& theme = AppTheme::of(this);
    dark_ = theme.isDark();
    for (QToolButton* button : {import_, export_, closeSelection_, delete_}) {
        if (button != nullptr) {
            button->setIcon(appIconAsIcon(static_cast<AppIcon>(button->property("appIcon").toInt()),
                                          QColor::fromRgba(theme.scheme().onSurface)));
        }
    }
    searchIcon_->setIcon(appIconAsIcon(AppIcon::search, QColor::fromRgba(theme.variantText())));
    clear_->setIcon(appIconAsIcon(AppIcon::close, QColor::fromRgba(theme.variantText())));
}

void DirectoryListScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Such events can arrive while the constructor is still running; a non-null add_ means that
    // the widgets used below exist. Comparing with dark_ limits the work to a switch between light
    // and dark.
    if (add_ != nullptr && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        AppTheme::of(this).isDark() != dark_) {
        restyle();
        refresh();
    }
}

// Only the id is encoded; the table name goes in as it is. Table "clients" and an id 42 that
// encoding leaves unchanged give "/directory/clients/42/edit".
QString DirectoryListScreen::editRoute(const QString& id) const {
    return QStringLiteral("/directory/") + table_ + QLatin1Char('/') + encodedLocationPart(id) +
           QStringLiteral("/edit");
}

void DirectoryListScreen::openAdd() {
    push(this, QStringLiteral("/directory/") + table_ + QStringLiteral("/new"));
}

// Starts a background read and returns at once. Loads may overlap, so each takes a new serial and
// its callbacks compare it with the latest: if load 6 starts while 5 is running, the result of 5
// is dropped whichever ends first. The worker gets copies of the table name and the shared texts
// and a pointer to the repositories, not the screen itself, so the repositories must outlive the
// task.
void DirectoryListScreen::reload(bool keepPlace) {
    const int serial = ++loadSerial_;
    const AppRepositories* repos = &repositories_;
    const QString table = table_;
    const std::shared_ptr<const AppLocalizations> l10n = l10n_;
    if (!keepPlace) {
        // The reload and the end of the selection are one change of the screen.
        selection_ = SelectionModel::empty();
    }
    BackgroundTask::run<QList<DirectoryListEntry>>(
        this,
        [repos, table, l10n] {
            return makeDirectoryListEntries(*l10n, table, repos->directories().list(table));
        },
        [this, serial, keepPlace](QList<DirectoryListEntry> entries) {
            if (serial != loadSerial_) {
                return;
            }
            // Counts loads that ended, failed ones included, but not those dropped for an old
            // serial.
            ++loads_;
            loaded_ = true;
            if (!keepPlace) {
                model_->setEntries(std::move(entries));
                refresh();
                return;
            }
            // The current row is remembered by id, because new, removed or reordered rows can give
            // it another row number. The id and the scroll value must both be read before
            // setEntries() replaces the rows. An empty id means that there was no current row.
            const QModelIndex current = list_->currentIndex();
            const QString currentId =
                current.isValid() && current.row() < model_->rowCount() ? model_->entryAt(current.row()).entity.id
                                                                       : QString();
            const int scrolled = list_->verticalScrollBar()->value();
            // A selected row deleted elsewhere leaves the selection.
            QSet<QString> live;
            for (const DirectoryListEntry& entry : entries) {
                live.insert(entry.entity.id);
            }
            // The ids are copied first because selection_ is replaced inside the loop. If the last
            // one drops out, the selection is empty and the refresh() below leaves selection mode.
            const QStringList selected = selection_.ids();
            for (const QString& id : selected) {
                if (!live.contains(id)) {
                    selection_ = selection_.toggle(id);
                }
            }
            // The entries are moved away here, so the set of live ids has to be built before this
            // line.
            model_->setEntries(std::move(entries));
            refresh();
            if (!currentId.isEmpty()) {
                for (int row = 0; row < model_->rowCount(); ++row) {
                    if (model_->entryAt(row).entity.id == currentId) {
                        // NoUpdate moves the current index without touching the view's own Qt
                        // selection; the marks on the cards come from selection_. If the row is
                        // gone or the search hides it, no match is found and nothing is restored.
                        list_->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                                                 QItemSelectionModel::NoUpdate);
                        break;
                    }
                }
            }
            // The layout is done now so that the scroll bar has the range of the new rows before
            // its value is put back. A scroll bar clamps its value: with 900 saved and a new
            // maximum of 600, the list ends at 600.
            list_->doItemsLayout();
            list_->verticalScrollBar()->setValue(scrolled);
        },
        [this, serial, table](std::exception_ptr error) {
            if (serial != loadSerial_) {
                return;
            }
            ++loads_;
            // The list keeps its progress indicator (or the rows it shows) until it is left.
            qWarning().noquote() << "The directory" << table << "could not be loaded:" << errorText(error);
        });
    // Does not wait for the rows. It takes the screen out of selection mode if the selection was
    // just cleared, while rows loaded earlier stay on view because loaded_ is not reset.
    refresh();
}

// The model filters first, since refresh() reads its row count for the counter and the choice of
// page.
void DirectoryListScreen::applySearch() {
    model_->setQuery(search_->text());
    refresh();
}

void DirectoryListScreen::setSelection(SelectionModel selection) {
    selection_ = std::move(selection);
    refresh();
}

// The row counts within the rows the search keeps, not within everything loaded, and numbers out
// of range are ignored. In selection mode a tap marks or unmarks the row, and unmarking the last
// one ends the mode, because the mode is nothing more than a non-empty selection.
void DirectoryListScreen::tapRow(int row) {
    if (row < 0 || row >= model_->rowCount()) {
        return;
    }
    const QString id = model_->entryAt(row).entity.id;
    if (inSelectionMode()) {
        setSelection(selection_.toggle(id));
    } else {
        push(this, editRoute(id));
    }
}

// Uses the same toggle inside and outside selection mode: the first long press enters the mode,
// and one on a marked row unmarks it.
void DirectoryListScreen::longPressRow(int row) {
    if (row < 0 || row >= model_->rowCount()) {
        return;
    }
    setSelection(selection_.toggle(model_->entryAt(row).entity.id));
}

void DirectoryListScreen::clearSelection() {
    setSelection(SelectionModel::empty());
}

// Works on the rows the search currently shows. If they are all marked they are cleared, otherwise
// they are all marked, so a partly marked list first becomes fully marked.
void DirectoryListScreen::toggleVisibleSelection() {
    const QStringList visible = model_->visibleIds();
    setSelection(selection_.allSelected(visible) ? selection_.clearVisible(visible)
                                                 : selection_.selectAll(visible));
}

// isHidden() looks at the button's own state and not at whether its parents are on screen, so the
// answer follows what refresh() last set for this user even if the window is not visible.
QToolButton* DirectoryListScreen::deleteButton() const {
    return delete_ != nullptr && !delete_->isHidden() ? delete_ : nullptr;
}

QString DirectoryListScreen::selectionTitle() const {
    return selectionTitle_->fullText();
}

EmptyState* DirectoryListScreen::emptyState() const {
    if (body_->currentWidget() == emptyPage_) {
        return noRows_;
    }
    if (body_->currentWidget() == mainPage_ && listArea_->currentIndex() == 1) {
        return nothingFound_;
    }
    return nullptr;
}

void DirectoryListScreen::deleteSelected() {
    // This method is public and can be called without the button, so it repeats the button's
    // conditions: no deletion under way, something selected, and a delete action offered to this
    // user.
    if (deleting_ || selection_.isEmpty() || deleteButton() == nullptr) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    // Copied before the dialog opens, so the number the user confirms and the rows deleted agree
    // even if selection_ changes while the question is open.
    const QStringList ids = selection_.ids();
    const bool confirmed = Dialogs::confirm(
        this, l10n.text(QStringLiteral("deleteSelectedTitle")),
        fillPlaceholder(l10n.text(QStringLiteral("deleteSelectedBody")), QStringLiteral("%d"), ids.size()),
        l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true);
    if (!confirmed) {
        return;
    }
    // Set before the task starts. The refresh() that follows disables the delete button and shows
    // the progress bar, and the revision handler stops reloading while the flag is true.
    deleting_ = true;
    refresh();
    const AppRepositories* repos = &repositories_;
    const QString table = table_;
    // One row after another; a row that cannot be deleted is counted and the next one is tried.
    BackgroundTask::run<int>(
        this,
        [repos, table, ids] {
            int failures = 0;
            for (const QString& id : ids) {
                // The try block is inside the loop, so one failure does not end the task; the
                // number of failures is its result.
                try {
                    repos->directories().remove(table, id);
                } catch (const std::exception& error) {
                    ++failures;
                    qWarning().noquote()
                        << "A row of" << table << "could not be deleted:" << errorText(error);
                }
            }
            return failures;
        },
        [this, count = ids.size()](int failures) {
            // Reset before reload(), whose refresh() then hides the progress bar, and so that
            // later revision changes are followed again. This reload does not keep the place, so
            // the selection ends even for rows that could not be deleted.
            deleting_ = false;
            reload();
            const AppLocalizations& l10n = *l10n_;
            // The number shown differs by case: with 5 rows selected and 2 failures the partial
            // message gets 2, and with no failure the done message gets 5.
            const QString message = failures > 0
                                        ? fillPlaceholder(l10n.text(QStringLiteral("deleteSelectedPartial")),
                                                          QStringLiteral("%d"), failures)
                                        : fillPlaceholder(l10n.text(QStringLiteral("deleteSelectedDone")),
                                                          QStringLiteral("%d"), count);
            SnackBarHost::show(this, message);
        });
}

// Brings the widgets in line with the state members and changes none of that state, so it can be
// repeated freely. Code that changes the selection, the loading or deleting flags, the direction
// or the administrator flag has to call it afterwards, or the screen keeps showing the old state.
void DirectoryListScreen::refresh() {
    const AppLocalizations& l10n = *l10n_;
    const bool selecting = inSelectionMode();
    model_->setSelection(selection_, selecting);

    appBar_->setVisible(!selecting);
    selectionBar_->setVisible(selecting);
    add_->setVisible(!selecting);
    deletingBar_->setVisible(deleting_);
    if (selecting) {
        selectionTitle_->setFullText(l10n.text(QStringLiteral("selected")) + QStringLiteral(": ") +
                                     QString::number(selection_.length()));
        // Judged against the rows shown, so typing in the search field can switch the button
        // between "select all" and "deselect all" without any change to the selection.
        const bool all = selection_.allSelected(model_->visibleIds());
        const QString tip = l10n.text(all ? QStringLiteral("deselectAll") : QStringLiteral("selectAll"));
        selectAll_->setIcon(appIconAsIcon(all ? AppIcon::deselect : AppIcon::selectAll,
                                          QColor::fromRgba(AppTheme::of(this).scheme().onSurface)));
        selectAll_->setToolTip(tip);
        selectAll_->setAccessibleName(tip);
        delete_->setVisible(!deletionNeedsAdmin(table_) || admin_);
        delete_->setEnabled(!deleting_);
    }

    // The direction arrow points down while descending.
    direction_->setIcon(appIconAsIcon(descending_ ? AppIcon::arrowDownward : AppIcon::arrowUpward,
                                      QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant)));
    const QString text = search_->text();
    // The two tests differ on purpose for blank text: a field holding two spaces can be cleared,
    // but it does not count as a search and shows no counter. simplified() turns tabs and other
    // white space into plain spaces, which are then removed.
    clear_->setVisible(!text.isEmpty());
    const bool searching = !text.simplified().remove(QLatin1Char(' ')).isEmpty();
    counter_->setVisible(searching && loaded_);
    // Rows shown, then rows loaded: 3 matches among 120 rows read "3 / 120".
    counter_->setText(QStringLiteral("%1 / %2").arg(model_->rowCount()).arg(model_->loadedCount()));

    // The order of these cases matters. Selection mode comes first and keeps the list page even
    // when the search matches nothing, so the "nothing found" page does not replace it. The
    // loading test must come before the empty test, since before the first load the model also has
    // 0 rows. The empty page has no search field, so it is used only when nothing was loaded, not
    // when nothing matches.
    if (selecting) {
        body_->setCurrentWidget(mainPage_);
        listArea_->setCurrentIndex(0);
    } else if (!loaded_) {
        body_->setCurrentWidget(spinnerPage_);
    } else if (model_->loadedCount() == 0) {
        body_->setCurrentWidget(emptyPage_);
    } else {
        body_->setCurrentWidget(mainPage_);
        listArea_->setCurrentIndex(model_->rowCount() > 0 ? 0 : 1);
    }
}

void DirectoryListScreen::arrangeSearchBar() {
    const bool oneRow = useSideNavigation(this);
    // Called on every resize, so it returns early when the arrangement stays the same. The count
    // check lets the very first call through, because oneRow_ starts as false and could already
    // equal the wanted value while the layout is still empty.
    if (oneRow == oneRow_ && searchColumn_->count() > 0) {
        return;
    }
    oneRow_ = oneRow;
    // takeAt() hands over ownership of the layout items, so they are deleted here, with the items
    // of a nested row before the row itself. Deleting an item does not delete its widget: the
    // field and the sort controls remain children of searchBar_ and are placed again below.
    while (QLayoutItem* item = searchColumn_->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                delete child;
            }
        }
        delete item;
    }
    auto* controls = new QHBoxLayout();
    controls->setSpacing(8);
    if (oneRow) {
        controls->addWidget(search_, 1);
        controls->addWidget(sortControl_);
        controls->addWidget(direction_);
        searchColumn_->addLayout(controls);
    } else {
        searchColumn_->addWidget(search_);
        controls->addWidget(sortControl_);
        controls->addWidget(direction_);
        // Takes up the spare width, so the sort controls keep to the leading side of the second
        // row.
        controls->addStretch(1);
        searchColumn_->addLayout(controls);
    }
}

void DirectoryListScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeSearchBar();
}

}  // namespace tobrin
