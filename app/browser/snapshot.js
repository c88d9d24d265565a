// Walks the whole element tree in source order and returns it as one JSON
// text: per element its tag name, class text, id, href property (null when
// the element has none), the end of its descendant range, and its rendered
// innerText and innerHTML where a capture rule asks for them; then the
// links collection as (innerText, innerHTML) pairs.
(function (rules) {
    var E = [];
    var inside = rules.map(function () { return 0; });
    function classOf(el) {
        var c = el.getAttribute ? el.getAttribute('class') : null;
        return c === null ? '' : c;
    }
    function hrefOf(el) {
        if (!('href' in el)) return null;
        var h = el.href;
        if (typeof h === 'string') return h;
        if (h && typeof h.baseVal === 'string') return h.baseVal;
        return h === null || h === undefined ? '' : String(h);
    }
    function visit(el) {
        var c = classOf(el), tag = el.tagName, at = E.length;
        var wantText = false, wantHtml = false, marks = [];
        for (var k = 0; k < rules.length; ++k) {
            var r = rules[k];
            if ((r.it !== null || r.ic !== null) && inside[k] === 0) continue;
            if ((r.c === null || r.c === c) && (r.t === null || r.t === tag)) {
                if (r.x) wantText = true;
                if (r.h) wantHtml = true;
            }
        }
        for (var m = 0; m < rules.length; ++m) {
            var q = rules[m];
            if ((q.it !== null || q.ic !== null) && (q.it === null || q.it === tag) && (q.ic === null || q.ic === c)) {
                inside[m]++;
                marks.push(m);
            }
        }
        E.push(tag, c, typeof el.id === 'string' ? el.id : '', hrefOf(el), 0,
               wantText ? String(el.innerText) : null, wantHtml ? String(el.innerHTML) : null);
        for (var child = el.firstElementChild; child; child = child.nextElementSibling)
            visit(child);
        E[at + 4] = E.length / 7;
        for (var j = 0; j < marks.length; ++j) inside[marks[j]]--;
    }
    if (document.documentElement) visit(document.documentElement);
    var L = [];
    var links = document.links;
    for (var i = 0; i < links.length; ++i)
        L.push(String(links[i].innerText), String(links[i].innerHTML));
    if (!document.__zorvexToken)
        document.__zorvexToken = String(Date.now()) + '.' + String(Math.random()).slice(2);
    return JSON.stringify({url: String(location.href), token: document.__zorvexToken, e: E, l: L});
})
