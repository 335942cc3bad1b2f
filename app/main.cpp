#include "app/appdelegate.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    vorn::AppWindow *window = nullptr;
    if (vorn::prepareApplication())
        window = vorn::launch();
    else
        vorn::tellAlreadyOpen();
    const int rc = app.exec();
    if (!vorn::finishApplication(window)) {
        // Work left running (the quit insisted on, or pages still being
        // built): the libraries' own clean-up would wait for it, or pull
        // what it uses from under it.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
