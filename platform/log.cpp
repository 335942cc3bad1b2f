/*
 * Defines the lcVorn category; each line goes out at info level, without quotes.
 */
#include "platform/log.h"

Q_LOGGING_CATEGORY(lcVorn, "vorn")

namespace vorn::log {
void line(const QString &text)
{
    qCInfo(lcVorn).noquote() << text;
}
} // namespace vorn::log
