#include "app_fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QMutex>

namespace tlk::frontend {

bool registerAppFonts() {
    static QMutex mutex;
    static bool done = false;
    static bool ok = true;
    QMutexLocker lock(&mutex);
    if (done) return ok;
    done = true;
    const QDir fonts(":/font");
    for (const QString& name : fonts.entryList({"*.ttf"}, QDir::Files, QDir::Name))
        if (QFontDatabase::addApplicationFont(fonts.filePath(name)) < 0) ok = false;
    QFont::insertSubstitution("OpenSans", "Open Sans");
    QFont::insertSubstitution("Baloo", "Baloo 2");
    QFont::insertSubstitution("Baloo-bold", "Baloo 2");
    return ok;
}

QFont appFont(const QString& family, qreal pointSize) {
    QFont font(family);
    font.setPointSizeF(pointSize);
    if (family == QLatin1String("Baloo-bold")) font.setWeight(QFont::Bold);
    return font;
}

}  // namespace tlk::frontend
