#include "core/l10n/retranslation.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>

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

}  // namespace tobrin
