#include "pages/entry/servcondi.h"

#include "core/net/clsapi_php.h"
#include "core/util/map.h"
#include "platform/views.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"
#include "vorn_settings.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QInputMethod>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace vorn::servcondi {

QString shortAddressText()
{
    return QStringLiteral("Esta es una configuración importante.\n\nUse aquí los servidores proporcionados por el "
                          "soporte técnico de Tesmar Software.");
}

QString offlineText(qint64 state)
{
    return QStringLiteral("Servidor inválido o sin conexión ") + QString::number(state);
}

QString onlineText()
{
    return QStringLiteral("Servidor en línea");
}

QString currentServerText(const QString &address)
{
    return QStringLiteral("Servidor Actual:\n") + address;
}

QString supportText()
{
    return QStringLiteral("Contacte con nosotros por WhatsApp:\n") + QString::fromUtf8(settings::SupportPhone) +
           QStringLiteral("\n") + QStringLiteral("\n") + QStringLiteral("Nuestros horarios de atención:\n") +
           QStringLiteral("Lunes a viernes de 8am a 5pm, no laboramos días festivos.\n") +
           QStringLiteral("Horario Colombiano\n");
}

QString notStoredText(const QString &reason)
{
    return QStringLiteral("No se pudo guardar la dirección del servidor.\n\n") + reason;
}

namespace {

// The probe's failure state as a number (0 when it has none).
qint64 stateOf(const Map &result)
{
    try {
        return (values::toInteger(result.get(QStringLiteral("state"))));
    } catch (const std::exception &) {
        return 0;
    }
}

// The address field gets the focus, with the keyboard up.
void focusAddress(HintTextField *txurl)
{
    if (!txurl)
        return;
    txurl->setFocus(Qt::OtherFocusReason);
    if (auto *im = QGuiApplication::inputMethod())
        im->show();
}

// Runs the probe of the address (empty: the stored one) under the busy
// overlay; an empty optional when the client has gone away.
QCoro::Task<std::optional<Map>> probe(ServerPlace place, QString address)
{
    if (!place.api)
        co_return std::nullopt;
    // The probe's own hold on the overlay: another probe still waiting
    // keeps it up when this one ends.
    BusyGuard busy(place.progressbar, place.overlayParent);
    const Map result = co_await place.api->VeryServ(address);
    busy.release();
    if (!place.ticket.current())
        co_return std::nullopt;
    co_return result;
}

// Shows the probe's failure and puts the focus back in the field.
QCoro::Task<void> showOffline(ServerPlace place, qint64 state)
{
    if (place.vari)
        co_await place.vari->MsgboxError(offlineText(state));
    focusAddress(place.txurl);
}

} // namespace

QCoro::Task<void> testAndStore(ServerPlace place)
{
    try {
        const QString address = place.txurl ? place.txurl->text().trimmed() : QString();
        if (address.size() <= 3) {
            if (place.vari)
                co_await place.vari->MsgboxAlert(shortAddressText());
            co_return;
        }
        const std::optional<Map> result = co_await probe(place, address);
        if (!result)
            co_return;
        if (values::toBool(result->get(QStringLiteral("err")))) {
            co_await showOffline(place, stateOf(*result));
            co_return;
        }
        if (!place.api)
            co_return;
        QString reason;
        if (!place.api->setservidor(address, &reason)) {
            // Nothing was stored: no "online" text, the error and the field.
            if (place.vari)
                co_await place.vari->MsgboxError(notStoredText(reason));
            focusAddress(place.txurl);
            co_return;
        }
        if (place.vari)
            co_await place.vari->MsgboxInfo(onlineText());
    } catch (const std::exception &) {
        // The probe's overlay went with its frame.
    }
}

QCoro::Task<void> testStored(ServerPlace place)
{
    try {
        const std::optional<Map> result = co_await probe(place, QString());
        if (!result)
            co_return;
        if (values::toBool(result->get(QStringLiteral("err")))) {
            co_await showOffline(place, stateOf(*result));
            co_return;
        }
        if (place.vari)
            co_await place.vari->MsgboxInfo(onlineText());
    } catch (const std::exception &) {
        // The probe's overlay went with its frame.
    }
}

QCoro::Task<void> contactSupport(QPointer<clsvari> vari)
{
    if (!vari)
        co_return;
    co_await vari->MsgboxInfo(supportText());
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(settings::SupportChatUrl)));
}

void dressServerForm(QWidget *form)
{
    if (!form)
        return;
    if (auto *b = form->findChild<boton *>(QStringLiteral("btn1")))
        b->setupdate(char32_t(0xF0C7), QStringLiteral("Probar y guardar"));
    if (auto *b = form->findChild<boton *>(QStringLiteral("btn2")))
        b->setupdate(char32_t(0xF00D), QStringLiteral("Cerrar"));
}

void dressConditionsForm(QWidget *form)
{
    if (!form)
        return;
    if (auto *b = form->findChild<boton *>(QStringLiteral("btncwpp")))
        b->setupdate(char32_t(0xF232), QStringLiteral("Contactar soporte"));
    if (auto *b = form->findChild<boton *>(QStringLiteral("btn2")))
        b->setupdate(char32_t(0xF00D), QStringLiteral("Cerrar"));
}

} // namespace vorn::servcondi
