// Runs one AppUpdater round (check, download, staging) against a server
// given on the command line, to be killed at any moment by tst_appupdater.
#include "update/appupdater.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    AppUpdater updater;
    updater.setPaths({args.at(2), args.at(3)});
    updater.setInstalledVersion(QStringLiteral("2.1.1"));
    updater.setServerUrl(args.at(1));
    QObject::connect(&updater, &AppUpdater::updateStaged, &app, &QCoreApplication::quit);
    QObject::connect(&updater, &AppUpdater::updateFailed, &app, [] { QCoreApplication::exit(1); });
    updater.onCheckTick();
    return app.exec();
}
