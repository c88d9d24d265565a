#include "listexport.h"

#include "csvwriter.h"
#include "gbktext.h"
#include "pagedlistmodel.h"

#include <QSqlQuery>

namespace {

ListExport::Item field(const char *name)
{
    return {QLatin1String(name), QByteArray()};
}

ListExport::Item fixed(const char *text)
{
    return {QString(), QByteArray(text)};
}

} // namespace

ListExport::ListExport(QString fileName, QString noDataText, QString header, QList<Item> items)
    : m_fileName(std::move(fileName)), m_noDataText(std::move(noDataText)), m_header(std::move(header)),
      m_items(std::move(items))
{
    for (const Item &item : m_items) {
        if (!item.field.isEmpty())
            m_fields << item.field;
    }
}

const ListExport &ListExport::stock()
{
    static const ListExport layout(
        QStringLiteral("qzic.csv"), QStringLiteral("无库存数据"),
        QStringLiteral("型号,厂商,封装,数量,批号,包装,成本价,销售价,仓库位置,Mark,备注,描述,编码"),
        {field("Pmodel"), fixed(","), field("PProductor"), fixed(","), field("PPackage"), fixed(","),
         field("Pquantity"), fixed(","), field("ProductDate"), fixed(",,0,0,,,"), field("Remark"), fixed(",,")});
    return layout;
}

const ListExport &ListExport::suppliers()
{
    static const ListExport layout(QStringLiteral("qzCmp.csv"), QStringLiteral("无公司数据"),
                                   QStringLiteral("公司名,电话,手机,地址,年限"),
                                   {field("CmpName"), fixed(","), field("Phone"), fixed(","), field("Mobile"),
                                    fixed(","), field("Address"), fixed(","), field("Years")});
    return layout;
}

ListExport::Result ListExport::write(const PagedListModel &list, const QString &path) const
{
    if (!list.isActive() || list.recordCount() <= 0)
        return Result::NoData;

    CsvWriter csv(path);
    csv.writeLine(Gbk::toGb18030(m_header));
    QByteArray line;
    list.walk(m_fields, [&](const QSqlQuery &row) {
        line.clear();
        int column = 0;
        for (const Item &item : m_items) {
            if (item.field.isEmpty()) {
                line += item.fixed;
                continue;
            }
            // A missing value is empty; a quantity is plain decimal digits, a
            // negative one too; texts go through the field rules.
            const QVariant v = row.value(column++);
            if (v.isNull())
                continue;
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
                line += QByteArray::number(v.toLongLong());
                break;
            default:
                CsvWriter::appendField(line, v.toString());
            }
        }
        csv.writeLine(line);
    });
    csv.commit();
    return Result::Written;
}
