#include "demobroken.h"

#include "demorandom.h"

#include <zlib.h>

namespace DemoBroken {

const char *const HeapScriptStart = "<script id=\"heap\">";

namespace {

// Pushes arrays of 8 MB each into a global until the engine's script heap
// is full and the renderer gives up: a page with a runaway script.
const char *const HeapScript =
    "var heap=window.demoHeap=[];"
    "for(;;){heap.push(new Array(1048576).fill(heap.length+0.5));}"
    "</script>\n";

// A small chunk to keep an endless answer going: HTML takes a line end anywhere.
const QByteArray Trickle = "\n";

QByteArray makeJunk()
{
    // A megabyte of made-up words, repeated: junk is junk, and repeating
    // makes 50 MB in a blink.
    constexpr qsizetype Piece = qsizetype(1) << 20;
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    DemoRandom random(0x6a756e6bULL);
    QByteArray piece;
    piece.reserve(Piece);
    while (piece.size() < Piece) {
        const int length = random.between(1, 12);
        for (int i = 0; i < length; ++i)
            piece += Letters[random.below(int(sizeof Letters - 1))];
        piece += random.percent(8) ? '\n' : ' ';
    }
    piece.truncate(Piece);
    return piece.repeated(JunkBytes / Piece);
}

QByteArray makeBomb()
{
    z_stream stream = {};
    // 15 + 16: a gzip wrapper, as Content-Encoding: gzip wants. Z_RLE is as
    // small as the default on blanks, in half the time.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_RLE);
    constexpr qsizetype Piece = qsizetype(1) << 20;
    QByteArray input(Piece, ' ');
    const QByteArray start = "<!DOCTYPE html>\n<html><body>\n";
    input.replace(0, start.size(), start);
    QByteArray out;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (qint64 fed = 0; fed < BombBytes; fed += Piece) {
        if (fed == Piece)
            input.fill(' ');
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(Piece);
        const int flush = fed + Piece >= BombBytes ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

QByteArray junkBody()
{
    static const QByteArray junk = makeJunk();
    return junk;
}

QByteArray gzipBomb()
{
    static const QByteArray bomb = makeBomb();
    return bomb;
}

void breakAnswer(DemoRefusal::Mode kind, HttpResponse &page)
{
    switch (kind) {
    case DemoRefusal::Hang:
        page.delivery = HttpResponse::Held;
        break;
    case DemoRefusal::Half:
        page.delivery = HttpResponse::PartialThenSilent;
        page.partialBytes = page.body.size() / 2;
        break;
    case DemoRefusal::Endless:
        page.delivery = HttpResponse::EndlessChunked;
        page.body.truncate(page.body.size() / 2);
        page.trickle = Trickle;
        page.trickleIntervalMs = 500;
        break;
    case DemoRefusal::Reset:
        page.delivery = HttpResponse::ResetAfterBytes;
        page.partialBytes = page.body.size() / 2;
        break;
    case DemoRefusal::Junk:
        page.status = 200;
        page.contentType = "text/html";
        page.body = junkBody();
        break;
    case DemoRefusal::Bomb:
        page.status = 200;
        page.contentType = "text/html; charset=utf-8";
        page.contentEncoding = "gzip";
        page.body = gzipBomb();
        break;
    case DemoRefusal::Heap: {
        // At the end of the body, so that the page is all there when it runs.
        const QByteArray script = HeapScriptStart + QByteArray(HeapScript);
        const qsizetype end = page.body.lastIndexOf("</body>");
        page.body.insert(end < 0 ? page.body.size() : end, script);
        break;
    }
    default: // Blocks is a page of its own; the rest are no broken answers
        break;
    }
}

} // namespace DemoBroken
