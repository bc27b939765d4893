// Runs the hand-over's snapshot and the start-time install on a tree given
// on the command line, to be killed at any moment by tst_rollback.
#include "update/rollback.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const update::UpdatePaths paths {args.at(1), args.at(2)};
    update::PendingUpdate pending;
    QString error;
    if (!update::readPending(paths, &pending, &error) || !update::takeSnapshot(paths, pending))
        return 1;
    return update::installPending(paths).kind == update::InstallResult::Installed ? 0 : 1;
}
