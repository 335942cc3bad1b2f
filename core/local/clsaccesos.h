#pragma once
#include "core/util/map.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

namespace vorn {

class clsapi_php;

// The logged-in user's record, kept in the session file "memoria.dll" (Base64
// of its JSON). A user is logged in exactly while the file exists and reads.
class clsaccesos : public QObject
{
    Q_OBJECT
public:
    explicit clsaccesos(QObject *parent = nullptr);

    QString file = QStringLiteral("memoria.dll");
    clsapi_php *api_vorn = nullptr;

    void initialize();

    QCoro::Task<Map> Acceder(QString correo, QString pass);
    bool getstate();
    QString getcod_vn();
    QString getcod_user();
    QString getcorreo();
    QString getnom_em();
    QString getpass();
    QString getrango();
    QCoro::Task<bool> setData(QString key, QVariant value);
    // The logout: the user's route rows, then the session file. False when the
    // file could not be removed (the user then stays logged in).
    QCoro::Task<bool> Close();
    QCoro::Task<Map> dwMenu();

    // The session map, or nothing when there is no file or it cannot be read.
    std::optional<Map> readSession();
    QString sessionPath() const;

Q_SIGNALS:
    // The logged-in user changed: raised after a login stored its session and
    // after a logout removed it. Pages that show anything of a user forget it
    // here, before the next user can see them.
    void sessionChanged();

private:
    QString field(const QString &key);
    bool writeSession(const Map &session, QString *error);
};

} // namespace vorn
