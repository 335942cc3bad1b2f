#pragma once
#include "platform/sqlstore.h"

#include <QString>

namespace vorn {

// The server base address chosen by the user, kept in the store
// "server.properties"; the built-in address applies while none is stored.
class clsservidor
{
public:
    QString file_server = QStringLiteral("server.properties");
    SqlStore db;

    void initialize();
    QString geturl();
    // Stores the address; false (the reason in error) when the store did not
    // take it, and then the stored address is unchanged.
    bool seturl(const QString &address, QString *error = nullptr);
};

} // namespace vorn
