#include "core/widgets/app_icon_forms.h"

#include <QPainterPathStroker>
#include <QRawFont>

namespace tobrin::icon_forms {
namespace {

// The glyph of `codepoint` on the 24-unit grid: the font's em is the grid and its baseline the bottom.
QPainterPath glyphPath(const QRawFont& font, char16_t codepoint) {
    const QChar character(codepoint);
    const QList<quint32> indexes = font.glyphIndexesForString(QString(character));
    if (indexes.isEmpty() || indexes.first() == 0) {
        return {};
    }
    QPainterPath path = font.pathForGlyph(indexes.first());
    path.translate(0, 24);
    path.setFillRule(Qt::WindingFill);
    return path;
}

// The outlined form of a filled glyph: what lies inside it within `line` units of its edge, so holes keep
// a rim and the outer shape becomes a line as wide as Material's outlined strokes.
QPainterPath outlinedPath(const QPainterPath& filled, double line) {
    QPainterPathStroker stroker;
    stroker.setWidth(2 * line);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath band = filled.intersected(stroker.createStroke(filled));
    band.setFillRule(Qt::WindingFill);
    return band.simplified();
}

}  // namespace

QPainterPath makeIconPath(const QRawFont& font, const IconSource& source) {
    QPainterPath path = font.isValid() ? glyphPath(font, source.codepoint) : QPainterPath();
    if (source.form == Form::outlined && !path.isEmpty()) {
        path = outlinedPath(path, source.line);
    }
    return path;
}

}  // namespace tobrin::icon_forms
