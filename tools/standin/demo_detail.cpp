// The demo server's answers for the client detail, its payment card, the map page and the winning tickets.
#include "demoserver.h"

namespace demo {

void DemoServer::setupDetail(const GeneratorOptions &options)
{
    Q_UNUSED(options);
}

void DemoServer::installDetail(standin::Server &server)
{
    Q_UNUSED(server);
}

} // namespace demo
