// Writes the shapes of the interface's icons, made from the Material Icons font, as a table the
// application library compiles in (app_icon_paths.inc): `icon_paths <font.ttf> <output>`. Run at build
// time, so a start of the application reads no font and makes no outline to draw its icons. The elements
// are written as hexadecimal floating-point literals: the table holds the very numbers the font and Qt's
// path operations gave.
#include <QFile>
#include <QGuiApplication>
#include <QRawFont>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>

#include "core/widgets/app_icon_forms.h"

namespace {

QByteArray hexFloat(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return QByteArray(text);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: icon_paths <font.ttf> <output>\n");
        return 2;
    }
    QFile fontFile(QString::fromLocal8Bit(argv[1]));
    if (!fontFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "icon_paths: cannot read %s\n", argv[1]);
        return 1;
    }
    const QRawFont font(fontFile.readAll(), 24, QFont::PreferNoHinting);
    if (!font.isValid()) {
        std::fprintf(stderr, "icon_paths: %s is no font\n", argv[1]);
        return 1;
    }
    QByteArray elements;
    QByteArray spans;
    qsizetype first = 0;
    for (const tobrin::icon_forms::IconSource& source : tobrin::icon_forms::kIconSources) {
        const QPainterPath path = tobrin::icon_forms::makeIconPath(font, source);
        if (path.isEmpty()) {
            std::fprintf(stderr, "icon_paths: the font has no glyph for %s\n", source.name);
            return 1;
        }
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element element = path.elementAt(i);
            elements += "    {" + QByteArray::number(static_cast<int>(element.type)) + ", " +
                        hexFloat(element.x) + ", " + hexFloat(element.y) + "},\n";
        }
        spans += "    {" + QByteArray::number(first) + ", " + QByteArray::number(path.elementCount()) + ", " +
                 (path.fillRule() == Qt::WindingFill ? "true" : "false") + "},  // " + source.name + "\n";
        first += path.elementCount();
    }
    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "icon_paths: cannot write %s\n", argv[2]);
        return 1;
    }
    out.write("// Made by app/tools/icon_paths.cpp from the Material Icons font; not to be edited.\n"
              "constexpr IconPathElement kIconPathElements[] = {\n" +
              elements + "};\n\nconstexpr IconPathSpan kIconPathSpans[] = {\n" + spans + "};\n");
    return out.commit() ? 0 : 1;
}
