/*
 * Loads the TrueType files embedded under :/font once per process and maps the family names the
 * screens use to the embedded ones.
 */
#include "app_fonts.h"

#include <QDir>
#include <QFontDatabase>

namespace tlk::frontend {

bool registerAppFonts() {
    static const bool ok = [] {
        bool added = true;
        const QDir fonts(":/font");
        // The add call stands before the && so that one failed font does not keep the later ones
        // from being added.
        for (const QString& name : fonts.entryList({"*.ttf"}, QDir::Files, QDir::Name))
            added = QFontDatabase::addApplicationFont(fonts.filePath(name)) >= 0 && added;
        QFont::insertSubstitution("OpenSans", "Open Sans");
        QFont::insertSubstitution("Baloo", "Baloo 2");
        QFont::insertSubstitution("Baloo-bold", "Baloo 2");
        return added;
    }();
    return ok;
}

QFont appFont(const QString& family, qreal pointSize) {
    QFont font(family);
    font.setPointSizeF(pointSize);
    if (family == QLatin1String("Baloo-bold")) font.setWeight(QFont::Bold);
    return font;
}

}  // namespace tlk::frontend
