// What any program showing the signed-in dashboard pays at least: Qt's window and fonts, SQLite opening the
// application's database, and the dashboard's texts drawn in their fonts at their places; nothing else of
// the application (no widgets but one, no style sheet, no layouts, no threads of its own, none of its
// libraries or classes).
//
//   startup_floor_window <database file> <texts file>
//
// The texts file is what `startup_signed_in_app --write-dashboard-texts <folder> <file>` wrote: one line a
// text (x, y, width, height, alignment flags, font, colour, text), tab-separated. The database is opened
// read-only and one statement prepared and run over it, which makes SQLite read the whole schema, as the
// application's first statement does. The process exits once its one widget has painted every text, as the
// hello window exits once its label has drawn "Hello".
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QWidget>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "paint_mark_application.h"

namespace {

struct Text {
    QRect rect;
    int flags = 0;
    QFont font;
    QColor colour;
    QString text;
};

std::vector<Text> readTexts(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    std::vector<Text> texts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList parts = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (parts.size() != 8) {
            continue;
        }
        Text t;
        t.rect = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        t.flags = parts[4].toInt();
        t.font.fromString(parts[5]);
        t.colour = QColor(parts[6]);
        t.text = QString(parts[7]).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        texts.push_back(std::move(t));
    }
    return texts;
}

// The schema read in whole: the first statement over a connection parses every table, index and trigger.
void openDatabase(const char* path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(2);
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM documents", -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, sqlite3_errmsg(db));
        std::exit(2);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

class TextsWidget : public QWidget {
  public:
    explicit TextsWidget(std::vector<Text> texts) : texts_(std::move(texts)) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        for (const Text& t : texts_) {
            painter.setFont(t.font);
            painter.setPen(t.colour);
            painter.drawText(t.rect, t.flags, t.text);
        }
    }

  private:
    std::vector<Text> texts_;
};

class FloorApplication : public tobrin::startup_bench::PaintMarkApplication {
  public:
    using PaintMarkApplication::PaintMarkApplication;

    void watch(QObject* widget) { widget_ = widget; }

  protected:
    bool isMark(QObject* widget) const override { return widget == widget_; }

  private:
    QObject* widget_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_floor_window <database file> <texts file>\n");
        return 2;
    }
    const QByteArray database = argv[1];
    const QString textsPath = QString::fromLocal8Bit(argv[2]);
    int qtArgc = 1;
    FloorApplication app(qtArgc, argv);
    openDatabase(database.constData());
    TextsWidget widget(readTexts(textsPath));
    app.watch(&widget);
    widget.resize(1280, 800);
    widget.show();
    return QApplication::exec();
}
