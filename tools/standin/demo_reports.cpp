// The demo server's answers for the report calls: summary, columns and the cash box.
#include "demoserver.h"

namespace demo {

void DemoServer::setupReports(const GeneratorOptions &options)
{
    Q_UNUSED(options);
}

void DemoServer::installReports(standin::Server &server)
{
    Q_UNUSED(server);
}

} // namespace demo
