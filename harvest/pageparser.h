#pragma once

#include "domsnapshot.h"
#include "records.h"

#include <functional>
#include <optional>

// Turns a loaded result page of the harvested site into records: one
// supplier and one stock line per result block (a UL of class "ubox"),
// appended to the batches in page order. The page is known only through its
// class names, tag names, the shop link's id fragment and two text markers.
class PageParser
{
public:
    // How many of a page's blocks held each field the harvest stores a
    // block by: a site that changed its markup still shows blocks, but the
    // fields go missing from them.
    struct Fields
    {
        int blocks = 0;
        int supplierLinks = 0; // a supplier named by its shop link, on the stock line
        int models = 0;        // a model cell with text
        int quantities = 0;    // a quantity cell with a number
    };

    // The texts a snapshot must capture for parse(): the stock cells' inner
    // text, the chat cell's inner markup, and the inner text of every span in
    // a supplier item; with `pageText`, also the page's whole text.
    static QList<DomCaptureRule> captureRules(bool pageText = false);
    // The page's whole text where the snapshot captured it.
    static std::optional<QString> pageText(const DomSnapshot &page);
    // The rule that lets the read of a page follow its link holding
    // `linkText` when, as parse() will find, the page holds a block.
    static DomFollowRule followRule(const QString &linkText);

    // Walks every element of the page. `resetIdle` runs wherever the watchdog
    // counter is set back to 0: at the start and end of every block and after
    // every detail span. Returns true when the page held at least one block.
    // A failure raises DomError: the records of blocks finished before it stay
    // in the batches, the block being read is dropped.
    static bool parse(const DomSnapshot &page, CompanyBatch &companies, StockBatch &stocks,
                      const std::function<void()> &resetIdle, Fields *fields = nullptr);

    // The chat id inside a chat cell's markup: the 10 characters after the
    // "javascript:HqmChat" marker, less the two leading ones and the two
    // before the first comma.
    static QByteArray chatId(const QString &innerHtml);
    // The user name inside a shop link: from character 8 up to the first ".".
    static QByteArray userName(const QByteArray &href);
    // The membership years of a span reading "...会员年限：N年]".
    static QByteArray years(const QString &innerText);
};
