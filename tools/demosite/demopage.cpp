#include "demopage.h"

#include "demoaddress.h"

#include <QStringEncoder>

#include <algorithm>

namespace {

const char *const Style =
    "body{margin:0;font:12px/1.6 'Microsoft YaHei',sans-serif;color:#333}"
    "a{color:#0645ad;text-decoration:none}"
    "#top{background:#f2f2f2;padding:2px 20px}"
    "#header{padding:10px 20px;border-bottom:2px solid #c00}"
    ".logo{font-size:22px;color:#c00;font-weight:bold;display:inline-block;margin-right:40px}"
    "#nav a{margin-right:18px}"
    ".main{padding:10px 20px}"
    "ul{list-style:none;margin:0;padding:0}"
    ".list_title,.list ul{display:flex;border-bottom:1px solid #ddd;padding:4px 0}"
    ".list_title{background:#eef;font-weight:bold}"
    ".r1{width:24px}.r2{width:360px}.r2 span{display:block}"
    ".r3{width:140px}.r4,.r5,.r6,.r7{width:80px}.r8{width:160px}.r10{width:50px}"
    ".pager{margin:12px 0}.pager a,.pager span{margin-right:8px}"
    ".pager .current{font-weight:bold;color:#c00}.pager .disabled{color:#999}"
    ".noresult{margin:40px 0;font-size:14px;color:#c00}"
    "#footer{border-top:1px solid #ddd;padding:10px 20px;color:#999}";

// Chat links call into the trader's chat client; in a browser without it
// nothing happens. No script on the site ever navigates.
const char *const HeadScript =
    "function HqmChat(id,user,model){return false;}"
    "function selectedCount(){var n=0,b=document.querySelectorAll('.r1 input');"
    "for(var i=0;i<b.length;++i)if(b[i].checked)++n;return n;}";

// Appends text as UTF-8 straight into the page: pages of a hundred blocks
// have a couple of thousand fields, so no temporary per field.
void appendUtf8(QByteArray &html, QStringView text)
{
    QStringEncoder utf8(QStringEncoder::Utf8);
    const qsizetype start = html.size();
    html.resize(start + utf8.requiredSpace(text.size()));
    char *end = utf8.appendToBuffer(html.data() + start, text);
    html.resize(end - html.constData());
}

void appendEscaped(QByteArray &html, const QString &text)
{
    const auto special = [](QChar c) { return c == u'<' || c == u'>' || c == u'&' || c == u'"'; };
    if (std::any_of(text.begin(), text.end(), special))
        appendUtf8(html, text.toHtmlEscaped());
    else
        appendUtf8(html, text);
}

QByteArray pageHref(const QString &model, int page)
{
    return DemoAddress::pagePath(model, page);
}

void appendHead(QByteArray &html, const QString &title)
{
    html += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    appendEscaped(html, title);
    html += "</title>\n<style>";
    html += Style;
    html += "</style>\n<script>";
    html += HeadScript;
    html += "</script>\n</head>\n<body>\n";
}

void appendHeader(QByteArray &html, const QString &model)
{
    html += "<div id=\"top\">欢迎来到华强电子网！<a href=\"/login.html\">请登录</a> "
        "<a href=\"/reg.html\">免费注册</a></div>\n"
        "<div id=\"header\"><span class=\"logo\">华强电子网</span>"
        "<form onsubmit=\"return false\"><input type=\"text\" name=\"keyword\" value=\"";
    appendEscaped(html, model);
    html += "\"> <button type=\"button\">搜库存</button></form></div>\n"
        "<div id=\"nav\"><a href=\"/\">首页</a><a href=\"/ic/\">IC库存</a><a href=\"/buy/\">求购信息</a>"
        "<a href=\"/news/\">行业资讯</a><a href=\"/help/\">帮助中心</a></div>\n";
}

void appendFooter(QByteArray &html)
{
    html += "<div id=\"footer\"><a href=\"/about.html\">关于我们</a> | <a href=\"/contact.html\">联系我们</a>"
        " | 客服热线：400-000-0000<br>Copyright 华强电子网 版权所有</div>\n</body>\n</html>\n";
}

void appendBlock(QByteArray &html, const DemoBlock &b)
{
    const QByteArray number = QByteArray::number(b.number);
    html += "<ul class=\"ubox\">\n<li class=\"r1\"><input type=\"checkbox\" name=\"sel\" value=\"";
    html += number;
    html += "\"></li>\n<li class=\"r2\"><a id=\"ic_n_";
    html += number;
    html += "\" href=\"";
    appendEscaped(html, b.shopUrl);
    html += "\" target=\"_blank\">店铺</a>\n<span>";
    appendEscaped(html, b.company);
    html += "</span> <span>";
    appendEscaped(html, b.phone);
    html += "</span> <span>";
    appendEscaped(html, b.mobile);
    html += "</span> <span>";
    appendEscaped(html, b.address);
    html += "</span>";
    for (const QString &span : b.laterSpans) {
        html += " <span>";
        appendUtf8(html, span); // already markup
        html += "</span>";
    }
    html += "</li>\n<li class=\"r3\">";
    appendEscaped(html, b.model);
    html += "</li><li class=\"r4\">";
    appendEscaped(html, b.maker);
    html += "</li><li class=\"r5\">";
    appendEscaped(html, b.date);
    html += "</li><li class=\"r6\">";
    appendEscaped(html, b.quantity);
    html += "</li><li class=\"r7\">";
    appendEscaped(html, b.package);
    html += "</li><li class=\"r8\">";
    appendEscaped(html, b.remark);
    html += "</li>\n<li class=\"r10\"><a href=\"";
    appendEscaped(html, b.chatLink);
    html += "\">洽谈</a></li>\n</ul>\n";
}

void appendPager(QByteArray &html, const DemoPage::ResultPage &c)
{
    html += "<div class=\"pager\">";
    if (c.page > 1) {
        html += "<a href=\"" + pageHref(c.model, c.page - 1) + "\">上一页</a>";
    } else {
        html += "<span class=\"disabled\">上一页</span>";
    }
    // At most ten numbers, around the current page.
    const int first = qMax(1, qMin(c.page - 4, c.pageCount - 9));
    const int last = qMin(c.pageCount, first + 9);
    for (int n = first; n <= last; ++n) {
        if (n == c.page)
            html += "<span class=\"current\">" + QByteArray::number(n) + "</span>";
        else
            html += "<a href=\"" + pageHref(c.model, n) + "\">" + QByteArray::number(n)
                + "</a>";
    }
    if (c.page < c.pageCount || c.nextOnLastPage) {
        html += "<a href=\"" + pageHref(c.model, c.page + 1) + "\">下一页</a>";
    } else {
        html += "<span class=\"disabled\">下一页</span>";
    }
    html += "</div>\n";
}

QString pageTitle(const QString &model)
{
    return model + QStringLiteral(" 现货库存 - 华强电子网");
}

// A page of the site's with one message: its title, heading and text.
QByteArray messagePage(const QString &title, const QByteArray &heading, const QByteArray &text)
{
    QByteArray html;
    appendHead(html, title);
    html += "<div class=\"main\"><h1>" + heading + "</h1><p>" + text + "</p></div>\n";
    appendFooter(html);
    return html;
}

} // namespace

namespace DemoPage {

QByteArray resultPage(const ResultPage &c)
{
    QByteArray html;
    html.reserve(4096 + 1024 * int(c.blocks.size()));
    appendHead(html, pageTitle(c.model));
    appendHeader(html, c.model);
    html += "<div class=\"main\">\n<h1>“";
    appendEscaped(html, c.model);
    html += "”的现货库存</h1>\n<p class=\"stat\">共找到 ";
    html += QByteArray::number(qint64(c.pageCount) * c.blocksPerPage);
    html += " 条库存，第 " + QByteArray::number(c.page) + '/' + QByteArray::number(c.pageCount)
        + " 页</p>\n";
    html += "<ul class=\"list_title\"><li class=\"t1\">选择</li><li class=\"t2\">供应商</li><li class=\"t3\">型号</li>"
        "<li class=\"t4\">厂家</li><li class=\"t5\">批号</li><li class=\"t6\">数量</li><li class=\"t7\">封装</li>"
        "<li class=\"t8\">说明</li><li class=\"t10\">联系</li></ul>\n<div class=\"list\">\n";
    for (const DemoBlock &b : c.blocks)
        appendBlock(html, b);
    html += "</div>\n";
    appendPager(html, c);
    html += "</div>\n";
    appendFooter(html);
    return html;
}

namespace {

// A model's page in the site's layout whose list holds `list` and no block.
QByteArray pageWithoutBlocks(const QString &model, const char *list)
{
    QByteArray html;
    appendHead(html, pageTitle(model));
    appendHeader(html, model);
    html += "<div class=\"main\">\n<h1>“";
    appendEscaped(html, model);
    html += "”的现货库存</h1>\n";
    html += list;
    html += "</div>\n";
    appendFooter(html);
    return html;
}

} // namespace

QByteArray noResultPage(const QString &model)
{
    return pageWithoutBlocks(model, "<div class=\"noresult\">没有找到相关库存，请更换型号或减少关键字后再试。</div>\n");
}

QByteArray softBlockPage(const QString &model)
{
    return pageWithoutBlocks(model, "<div class=\"list\">\n</div>\n");
}

QByteArray notFoundPage()
{
    return messagePage(QStringLiteral("404 页面不存在 - 华强电子网"), "404 页面不存在", "您访问的页面不存在，请<a href=\"/\">返回首页</a>。");
}

QByteArray gonePage()
{
    return messagePage(QStringLiteral("410 页面已删除 - 华强电子网"), "410 页面已删除", "您访问的库存信息已经删除，请<a href=\"/\">返回首页</a>。");
}

QByteArray tooManyRequestsPage()
{
    return messagePage(QStringLiteral("访问过于频繁 - 华强电子网"), "访问过于频繁", "您的访问过于频繁，请稍后再试。");
}

QByteArray unavailablePage()
{
    return messagePage(QStringLiteral("系统维护中 - 华强电子网"), "系统维护中", "网站正在维护，暂时无法访问，请稍后再试。");
}

QByteArray signInPage()
{
    return messagePage(QStringLiteral("请先登录 - 华强电子网"), "请先登录", "查看库存信息需要登录，请登录后再试。");
}

QByteArray forbiddenPage()
{
    return messagePage(QStringLiteral("禁止访问 - 华强电子网"), "禁止访问", "您的访问已被禁止，如有疑问请联系客服。");
}

QByteArray verificationPage(const QByteArray &from)
{
    QByteArray html;
    appendHead(html, QStringLiteral("安全验证 - 华强电子网"));
    html += "<div class=\"main\">\n<h1>请完成安全验证</h1>\n"
        "<p>您的访问存在异常，为保障账号与数据安全，请输入下方验证码后继续访问。</p>\n"
        "<form id=\"verify\" action=\"/verify\" method=\"get\">\n<input type=\"hidden\" name=\"from\" value=\"";
    appendEscaped(html, QString::fromUtf8(from));
    html += "\">\n<span class=\"captcha\">7K3Q</span> <input type=\"text\" name=\"code\" maxlength=\"4\">\n"
        "<button type=\"submit\">验证</button>\n</form>\n"
        // As real checks are passed: a button that only its script makes work.
        "<p><button id=\"pass\" type=\"button\" data-pass=\"";
    html += verificationPassPath(from); // percent-encoded: nothing to escape
    html += "\">通过验证</button></p>\n"
        "<script>document.getElementById('pass').onclick = function () {"
        " location.href = this.getAttribute('data-pass'); };</script>\n</div>\n";
    appendFooter(html);
    return html;
}

QByteArray verificationPassPath(const QByteArray &from)
{
    return "/verify/pass?back=" + from.toPercentEncoding();
}

} // namespace DemoPage
