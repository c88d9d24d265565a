#pragma once

#include "demorefusal.h"
#include "localhttpserver.h"

#include <QByteArray>
#include <QtGlobal>

// The demo site's broken answers (DemoRefusal::isBroken()): what a failing
// server, a broken network or a hostile page does to a client, so that a
// harvest can be watched not getting stuck on it.
namespace DemoBroken {

// A "junk" body's size, the size a "bomb" body unpacks to, and the result
// blocks of a "blocks" page.
constexpr qsizetype JunkBytes = qsizetype(50) << 20;
constexpr qint64 BombBytes = qint64(1) << 30;
constexpr int ManyBlocks = 20000;

// Where the "heap" script begins: a test finds it by this.
extern const char *const HeapScriptStart;

// Breaks `page`, the answer the site would give, the way `kind` says:
// everything but Blocks, which the site makes itself, being a page of its
// own. The page's status stays, but junk and bomb answer 200.
void breakAnswer(DemoRefusal::Mode kind, HttpResponse &page);

// 50 MB of junk text: letters, digits, blanks, line ends, no markup. Made
// once; every answer shares it.
QByteArray junkBody();

// A gzip stream that unpacks to BombBytes: "<!DOCTYPE html>", then blanks
// to the end. Made once, on first use, with zlib's streaming deflate (about
// 1 MB, in about a second); every answer shares it.
QByteArray gzipBomb();

} // namespace DemoBroken
