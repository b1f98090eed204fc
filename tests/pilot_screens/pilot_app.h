#pragma once

// The whole application, signed in and past the splash, for the settings and pilot-testing screens:
// scripted dialogs, the fake host services, a fixed clock, and a few ways to read back what the screens
// did.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "../workflow_screens/workflow_app.h"
#include "core/diagnostics/crash_reporter.h"
#include "core/l10n/app_localizations.h"
#include "platform/dialogs/dialogs.h"
#include "tobrin/engine/host_channels.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tobrin::test {

inline void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// Answers every dialog with `answer` and records what was asked, for as long as it lives.
class DialogScript {
  public:
    explicit DialogScript(DialogAnswer answer = DialogDismissed{}) : answer_(std::move(answer)) {
        previous_ = Dialogs::setResponder([this](const DialogRequest& request) {
            requests.append(request);
            return answer_;
        });
    }
    ~DialogScript() { Dialogs::setResponder(previous_); }
    void answer(DialogAnswer next) { answer_ = std::move(next); }

    QList<DialogRequest> requests;

  private:
    DialogAnswer answer_;
    Dialogs::Responder previous_;
};

struct PilotApp : WorkflowApp {
    explicit PilotApp(int width = 900, int height = 1000, const QString& websiteUrl = QString())
        : WorkflowApp(width, height, websiteUrl) {
        clock.set(LocalDateTime::fromParts(2026, 3, 1, 10, 0, 0));
        // What no screen catches becomes a "fatal" entry, as in the running application.
        core->crashReporter().installErrorHooks();
    }

    QString text(const char* key) const {
        return AppLocalizations::current()->text(QString::fromLatin1(key));
    }
    QString location() const { return router().currentLocation(); }

    // The rows of error_logs as (action, category, level, screen).
    QList<QStringList> logRows() const {
        QList<QStringList> rows;
        for (const SqlRow& row : db()->query(QStringLiteral(
                 "SELECT action, category, level, COALESCE(screen, '') AS screen FROM error_logs "
                 "ORDER BY created_at"))) {
            rows.append({row.text("action"), row.text("category"), row.text("level"), row.text("screen")});
        }
        return rows;
    }
    // Every column of every entry, one line each: what a failed expectation shows.
    QString logDump() const {
        QStringList lines;
        for (const SqlRow& row : db()->query(QStringLiteral("SELECT * FROM error_logs ORDER BY created_at"))) {
            QStringList fields;
            for (const char* column : {"created_at", "level", "category", "screen", "action", "user_message",
                                       "technical_message", "stack_trace"}) {
                fields.append(row.text(column));
            }
            lines.append(fields.join(QStringLiteral(" | ")));
        }
        return lines.join(QLatin1Char('\n'));
    }
    int logCount() const {
        return static_cast<int>(
            db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM error_logs")).toInt64());
    }

    // The share calls made so far: each one's path, MIME type and text.
    QList<QStringList> shares() const {
        QList<QStringList> result;
        for (const FakeHostServices::Call& call : host.callsOn(host_channels::kShare)) {
            if (call.method != host_channels::kShareFiles) {
                continue;
            }
            const QVariantMap map = call.arguments.toMap();
            result.append({map.value(QStringLiteral("paths")).toStringList().value(0),
                           map.value(host_channels::kShareMimeTypes).toStringList().value(0),
                           map.value(QStringLiteral("text")).toString()});
        }
        return result;
    }
};

}  // namespace tobrin::test
