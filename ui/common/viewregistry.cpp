/*
 * Registers the layout loader's custom views, then adds a factory for the class name
 * "vorn::WebView" that makes a WebView carrying the layout's name; the factory ignores its third
 * argument.
 */
#include "ui/common/viewregistry.h"

#include "core/util/resources.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/boton.h"

namespace vorn {

void registerAllViews()
{
    initResources();
    registerCustomViews();
    Layouts::registerCustomView(QStringLiteral("vorn::WebView"), [](QWidget *parent, const QString &name, QObject *) {
        auto *w = new WebView(parent);
        w->setObjectName(name);
        return static_cast<QWidget *>(w);
    });
}

} // namespace vorn
