#pragma once

#include "base64.h"
#include "batchsaver.h"
#include "database.h"
#include "fakeharvestbrowser.h"
#include "gbktext.h"
#include "harvestcontroller.h"
#include "modelqueue.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

// One controller on a fresh h.db3 and a fake browser, made anew for every
// case: the harness of the controller's tests.
class ControllerTestBase : public QObject
{
protected:
    static inline const QString kSite = QStringLiteral("http://hqew.localhost:1");

    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<DbQuery> m_scratch;
    std::unique_ptr<ModelQueue> m_queue;
    std::unique_ptr<BatchSaver> m_saver;
    CompanyBatch m_companies;
    StockBatch m_stocks;
    FakeBrowser m_browser;
    std::unique_ptr<HarvestController> m_controller;
    QStringList m_errors;
    int m_run = 0;

    // A new store holding LM358, NE555 and TL431, and a controller on it;
    // `prefix` keeps the connection names apart from other suites'.
    void makeController(const QString &prefix)
    {
        m_controller.reset();
        m_saver.reset();
        m_queue.reset();
        m_scratch.reset();
        m_db.reset(new Database(prefix + QString::number(++m_run)));
        m_db->create(m_dir.filePath(QStringLiteral("h%1.db3").arg(m_run)));
        m_scratch.reset(new DbQuery(*m_db));
        m_queue.reset(new ModelQueue(*m_scratch));
        m_saver.reset(new BatchSaver(*m_db, *m_scratch, [] { return QByteArray("'"); }));
        m_browser = FakeBrowser();
        m_companies.clear();
        m_stocks.clear();
        m_errors.clear();
        m_controller.reset(new HarvestController(m_browser, *m_queue, *m_saver, m_companies, m_stocks, kSite));
        m_controller->setErrorReporter([this](const QString &e) { m_errors << e; });
        addModels({QStringLiteral("LM358"), QStringLiteral("NE555"), QStringLiteral("TL431")});
    }

    void addModels(const QStringList &models)
    {
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const QString &m : models)
            insert.execute({QString::fromLatin1(Base64::encode(Gbk::fromUnicode(m)))});
    }

    static QString address(const QString &model)
    {
        return HarvestController::modelPageAddress(kSite, Gbk::fromUnicode(model));
    }
};
