// The demo server's answers for the daily movements.
#include "demoserver.h"

namespace demo {

void DemoServer::setupMovements(const GeneratorOptions &options)
{
    Q_UNUSED(options);
}

void DemoServer::installMovements(standin::Server &server)
{
    Q_UNUSED(server);
}

} // namespace demo
