#pragma once

#include "database.h"
#include "pgtestserver.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

// The store tests run one table of cases against both engines: the SQLite
// file of one PC and a PostgreSQL team store on a server the test starts
// itself.
namespace TestStores {

using Engine = StoreLocation::Engine;

inline const char *engineName(Engine engine)
{
    return engine == Engine::PostgreSQL ? "PostgreSQL" : "SQLite";
}

// The test server, started on first use and stopped when the test ends.
inline PgTestServer &server()
{
    static std::unique_ptr<PgTestServer> instance;
    if (!instance) {
        instance = std::make_unique<PgTestServer>();
        QString error;
        if (!instance->start(&error))
            qFatal("cannot start the PostgreSQL test server: %s", qPrintable(error));
        qAddPostRoutine([] { instance.reset(); });
    }
    return *instance;
}

// Where a new, empty store of `engine` can be made: a file name in `dir`, or
// a new database on the test server.
inline StoreLocation freshLocation(Engine engine, const QTemporaryDir &dir)
{
    if (engine == Engine::PostgreSQL)
        return server().location(server().createDatabase());
    static int files = 0;
    return StoreLocation::file(dir.filePath(QStringLiteral("h%1.db3").arg(++files)));
}

// The store the running pass of a test binary is for (see
// ZORVEX_TEST_MAIN_EACH_STORE).
inline Engine &currentEngine()
{
    static Engine engine = Engine::SQLite;
    return engine;
}

// The rows of a table in the order they were stored.
inline QString naturalOrder(const Database &db)
{
    return db.rowKey();
}

// Runs one pass. A store's exception that escapes a test function fails
// the pass here, instead of ending the process in std::terminate (where
// QtTest's signal handler would report the abort over and over until the
// run's time limit).
inline int runPass(QObject *test, int argc, char **argv)
{
    try {
        return QTest::qExec(test, argc, argv);
    } catch (const std::exception &e) {
        std::printf("FAIL!  : exception left the test: %s\n", e.what());
    } catch (...) {
        std::printf("FAIL!  : exception left the test\n");
    }
    std::fflush(stdout);
    return 1;
}

} // namespace TestStores

// Runs the test class once for each store: TestClass(Engine) must exist.
#define ZORVEX_TEST_MAIN_BOTH_STORES(TestClass)                                                                   \
    int main(int argc, char **argv)                                                                               \
    {                                                                                                             \
        QCoreApplication app(argc, argv);                                                                         \
        int status = 0;                                                                                           \
        for (TestStores::Engine engine : {TestStores::Engine::SQLite, TestStores::Engine::PostgreSQL}) {          \
            std::printf("=== store: %s ===\n", TestStores::engineName(engine));                                   \
            std::fflush(stdout);                                                                                  \
            TestClass test(engine);                                                                               \
            status |= TestStores::runPass(&test, argc, argv);                                                     \
        }                                                                                                         \
        return status;                                                                                            \
    }

// Runs the test class once for each store, with currentEngine() telling
// which; for tests whose fixtures make their own stores. `AppClass` is the
// application the tests need (QApplication for widgets).
#define ZORVEX_TEST_MAIN_EACH_STORE_IN(TestClass, AppClass, ...)                                                  \
    int main(int argc, char **argv)                                                                               \
    {                                                                                                             \
        AppClass app(argc, argv);                                                                                 \
        __VA_ARGS__;                                                                                              \
        int status = 0;                                                                                           \
        for (TestStores::Engine engine : {TestStores::Engine::SQLite, TestStores::Engine::PostgreSQL}) {          \
            std::printf("=== store: %s ===\n", TestStores::engineName(engine));                                  \
            std::fflush(stdout);                                                                                  \
            TestStores::currentEngine() = engine;                                                                 \
            TestClass test;                                                                                       \
            status |= TestStores::runPass(&test, argc, argv);                                                     \
        }                                                                                                         \
        return status;                                                                                            \
    }

#define ZORVEX_TEST_MAIN_EACH_STORE(TestClass) ZORVEX_TEST_MAIN_EACH_STORE_IN(TestClass, QCoreApplication, )

// The same for widget tests, with the settings QTEST_MAIN makes.
#define ZORVEX_WIDGET_TEST_MAIN_EACH_STORE(TestClass)                                                             \
    ZORVEX_TEST_MAIN_EACH_STORE_IN(TestClass, QApplication, app.setAttribute(Qt::AA_Use96Dpi, true))
