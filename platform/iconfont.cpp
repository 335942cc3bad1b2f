/*
 * Loads the icon font lazily from the first of two fixed system paths that works and caches its
 * family name in g_family; family() and font() trigger that load, while glyph() needs no font at
 * all.
 */
#include "platform/iconfont.h"

#include "platform/log.h"

#include <QFontDatabase>

namespace vorn::iconfont {

static QString g_family;

bool load()
{
    // A non-empty family means an earlier call succeeded, so the font is never added twice.
    if (!g_family.isEmpty())
        return true;
    static const char *paths[] = {"/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf",
                                  "/usr/share/fonts-font-awesome/fonts/fontawesome-webfont.ttf"};
    for (const char *p : paths) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(p));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) {
                g_family = families.first();
                return true;
            }
        }
    }
    // Reached when neither path gives a font with a family; the next call tries both again.
    log::line(QStringLiteral("The icon font could not be loaded"));
    return false;
}

QString family()
{
    load();
    return g_family;
}

QFont font(int pointSize)
{
    QFont f(family());
    f.setPointSize(pointSize);
    return f;
}

QString glyph(char32_t codePoint)
{
    // A code point above 0xFFFF comes out as a two-unit surrogate pair.
    return QString::fromUcs4(&codePoint, 1);
}

} // namespace vorn::iconfont
