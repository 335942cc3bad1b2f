// The demo server's answers for the clients grid, its filter and the deletion of a route's clients.
#include "demoserver.h"

namespace demo {

void DemoServer::setupClients(const GeneratorOptions &options)
{
    Q_UNUSED(options);
}

void DemoServer::installClients(standin::Server &server)
{
    Q_UNUSED(server);
}

} // namespace demo
