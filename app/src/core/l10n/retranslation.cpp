#include "core/l10n/retranslation.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>
#include <QWidget>

#include "core/l10n/app_localizations.h"

namespace tobrin {
namespace {

constexpr const char* kRetranslatableProperty = "tobrinRetranslatable";

}  // namespace

void setRetranslatable(QWidget* page, bool retranslatable) {
    if (page != nullptr) {
        page->setProperty(kRetranslatableProperty, retranslatable);
    }
}

bool isRetranslatable(const QWidget* page) {
    return page != nullptr && page->property(kRetranslatableProperty).toBool();
}

void broadcastLanguageChange() {
    // A handler may close or rebuild windows: hold them weakly.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        windows.append(window);
    }
    for (const QPointer<QWidget>& window : windows) {
        if (window != nullptr) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(window, &change);
        }
    }
}

bool takeChangedLocalizations(const QWidget* page, std::shared_ptr<const AppLocalizations>& held) {
    std::shared_ptr<const AppLocalizations> now = AppLocalizations::find(page);
    if (now == nullptr || now == held) {
        return false;
    }
    held = std::move(now);
    return true;
}

void rebuildKeepingScroll(QScrollArea* area, const std::function<void()>& rebuild) {
    if (area == nullptr) {
        rebuild();
        return;
    }
    const int vertical = area->verticalScrollBar()->value();
    rebuild();
    scrollBuiltArea(area, vertical);
}

void scrollBuiltArea(QScrollArea* area, int vertical) {
    if (area == nullptr) {
        return;
    }
    // The new contents take their size now, not at the next turns of the event loop, so that the bar
    // has its range before it is set: the new area and its new neighbours are shown and placed at once
    // (as Qt would show them next), its contents laid out.
    if (QWidget* contents = area->widget(); contents != nullptr && contents->layout() != nullptr) {
        contents->layout()->activate();
    }
    if (QWidget* parent = area->parentWidget(); parent != nullptr && parent->isVisible()) {
        for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!sibling->isVisible() && !sibling->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
                !sibling->isWindow()) {
                sibling->show();
            }
        }
        if (parent->layout() != nullptr) {
            parent->layout()->activate();
        }
    }
    if (QWidget* contents = area->widget()) {
        QCoreApplication::sendPostedEvents(contents, QEvent::LayoutRequest);
    }
    area->verticalScrollBar()->setValue(vertical);
}

QString focusedChildName(const QWidget* page) {
    const QWidget* focused = QApplication::focusWidget();
    if (page == nullptr || focused == nullptr || !page->isAncestorOf(focused)) {
        return {};
    }
    return focused->objectName();
}

void refocusChild(QWidget* page, const QString& name) {
    if (page == nullptr || name.isEmpty()) {
        return;
    }
    // What was replaced is hidden on its way out; what was built may not be shown yet.
    for (QWidget* candidate : page->findChildren<QWidget*>(name)) {
        if (candidate->isVisibleTo(page) && candidate->focusPolicy() != Qt::NoFocus) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void rebuildKeepingPlace(QWidget* page, QScrollArea* area, const std::function<void()>& rebuild) {
    const QString focused = focusedChildName(page);
    rebuildKeepingScroll(area, rebuild);
    refocusChild(page, focused);
}

}  // namespace tobrin
