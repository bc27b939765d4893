/*
 * Implements the two-engine row matrix: init chooses the row's database or skips, startWith puts
 * that database into the options, and cleanup prints a failed case's log and stops the server.
 */
#include "tests/server/bothengines.h"

#include <QtTest>

bool BothEnginesSuite::startWith(LumoServerOptions options)
{
    // The row's database replaces whatever the case passed, so one case body serves both engines.
    options.database = database;
    if (!server.start(options)) {
        qWarning().noquote() << server.errorString();
        return false;
    }
    return true;
}

void BothEnginesSuite::initTestCase_data()
{
    QTest::addColumn<QString>("db");
    QTest::newRow("sqlite") << QString();
    QTest::newRow("postgresql") << QStringLiteral("pg");
}

void BothEnginesSuite::init()
{
    QFETCH_GLOBAL(QString, db);
    // The database is cleared first so a PostgreSQL row's connection does not carry over into the
    // next SQLite row.
    database.clear();
    if (db == QLatin1String("pg")) {
        database = LumoServerProcess::postgresFromEnv();
        if (database.isEmpty())
            QSKIP("LUMO_TEST_PG is not set");
    }
}

void BothEnginesSuite::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "server log:\n" << server.log();
    server.stop();
}
