// The demo server's answers for the employees and the collector tracking.
#include "demoserver.h"

namespace demo {

void DemoServer::setupStaff(const GeneratorOptions &options)
{
    Q_UNUSED(options);
}

void DemoServer::installStaff(standin::Server &server)
{
    Q_UNUSED(server);
}

} // namespace demo
