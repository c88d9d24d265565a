#pragma once

#include "domsnapshot.h"

#include <QList>
#include <QString>

// The scripts the browser runs in a page to read it. The page reader
// (snapshot.js) is made in each document before any script of the page's
// own runs, so that it keeps the built-ins as the engine made them; each
// read and each click then asks it, in the page's own world.
namespace PageReaderScript {

// Makes the reader; run at each document's creation.
QString atDocumentCreation();
// A snapshot of what `rules` capture, following the link `follow` names
// where given; a document body over `sizeCap` bytes (0: any) is answered
// without its elements, and nothing is followed.
QString snapshot(const QList<DomCaptureRule> &rules, const DomFollowRule *follow = nullptr, qint64 sizeCap = 0);
// Clicks link `index` of the document `pageToken` names; answers whether
// it did.
QString click(int index, const QString &pageToken);

} // namespace PageReaderScript
