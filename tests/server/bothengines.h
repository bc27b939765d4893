#pragma once
// A server suite whose every case runs twice: on SQLite and on PostgreSQL
// (skipped when LUMO_TEST_PG is unset). A case starts the server on the
// engine of its row with startWith(); the server's log is printed when a
// case fails, and the server stops after each case.
#include "tests/server/lumoserverprocess.h"

#include <QObject>

class BothEnginesSuite : public QObject {
    Q_OBJECT

protected:
    LumoServerProcess server;
    QString database; // the row's PostgreSQL connection; empty on SQLite

    bool startWith(LumoServerOptions options);

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
};
