// vorn-standin: the demonstration server. It plays the maker's server, the
// web platform and the notification relay on 127.0.0.1 from the files of a
// data folder, until SIGINT or SIGTERM.
//
//   vorn-standin [--port N] [--data DIR] [--seed S] [--routes N]
//                [--credits N] [--movements N] [--backup-kb N] [--quiet]
//
// --port 0 (the default) takes a free port. --seed and --routes add that many
// generated routes to the data of the folder; the same seed gives the same
// data on every run. Once it serves, the program
// prints "listening on http://127.0.0.1:<port>" on stdout.

#include "demoserver.h"
#include "standin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#ifndef VORN_STANDIN_DEFAULT_DATA
#error "VORN_STANDIN_DEFAULT_DATA must name the demo data folder"
#endif

namespace {

void usage(std::FILE *to)
{
    std::fprintf(to,
                 "usage: vorn-standin [--port N] [--data DIR] [--seed S] [--routes N]\n"
                 "                    [--credits N] [--movements N] [--backup-kb N] [--quiet]\n"
                 "  --port N    port on 127.0.0.1 (0 = a free port; default 0)\n"
                 "  --data DIR  demo data folder (default %s)\n"
                 "  --seed S    seed of the generated data (default 1)\n"
                 "  --routes N  generated routes added to the data folder's (default 0)\n"
                 "  --credits N      generated credits spread over the routes (default 0)\n"
                 "  --movements N    generated movements over the routes and days (default 0)\n"
                 "  --backup-kb N    size of each generated backup in kilobytes (default 0)\n"
                 "  --quiet     no log line per request on stderr\n",
                 VORN_STANDIN_DEFAULT_DATA);
}

bool parsePort(const char *text, int *port)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535)
        return false;
    *port = static_cast<int>(value);
    return true;
}

bool parseCount(const char *text, long long max, long long *out)
{
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > max)
        return false;
    *out = value;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int port = 0;
    std::string dataDir = VORN_STANDIN_DEFAULT_DATA;
    bool quiet = false;
    demo::GeneratorOptions generate;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--port" || arg == "--data" || arg == "--seed" || arg == "--routes" ||
             arg == "--credits" || arg == "--movements" || arg == "--backup-kb") && i + 1 >= argc) {
            std::fprintf(stderr, "vorn-standin: %s needs a value\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        if (arg == "--port") {
            if (!parsePort(argv[++i], &port)) {
                std::fprintf(stderr, "vorn-standin: not a port number: %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--data") {
            dataDir = argv[++i];
        } else if (arg == "--seed") {
            long long seed = 0;
            if (!parseCount(argv[++i], 0x7fffffffffffffffLL, &seed)) {
                std::fprintf(stderr, "vorn-standin: not a seed: %s\n", argv[i]);
                return 2;
            }
            generate.seed = static_cast<std::uint64_t>(seed);
        } else if (arg == "--routes") {
            long long routes = 0;
            if (!parseCount(argv[++i], 100000, &routes)) {
                std::fprintf(stderr, "vorn-standin: not a number of routes (0-100000): %s\n", argv[i]);
                return 2;
            }
            generate.routes = static_cast<int>(routes);
        } else if (arg == "--credits" || arg == "--movements" || arg == "--backup-kb") {
            long long count = 0;
            const long long most = arg == "--backup-kb" ? 1000000 : 10000000;
            if (!parseCount(argv[++i], most, &count)) {
                std::fprintf(stderr, "vorn-standin: not a count (0-%lld) for %s: %s\n", most, arg.c_str(), argv[i]);
                return 2;
            }
            int &target = arg == "--credits" ? generate.credits : arg == "--movements" ? generate.movements : generate.backupKb;
            target = static_cast<int>(count);
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "vorn-standin: unknown argument: %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // The signals are taken by sigwait below; every thread started from here
    // on inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<demo::DemoServer> demoServer;
    try {
        demoServer = std::make_unique<demo::DemoServer>(QString::fromStdString(dataDir), generate);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vorn-standin: %s\n", e.what());
        return 1;
    }
    demoServer->setQuiet(quiet);

    std::unique_ptr<standin::Server> server;
    try {
        server = std::make_unique<standin::Server>(port);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vorn-standin: %s\n", e.what());
        return 1;
    }
    demoServer->install(*server);

    std::printf("listening on http://127.0.0.1:%d\n", server->port());
    std::fflush(stdout);

    // The server keeps every request it has seen; a long demo session must
    // not grow without end, so the record is emptied now and then.
    for (;;) {
        timespec wait{60, 0};
        const int sig = sigtimedwait(&stopSignals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        server->clearRequests();
    }

    if (!quiet)
        std::fprintf(stderr, "vorn-standin: stopping\n");
    server.reset();
    return 0;
}
