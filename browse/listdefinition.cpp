#include "listdefinition.h"

int ListDefinition::fieldIndex(const QString &name) const
{
    for (int i = 0; i < fields.size(); ++i) {
        if (fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const ListDefinition &ListDefinition::suppliers()
{
    static const ListDefinition list{
        QStringLiteral("Hq_Company"),
        {{QStringLiteral("Username")}, {QStringLiteral("CmpName")}, {QStringLiteral("Phone")},
         {QStringLiteral("Mobile")}, {QStringLiteral("Fax")}, {QStringLiteral("Address")},
         {QStringLiteral("PostCode")}, {QStringLiteral("Years")}, {QStringLiteral("QQ")}, {QStringLiteral("MSN")},
         {QStringLiteral("LastSeen"), false, true}},
        {{QStringLiteral("CmpName"), QStringLiteral("公司名")},
         {QStringLiteral("Phone"), QStringLiteral("电话")},
         {QStringLiteral("Mobile"), QStringLiteral("手机")},
         {QStringLiteral("Address"), QStringLiteral("地址")},
         {QStringLiteral("Years"), QStringLiteral("年限")},
         {QString(), QString()}, // "Web": bound to nothing, kept hidden
         {QStringLiteral("Username"), QStringLiteral("用户名")},
         {QStringLiteral("LastSeen"), QStringLiteral("最后见到")}},
    };
    return list;
}

const ListDefinition &ListDefinition::stock()
{
    static const ListDefinition list{
        QStringLiteral("Hq_Product"),
        {{QStringLiteral("Pmodel")}, {QStringLiteral("Pproductor")}, {QStringLiteral("ProductDate")},
         {QStringLiteral("PPackage")}, {QStringLiteral("Pquantity"), true}, {QStringLiteral("Remark")},
         {QStringLiteral("Username")}, {QStringLiteral("LastSeen"), false, true}},
        {{QStringLiteral("Pmodel"), QStringLiteral("型号")},
         {QStringLiteral("Pproductor"), QStringLiteral("厂商")},
         {QStringLiteral("ProductDate"), QStringLiteral("批号")},
         {QStringLiteral("PPackage"), QStringLiteral("封装")},
         {QStringLiteral("Pquantity"), QStringLiteral("数量")},
         {QStringLiteral("Remark"), QStringLiteral("备注")},
         {QStringLiteral("LastSeen"), QStringLiteral("最后见到")}},
    };
    return list;
}
