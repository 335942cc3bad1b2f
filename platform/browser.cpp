/*
 * Passes an address to the desktop's default handler, refusing an invalid one before asking,
 * logging each refusal and telling whether the desktop accepted it.
 */
#include "platform/browser.h"

#include "platform/log.h"

#include <QDesktopServices>

namespace vorn::browser {

bool open(const QUrl &url)
{
    if (!url.isValid()) {
        log::line(QStringLiteral("Not an address to open: ") + url.errorString());
        return false;
    }
    const bool ok = QDesktopServices::openUrl(url);
    if (!ok)
        log::line(QStringLiteral("The browser did not take the address of ") + url.host());
    return ok;
}

} // namespace vorn::browser
