#include "../common/scratchworkdir.h"
#include "base64.h"
#include "database.h"
#include "databaseinit.h"
#include "gbktext.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

// `zorvex --init-db`: the sample database with its model queue.
class TestDatabaseInit : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScratchWorkDir> m_workDir;

    struct QueueRow
    {
        QString model;
        int runed;
    };

    // The queue in stored order, each model decoded back to text.
    static QList<QueueRow> readQueue(const QString &path)
    {
        Database db(QStringLiteral("check"));
        db.open(path);
        DbQuery q(db);
        q.setStatement(QStringLiteral("select Pmodel, Runed from hqmodel order by rowid"));
        q.open();
        QList<QueueRow> rows;
        for (bool row = q.hasRow(); row; row = q.next())
            rows.append({Gbk::toUnicode(Base64::decode(q.fieldText(0).toLatin1())), q.value(1).toInt()});
        return rows;
    }

    static int countRows(const QString &path, const QString &table)
    {
        Database db(QStringLiteral("count"));
        db.open(path);
        DbQuery q(db);
        q.setStatement(QStringLiteral("select count(*) from ") + table);
        q.open();
        return q.value(0).toInt();
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    int run(const QString &modelsFile, QString *out = nullptr, QString *err = nullptr)
    {
        QString o, e;
        QTextStream os(&o), es(&e);
        const int status = DatabaseInit::run(modelsFile, os, es);
        os.flush();
        es.flush();
        if (out)
            *out = o;
        if (err)
            *err = e;
        return status;
    }

private slots:
    void init()
    {
        m_workDir = std::make_unique<ScratchWorkDir>();
    }

    void cleanup() { m_workDir.reset(); }

    void parseModelList_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("models");

        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("blank lines only") << QByteArray("\n  \n\t\r\n") << QStringList();
        QTest::newRow("trimmed, order kept") << QByteArray("  NE555 \n\nLM358\t\n") << QStringList{"NE555", "LM358"};
        QTest::newRow("CRLF and no final newline") << QByteArray("A1\r\nB2\r\nC3") << QStringList{"A1", "B2", "C3"};
        QTest::newRow("inner blank kept") << QByteArray("LM 358\n") << QStringList{"LM 358"};
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFTL431\nTL494") << QStringList{"TL431", "TL494"};
        QTest::newRow("Chinese") << QByteArray("电源芯片\n") << QStringList{QStringLiteral("电源芯片")};
    }

    void parseModelList()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, models);
        QCOMPARE(DatabaseInit::parseModelList(text), models);
    }

    void bundledListIsUsable()
    {
        const QStringList models = DatabaseInit::bundledModels();
        QVERIFY(models.size() >= 200);
        const QSet<QString> distinct(models.begin(), models.end());
        QCOMPARE(distinct.size(), models.size());
        static const QRegularExpression partNumber(QStringLiteral("^[A-Z0-9][A-Z0-9.\\-]*$"));
        for (const QString &m : models)
            QVERIFY2(partNumber.match(m).hasMatch(), qPrintable(m));
    }

    void createsWithBundledList()
    {
        QString out;
        QCOMPARE(run(QString(), &out), 0);
        const QStringList bundled = DatabaseInit::bundledModels();
        QVERIFY(out.contains(QString::number(bundled.size())));

        const QList<QueueRow> rows = readQueue(QStringLiteral("h.db3"));
        QCOMPARE(rows.size(), bundled.size());
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.at(i).model, bundled.at(i));
            QCOMPARE(rows.at(i).runed, 0);
        }
        QCOMPARE(countRows(QStringLiteral("h.db3"), QStringLiteral("Hq_Company")), 0);
        QCOMPARE(countRows(QStringLiteral("h.db3"), QStringLiteral("Hq_Product")), 0);
    }

    void createsFromModelsFile()
    {
        const QString model = QStringLiteral("电源管理芯片");
        writeFile(QStringLiteral("models.txt"),
                  "  STM32F103C8T6 \r\n\r\n\t\nLM358\n" + model.toUtf8() + "\n   \nAMS1117-3.3");
        QString out;
        QCOMPARE(run(QStringLiteral("models.txt"), &out), 0);
        QVERIFY(out.contains(QLatin1String(" 4 ")));

        const QList<QueueRow> rows = readQueue(QStringLiteral("h.db3"));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0).model, QStringLiteral("STM32F103C8T6"));
        QCOMPARE(rows.at(1).model, QStringLiteral("LM358"));
        QCOMPARE(rows.at(2).model, model);
        QCOMPARE(rows.at(3).model, QStringLiteral("AMS1117-3.3"));

        // The queue holds the Base64 of the GBK bytes, not of UTF-8.
        Database db(QStringLiteral("raw"));
        db.open(QStringLiteral("h.db3"));
        DbQuery q(db);
        q.setStatement(QStringLiteral("select Runed from hqmodel where Pmodel = ?"));
        q.open({textValue(QString::fromLatin1(Base64::encode(Gbk::fromUnicode(model))))});
        QVERIFY(q.hasRow());
        QCOMPARE(q.value(0).toInt(), 0);
    }

    void refusesExistingFile()
    {
        const QByteArray content = "not to be touched";
        writeFile(QStringLiteral("h.db3"), content);
        QString err;
        QCOMPARE(run(QString(), nullptr, &err), 2);
        QVERIFY(err.contains(QStringLiteral("已经存在")));
        QFile f(QStringLiteral("h.db3"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }

    void unusableModelsFileCreatesNothing_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing file") << false << QByteArray();
        QTest::newRow("no model in it") << true << QByteArray(" \n\n\t\n");
    }

    void unusableModelsFileCreatesNothing()
    {
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, content);
        if (fileExists)
            writeFile(QStringLiteral("models.txt"), content);
        QString err;
        QCOMPARE(run(QStringLiteral("models.txt"), nullptr, &err), 2);
        QVERIFY(err.contains(QLatin1String("models.txt")));
        QVERIFY(!QFile::exists(QStringLiteral("h.db3")));
    }

    // A file that cannot be used is refused whole with its bad line's number
    // and at most 80 characters of it, shown safely; nothing is created.
    void badModelsFileIsRefusedClearly_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("excerpt");

        // A model of 190 GBK bytes is one too many for the queue's column.
        QTest::newRow("model too long") << "LM358\n" + QByteArray(190, 'X') + "\nNE555\n"
                                        << QStringLiteral("第 2 行的型号太长") << QString(80, QLatin1Char('X')) + "…";
        QTest::newRow("Chinese model too long")
            << "LM358\n\n" + QStringLiteral("芯").repeated(95).toUtf8() << QStringLiteral("第 3 行的型号太长")
            << QStringLiteral("芯").repeated(80) + "…";
        QByteArray utf16 = "\xFF\xFE";
        for (char c : QByteArray("LM358\nNE555\n"))
            utf16 += QByteArray(1, c) + '\0';
        QTest::newRow("UTF-16") << utf16 << QStringLiteral("不是 UTF-8 文本") << QString();
        QTest::newRow("UTF-16 without a byte order mark") << utf16.mid(2) << QStringLiteral("不是 UTF-8 文本")
                                                          << QString();
        QTest::newRow("NUL bytes") << QByteArray("LM358\0\nNE555\n", 13) << QStringLiteral("NUL") << QString();
        QTest::newRow("binary line") << QByteArray("LM358\n\x1b[31m\xff\xfe\x07x\n")
                                     << QStringLiteral("第 2 行不是 UTF-8 文本") << QStringLiteral("?[31m???x");
    }
    void badModelsFileIsRefusedClearly()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(QString, excerpt);
        writeFile(QStringLiteral("models.txt"), content);
        QString err;
        QCOMPARE(run(QStringLiteral("models.txt"), nullptr, &err), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY2(err.contains(excerpt), qPrintable(err));
        QVERIFY2(!err.contains(QChar(0x1b)) && !err.contains(QChar(7)), qPrintable(err));
        QVERIFY2(err.size() < 200, qPrintable(err));
        QVERIFY(!QFile::exists(QStringLiteral("h.db3")));
    }

    // The longest model the queue's column holds is stored.
    void longestModelIsStored()
    {
        writeFile(QStringLiteral("models.txt"), QByteArray(189, 'X') + "\n");
        QCOMPARE(run(QStringLiteral("models.txt")), 0);
        QCOMPARE(readQueue(QStringLiteral("h.db3")).value(0).model, QString(189, QLatin1Char('X')));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseInit)
#include "tst_databaseinit.moc"
