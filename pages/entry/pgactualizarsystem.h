#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

namespace vorn {

class WebView;
class boton;

// The "Actualizar Sistema" page: the release notes of the newest version,
// fetched from the server at every appearance and shown as an HTML page, and
// a download button that only points the user to the application store.
class pgactualizarsystem : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    clsapi_php *api_vorn = nullptr;
    bool initialized = false;

    const QString title_page = QStringLiteral("Actualizar Sistema");

    // Views of "Form_ActualizarSystem".
    QWidget *pnlconten = nullptr;
    WebView *info = nullptr;
    boton *btn1 = nullptr;
    boton *btn2 = nullptr;

    // Shown when the server's answer holds no readable notes.
    static QString notasIlegibles();

    // The views of "Form_ActualizarSystem" the page binds.
    static const QList<Layouts::View<pgactualizarsystem>> &formViews();

    void initialize();
    void Page_Created(QWidget *root) override;
    void Page_Appear() override;

    // Fetches the release notes and shows them in `info`.
    QCoro::Task<void> NotasV();
    // The notes HTML of an answer of clsapi_php::VERSION_NOTAS: the text under
    // "NOTAS" of the object whose JSON is Base64-encoded in "version_data";
    // nothing when the answer holds no such text.
    static std::optional<QString> leerNotas(const Map &answer);

    // The notes last loaded into `info` (empty until a load).
    QString notasMostradas() const { return m_notas; }

public Q_SLOTS:
    void btn1_Click();
    void btn2_Click();

private:
    QCoro::Task<void> ajustarVistas();
    QCoro::Task<void> avisoDescarga();

    QString m_notas;
    // The newest notes request; an older answer changes nothing.
    TicketCounter m_notesLoads;
};

} // namespace vorn
