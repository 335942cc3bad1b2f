// The demo server's answers for the backups: their list, download and upload.
#include "demoserver.h"

namespace demo {

void DemoServer::setupBackups(const GeneratorOptions &options)
{
    Q_UNUSED(options);
}

void DemoServer::installBackups(standin::Server &server)
{
    Q_UNUSED(server);
}

} // namespace demo
