#include "app/appdelegate.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    vorn::prepareApplication();
    vorn::AppWindow *window = vorn::launch();
    const int rc = app.exec();
    vorn::finishApplication(window);
    return rc;
}
