// The application library's only exported symbol: the engine view calls it once the host services are
// registered.

#include <QLabel>

#include "tobrin/engine/app_entry.h"
#include "tobrin/engine/engine_view.h"

extern "C" __attribute__((visibility("default"))) int tobrin_app_entry(const TobrinAppLaunch* launch) {
    if (launch == nullptr || launch->abiVersion != TOBRIN_APP_ABI_VERSION ||
        launch->structSize < sizeof(TobrinAppLaunch) || launch->view == nullptr) {
        return tobrin::engine::kAppEntryAbiMismatch;
    }
    auto* root = new QLabel(QStringLiteral("Tobrin"));
    root->setAlignment(Qt::AlignCenter);
    QFont font = root->font();
    font.setPointSize(28);
    root->setFont(font);
    launch->view->setRootWidget(root);
    if (QWidget* window = launch->view->window()) {
        window->setWindowTitle(QStringLiteral("Tobrin"));
    }
    return tobrin::engine::kAppEntryOk;
}
