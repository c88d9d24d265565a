#include "csvwriter.h"
#include "gbktext.h"
#include "listexport.h"
#include "listfixture.h"
#include "pagedlistmodel.h"
#include "seentimes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

// A tmpfs of 64 KB mounted on a folder for one test, unmounted after it.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString &folder)
        : m_folder(folder)
    {
        m_mounted = geteuid() == 0 && run({"-t", "tmpfs", "-o", "size=64k", "tmpfs", folder});
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_folder});
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() { return run({"-o", "remount,ro", m_folder}); }

private:
    static bool run(const QStringList &arguments)
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"), arguments);
        return mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    }

    QString m_folder;
    bool m_mounted = false;
};

// The CSV exports: the files' exact bytes, quoting, and files kept whole
// when an export fails.
class TestListExport : public QObject
{
    Q_OBJECT

private:
    static QByteArray gbk(const QString &text) { return Gbk::fromUnicode(text); }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The rows as Python's csv module reads the file, strictly as GB18030.
    static QList<QStringList> readWithCsvModule(const QString &path)
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty()) {
            qWarning("python3 is missing; tools/install-deps.sh installs it");
            return {};
        }
        QProcess p;
        p.start(python, {QStringLiteral("-c"),
                         QStringLiteral("import csv, json, sys\n"
                                        "with open(sys.argv[1], encoding='gb18030', newline='') as f:\n"
                                        "    json.dump(list(csv.reader(f)), sys.stdout)\n"),
                         path});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            qWarning("%s", p.readAllStandardError().constData());
            return {};
        }
        QList<QStringList> rows;
        for (const QJsonValue &row : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
            QStringList fields;
            for (const QJsonValue &v : row.toArray())
                fields << v.toString();
            rows << fields;
        }
        return rows;
    }

    const QByteArray stockHeader = gbk("型号,厂商,封装,数量,批号,包装,成本价,销售价,仓库位置,Mark,备注,描述,编码\r\n");
    const QByteArray supplierHeader = gbk("公司名,电话,手机,地址,年限\r\n");

private slots:
    void stockLines_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("batch");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QByteArray>("line");
        // Ordinary rows: the bytes code page 936 gives them, as ever.
        QTest::newRow("LM358") << "LM358" << "" << "08+" << "DIP8" << QVariant(100) << "现货"
                               << gbk("LM358,,DIP8,100,08+,,0,0,,,现货,,");
        QTest::newRow("missing quantity") << "NE555" << "TI" << "22+" << "SOP8" << QVariant() << ""
                                          << gbk("NE555,TI,SOP8,,22+,,0,0,,,,,");
        QTest::newRow("negative quantity") << "A" << "B" << "C" << "D" << QVariant(-5) << "E"
                                           << gbk("A,B,D,-5,C,,0,0,,,E,,");
        QTest::newRow("apostrophe as it is") << "O'B" << "" << "" << "" << QVariant(0) << ""
                                             << gbk("O'B,,,0,,,0,0,,,,,");
        QTest::newRow("comma quoted") << "LM358,A" << "" << "" << "" << QVariant(1) << ""
                                      << gbk("\"LM358,A\",,,1,,,0,0,,,,,");
        QTest::newRow("quote doubled") << "x\"y" << "" << "" << "" << QVariant(1) << ""
                                       << gbk("\"x\"\"y\",,,1,,,0,0,,,,,");
        QTest::newRow("line break quoted") << "M" << "" << "" << "" << QVariant(1) << "a\r\nb"
                                           << gbk("M,,,1,,,0,0,,,\"a\r\nb\",,");
        QTest::newRow("Chinese punctuation and signs") << "运放，“双”" << "德州仪器" << "22+" << "SOP-8"
                                                       << QVariant(3000) << "原装·现货～①"
                                                       << gbk("运放，“双”,德州仪器,SOP-8,3000,22+,,0,0,,,原装·现货～①,,");
        // Hostile rows.
        QTest::newRow("formula behind an apostrophe, quantity as a number")
            << "=1+2" << "" << "" << "" << QVariant(-5) << "" << QByteArray("'=1+2,,,-5,,,0,0,,,,,");
        QTest::newRow("formula start in a quoted value")
            << "M" << "" << "" << "" << QVariant(1) << "\r=1" << QByteArray("M,,,1,,,0,0,,,\"'\r=1\",,");
        QTest::newRow("NUL left out") << QString("LM" + QString(QChar(0)) + "358") << "" << "" << "" << QVariant(1) << ""
                                      << QByteArray("LM358,,,1,,,0,0,,,,,");
        QTest::newRow("emoji in GB18030") << QStringLiteral(u"LM358\U0001F600") << "" << "" << "" << QVariant(1) << ""
                                          << QByteArray("LM358\x94\x39\xFC\x36,,,1,,,0,0,,,,,");
    }

    void stockLines()
    {
        QFETCH(QString, model);
        QFETCH(QString, maker);
        QFETCH(QString, batch);
        QFETCH(QString, package);
        QFETCH(QVariant, quantity);
        QFETCH(QString, remark);
        QFETCH(QByteArray, line);
        if (model.contains(QChar(0)) && TestStores::currentEngine() == TestStores::Engine::PostgreSQL)
            QSKIP("a team store holds no NUL");
        ListFixture f;
        f.addStock({{model, maker, batch, package, quantity, remark, "u"}});
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        const QString path = f.path("qzic.csv");
        QCOMPARE(ListExport::stock().write(list, path), ListExport::Result::Written);
        // One row: exactly two lines, each ended by CR LF, no byte order mark.
        QCOMPARE(readAll(path), stockHeader + line + "\r\n");
    }

    void supplierLines()
    {
        ListFixture f;
        f.addSuppliers({{"u1", "深圳电子", "0755-1", "138****0000", "深圳福田", "3年"}});
        PagedListModel list(f.db(), ListDefinition::suppliers());
        list.open(ListStatements::everyRow());
        const QString path = f.path("qzCmp.csv");
        QCOMPARE(ListExport::suppliers().write(list, path), ListExport::Result::Written);
        QCOMPARE(readAll(path), supplierHeader + gbk("深圳电子,0755-1,138****0000,深圳福田,3年\r\n"));
    }

    // Values holding the separator, quotes or line breaks keep their column
    // when a real CSV reader reads the file back.
    void quotedValuesReadBack()
    {
        ListFixture f;
        f.addSuppliers({{"u1", "华强,电子", "0755", "", "深圳,福田区", "3"},
                        {"u2", "\"大\"公司", "1\n2", "13\r\n8", "", ""},
                        {"u3", "plain", "", "", "a,\"b\"\nc", "1"}});
        PagedListModel list(f.db(), ListDefinition::suppliers());
        list.open(ListStatements::everyRow());
        const QString path = f.path("qzCmp.csv");
        ListExport::suppliers().write(list, path);
        const QList<QStringList> rows = readWithCsvModule(path);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0), (QStringList{"公司名", "电话", "手机", "地址", "年限"}));
        QCOMPARE(rows.at(1), (QStringList{"华强,电子", "0755", "", "深圳,福田区", "3"}));
        QCOMPARE(rows.at(2), (QStringList{"\"大\"公司", "1\n2", "13\r\n8", "", ""}));
        QCOMPARE(rows.at(3), (QStringList{"plain", "", "", "a,\"b\"\nc", "1"}));
    }

    // Values a hostile page can leave in the store, in the supplier file.
    // Read back by Python's csv module with the gb18030 codec, each comes back
    // as the spreadsheet should take it: a formula start behind an
    // apostrophe, every character kept, a NUL left out.
    void hostileValuesReadBack_data()
    {
        QTest::addColumn<QStringList>("values"); // name, phone, mobile, address, years
        QTest::addColumn<QStringList>("fields"); // as read back

        const QString nul(QChar(0));
        auto same = [](const QString &v) { return QStringList{v, "", "", "", ""}; };
        auto row = [&](const char *name, const QString &value, const QString &field) {
            QTest::newRow(name) << same(value) << same(field);
        };
        row("HYPERLINK", "=HYPERLINK(\"http://e.x/?a=1,2\",\"点击\")", "'=HYPERLINK(\"http://e.x/?a=1,2\",\"点击\")");
        row("DDE command", "=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0");
        row("plus", "+1+2", "'+1+2");
        row("minus", "-5", "'-5");
        row("at", "@SUM(A1:A9)", "'@SUM(A1:A9)");
        row("tab", "\t=1", "'\t=1");
        row("carriage return", "\r=1", "'\r=1");
        row("line feed is no formula start", "\n=1", "\n=1");
        row("blank before the sign", " =1", " =1");
        row("signs inside", "A=B-C+D@E", "A=B-C+D@E");
        row("apostrophe first", "'=1", "'=1");
        row("NUL inside", "LM" + nul + "358", "LM358");
        row("NUL before a formula", nul + "=1", "'=1");
        row("only NUL", nul, "");
        row("emoji", QStringLiteral(u"深圳😀电子"), QStringLiteral(u"深圳😀电子"));
        row("CJK extension B", QStringLiteral(u"\U00020000\U0002A6D6"), QStringLiteral(u"\U00020000\U0002A6D6"));
        row("Hangul", QStringLiteral(u"한국전자"), QStringLiteral(u"한국전자"));
        row("Arabic", QStringLiteral(u"شركة"), QStringLiteral(u"شركة"));
        row("euro sign", QStringLiteral(u"€5"), QStringLiteral(u"€5"));
        QTest::newRow("every column")
            << QStringList{"=A1", "+86 755 8888", "-138", "@x", "-3"}
            << QStringList{"'=A1", "'+86 755 8888", "'-138", "'@x", "'-3"};
        QTest::newRow("ordinary row") << QStringList{"深圳电子", "0755-1", "138****0000", "深圳,福田", "3年"}
                                      << QStringList{"深圳电子", "0755-1", "138****0000", "深圳,福田", "3年"};
    }

    void hostileValuesReadBack()
    {
        QFETCH(QStringList, values);
        QFETCH(QStringList, fields);
        if (values.join(QString()).contains(QChar(0)) && TestStores::currentEngine() == TestStores::Engine::PostgreSQL)
            QSKIP("a team store holds no NUL");
        ListFixture f;
        f.addSuppliers({{"u1", values.at(0), values.at(1), values.at(2), values.at(3), values.at(4)},
                        {"u2", "plain", "1", "2", "3", "4"}});
        PagedListModel list(f.db(), ListDefinition::suppliers());
        list.open(ListStatements::everyRow());
        const QString path = f.path("qzCmp.csv");
        QCOMPARE(ListExport::suppliers().write(list, path), ListExport::Result::Written);
        const QByteArray bytes = readAll(path);
        QVERIFY(!bytes.contains('\0'));
        QCOMPARE(bytes.count('?'), values.join(QString()).count(u'?'));
        const QList<QStringList> rows = readWithCsvModule(path);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(1), fields);
        // The row after it keeps its columns.
        QCOMPARE(rows.at(2), (QStringList{"plain", "1", "2", "3", "4"}));
    }

    // All rows of the list, in its current order, however many the grid has
    // shown; rows outside its filter are not written.
    void writesTheListInItsOrder()
    {
        ListFixture f;
        f.addNumberedStock(0, 1200);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(list.statements().likeFilter({{"Pmodel", "M0"}}));
        list.sortBy("Pquantity", true);
        list.deleteRow(1);
        const QString path = f.path("qzic.csv");
        ListExport::stock().write(list, path);
        const QList<QByteArray> lines = readAll(path).split('\n');
        QCOMPARE(lines.size(), 1 + 999 + 1); // header, rows, after the last CR LF
        QVERIFY(lines.last().isEmpty());
        QVERIFY(lines.at(1).startsWith("M0999,TI,SOP8,999,22+"));
        QVERIFY(lines.at(2).startsWith("M0997,"));
        QVERIFY(lines.at(999).startsWith("M0000,"));
    }

    // The export and the sorted list give exactly the rows, values and order
    // that reading the table itself gives (the rows joined to the list's
    // keys, ordered on the column as it is): missing values, quotes, commas,
    // Chinese text and a character GBK lacks, formulas, and ties that differ
    // only in letter case or not at all, which keep their stored order.
    void exportAndSortMatchTheTable_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("descending");
        // The store's own columns, or columns of plain text, or (on a server)
        // of plain text in a collation that is not in code point order.
        QTest::addColumn<QString>("columns");
        QTest::newRow("stored order") << "" << false << "";
        for (const char *field : {"Pmodel", "Pproductor", "ProductDate", "PPackage", "Pquantity", "Remark"}) {
            for (bool descending : {false, true}) {
                QTest::addRow("%s %s", field, descending ? "descending" : "ascending")
                    << QString::fromLatin1(field) << descending << "";
            }
        }
        // The harvest's last sight: equal times and none keep their stored
        // order; the file is the same as for any other order.
        QTest::newRow("LastSeen ascending") << "LastSeen" << false << "";
        QTest::newRow("LastSeen descending") << "LastSeen" << true << "";
        QTest::newRow("plain text model ascending") << "Pmodel" << false << "plain";
        QTest::newRow("plain text model descending") << "Pmodel" << true << "plain";
        QTest::newRow("ICU text model ascending") << "Pmodel" << false << "icu";
        QTest::newRow("ICU text model descending") << "Pmodel" << true << "icu";
    }

    void exportAndSortMatchTheTable()
    {
        QFETCH(QString, field);
        QFETCH(bool, descending);
        QFETCH(QString, columns);
        ListFixture f;
        const bool server = TestStores::currentEngine() == TestStores::Engine::PostgreSQL;
        if (columns == "icu" && !server)
            QSKIP("a file has no ICU collations");
        if (!columns.isEmpty()) {
            f.exec("drop table Hq_Product");
            f.exec(QStringLiteral("create table Hq_Product(%1Pmodel text%2, Pproductor text, ProductDate text, "
                                  "PPackage text, Pquantity integer, Remark text, Username text)")
                       .arg(server ? QStringLiteral("Seq bigint generated always as identity, ") : QString(),
                            columns == "icu" ? QStringLiteral(" collate \"und-x-icu\"") : QString()));
        }
        f.addStock({{"abc", "TI", "22+", "SOP8", 5, "现货", "u1"},
                    {"ABC", "ti", "22+", "sop8", 5, "", "u2"},
                    {"Abc", "Ti", "21+", "SOP8", -3, "say \"hi\", then", "u3"},
                    {"abc", "TI", "22+", "SOP8", {}, "=1+2", "u4"},
                    {"深圳LM358", "德州仪器", "2023+", "DIP8", 100, "原装现货", "u5"},
                    {"LM358😀", "ADI", "", "", 0, "a,b\r\nc", "u6"},
                    {"", "", "", "", 7, "", "u7"},
                    {"zz", "Z", "22+", "QFN", 5, "-5", "u8"},
                    {"_x%", "\\", "a'b", "[]", 5, "\tx", "u9"},
                    // Letters beyond ASCII whose case is ignored as well.
                    {"ωMEGA", "Ärger", "", "", 1, "", "u10"},
                    {"Ωmega", "ärger", "", "", 2, "", "u11"},
                    {"Zeta", "Éa", "", "", 3, "", "u12"},
                    {"éb", "eZ", "", "", 4, "", "u13"}});
        // Missing texts, stored as such.
        for (const char *column : {"Pmodel", "Pproductor", "ProductDate", "PPackage", "Remark"})
            f.exec(QStringLiteral("insert into Hq_Product(%1, Username) values(null, 'n%1')").arg(column));
        f.exec("insert into Hq_Product(Pmodel, Username) values('abc', 'n2')");
        if (columns.isEmpty()) {
            const QDateTime noon = QDateTime::fromString(QStringLiteral("2026-12-15T12:00:00Z"), Qt::ISODate);
            for (const auto &[user, hoursAgo] : QList<QPair<QString, int>>{{"u1", 5}, {"u3", 1}, {"u4", 5}, {"u8", 30},
                                                                            {"u13", 0}, {"nRemark", 1}})
                f.setLastSeen("Hq_Product", "Username", user, noon.addSecs(-3600 * hoursAgo));
        }

        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        const QString key = TestStores::naturalOrder(f.db());
        QString order = key;
        if (!field.isEmpty()) {
            list.sortBy(field, descending);
            // Missing values first in ascending order, on either store.
            order = field + (descending ? (server ? " desc nulls last" : " desc") : (server ? " nulls first" : ""))
                    + ", " + key;
        }

        // The user names tell every row apart.
        const QStringList fields{"Pmodel", "Pproductor", "ProductDate", "PPackage", "Pquantity", "Remark", "Username"};
        QSqlQuery q(f.db().connection());
        QVERIFY(q.exec(QStringLiteral("select %1 from Hq_Product order by %2").arg(fields.join(", "), order)));
        QStringList tableRows;
        QByteArray expected = stockHeader;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < fields.size(); ++i)
                row << (q.value(i).isNull() ? QString() : q.value(i).toString());
            tableRows << row.join('|');
            // qzic.csv's columns: model, maker, package, quantity, batch, then fixed ones and the remark.
            QByteArray line;
            for (int i : {0, 1, 3, 4, 2}) {
                if (i == 4) {
                    if (!q.value(i).isNull())
                        line += QByteArray::number(q.value(i).toLongLong());
                } else if (!q.value(i).isNull()) {
                    CsvWriter::appendField(line, q.value(i).toString());
                }
                line += i == 2 ? ",,0,0,,," : ",";
            }
            if (!q.value(5).isNull())
                CsvWriter::appendField(line, q.value(5).toString());
            expected += line + ",,\r\n";
        }
        QCOMPARE(tableRows.size(), 19);

        QStringList listRows;
        for (int r = 0; r < list.rowCount(); ++r) {
            QStringList row;
            for (const QString &name : fields)
                row << list.fieldText(r, name);
            listRows << row.join('|');
        }
        QCOMPARE(listRows, tableRows);

        const QString path = f.path("qzic.csv");
        QCOMPARE(ListExport::stock().write(list, path), ListExport::Result::Written);
        QCOMPARE(readAll(path), expected);
    }

    // The stock tab's choice of rows seen lately, with a box and sorted by
    // the time: the file holds those rows in that order, with the columns
    // and bytes of any other export (no time in it).
    void exportsTheRowsSeenWithin()
    {
        ListFixture f;
        f.addNumberedStock(0, 40);
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-15T12:00:00Z"), Qt::ISODate);
        // M0000 seen about 39 days ago ... M0039 an hour ago; M0035 never.
        for (int i = 0; i < 40; ++i)
            f.setLastSeen("Hq_Product", "Pmodel", QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0')),
                          i == 35 ? QDateTime() : now.addSecs(-3600 * (1 + 24 * (39 - i))));
        PagedListModel list(f.db(), ListDefinition::stock());
        list.setFillParts(2, 2);
        // The box keeps M0030 .. M0039, the choice M0033 .. M0039 but M0035.
        const ListCondition box = list.statements().likeFilter({{"Pmodel", "M003"}});
        list.open(SeenTimes::seenWithin(list.statements(), f.db(), box, 7, now));
        list.sortBy("LastSeen", true);
        QCOMPARE(list.recordCount(), 6);
        const QString path = f.path("qzic.csv");
        QCOMPARE(ListExport::stock().write(list, path), ListExport::Result::Written);
        QByteArray expected = stockHeader;
        for (int i : {39, 38, 37, 36, 34, 33})
            expected += QStringLiteral("M%1,TI,SOP8,%2,22+,,0,0,,,,,\r\n").arg(i, 4, 10, QLatin1Char('0')).arg(i).toLatin1();
        QCOMPARE(readAll(path), expected);
    }

    void overwritesAnOlderFile()
    {
        ListFixture f;
        f.addNumberedStock(0, 2);
        const QString path = f.path("qzic.csv");
        writeFile(path, QByteArray(100000, 'x'));
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        ListExport::stock().write(list, path);
        QCOMPARE(readAll(path).count('\n'), 3);
    }

    // A closed or empty list writes nothing and leaves an older file alone.
    void noData_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("closed") << false;
        QTest::newRow("empty") << true;
    }

    void noData()
    {
        QFETCH(bool, open);
        ListFixture f;
        const QString path = f.path("qzCmp.csv");
        writeFile(path, "older");
        PagedListModel list(f.db(), ListDefinition::suppliers());
        if (open)
            list.open(ListStatements::everyRow());
        QCOMPARE(ListExport::suppliers().write(list, path), ListExport::Result::NoData);
        QCOMPARE(readAll(path), QByteArray("older"));
        QCOMPARE(ListExport::suppliers().noDataText(), QStringLiteral("无公司数据"));
        QCOMPARE(ListExport::stock().noDataText(), QStringLiteral("无库存数据"));
    }

    // The disk fills up half way: the error says which file, the older file
    // stays whole and no temporary file is left.
    void failedWriteKeepsOlderFile()
    {
        ListFixture f;
        f.addNumberedStock(0, 20000); // about 800 KB of lines
        const QString path = f.path("qzic.csv");
        const QByteArray older = "older file\r\n";
        writeFile(path, older);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());

        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        try {
            ListExport::stock().write(list, path);
        } catch (const ExportError &e) {
            error = e.text();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        QVERIFY2(error.contains(path), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("文件超过了系统允许的大小")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("原有的文件没有改动")), qPrintable(error));
        QCOMPARE(readAll(path), older);
        QCOMPARE(QDir(f.path(".")).entryList({"qzic*"}, QDir::Files), QStringList{"qzic.csv"});
    }

    // A full disk and a folder the program may not write to: the message
    // says so in words, and that the older file is unchanged. Both need a
    // small file system of their own, which only root can mount.
    void failureCauses_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("cause");
        QTest::newRow("disk full") << false << QStringLiteral("磁盘已满");
        QTest::newRow("read-only folder") << true << QStringLiteral("没有写入权限");
    }

    void failureCauses()
    {
        QFETCH(bool, readOnly);
        QFETCH(QString, cause);
        ListFixture f;
        f.addNumberedStock(0, 5000); // about 200 KB of lines
        const QString folder = f.path("small");
        QVERIFY(QDir().mkpath(folder));
        SmallFileSystem disk(folder);
        if (!disk.mounted())
            QSKIP("mounting a small file system needs root");
        const QString path = folder + "/qzic.csv";
        const QByteArray older = "older file\r\n";
        writeFile(path, older);
        if (readOnly)
            QVERIFY(disk.makeReadOnly());
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        QString error;
        try {
            ListExport::stock().write(list, path);
        } catch (const ExportError &e) {
            error = e.text();
        }
        QVERIFY2(error.startsWith(QStringLiteral("无法写入 %1：").arg(path)), qPrintable(error));
        QVERIFY2(error.contains(cause), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("原有的文件没有改动")), qPrintable(error));
        QCOMPARE(readAll(path), older);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"qzic.csv"});
    }

    // Rows that cannot be read: the same, and the error is the engine's.
    void failedWalkKeepsOlderFile()
    {
        ListFixture f;
        f.addNumberedStock(0, 10);
        const QString path = f.path("qzic.csv");
        writeFile(path, "older");
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        f.exec("drop table Hq_Product");
        try {
            ListExport::stock().write(list, path);
            QFAIL("the export went through");
        } catch (const DbError &e) {
            QVERIFY2(e.text().contains("Hq_Product"), qPrintable(e.text()));
        }
        QCOMPARE(readAll(path), QByteArray("older"));
        QCOMPARE(QDir(f.path(".")).entryList({"qzic*"}, QDir::Files), QStringList{"qzic.csv"});
    }

    void unwritableFolder()
    {
        ListFixture f;
        f.addNumberedStock(0, 1);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        const QString path = f.path("no such folder/qzic.csv");
        QString error;
        try {
            ListExport::stock().write(list, path);
        } catch (const ExportError &e) {
            error = e.text();
        }
        QCOMPARE(error, QStringLiteral("无法写入 %1：文件夹不存在。").arg(path));
    }
};

ZORVEX_TEST_MAIN_EACH_STORE(TestListExport)
#include "tst_listexport.moc"
