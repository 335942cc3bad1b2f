#pragma once
#include <QLoggingCategory>
#include <QString>

// The application's one console log category. Diagnostics go here only;
// never a password, a route's access record or a session.
Q_DECLARE_LOGGING_CATEGORY(lcVorn)

namespace vorn::log {
// Writes one line to the console log.
void line(const QString &text);
} // namespace vorn::log
