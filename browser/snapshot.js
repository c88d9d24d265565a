// Walks the whole element tree in source order and returns it as one JSON
// text: per element its tag name, class text, id, href property (null when
// the element has none), the end of its descendant range, and its rendered
// innerText and innerHTML where a capture rule asks for them; then the
// links collection as (innerText, innerHTML) pairs. Tag names, class texts
// and ids repeat a lot, so each goes out once, in a table, and elements name
// it by its index there.
(function (rules) {
    var E = [], S = [], index = new Map();
    function intern(text) {
        var i = index.get(text);
        if (i === undefined) {
            i = S.length;
            S.push(text);
            index.set(text, i);
        }
        return i;
    }
    // Rules that name a class and nothing else are looked up by class; the
    // others are tested one by one, with a count of open matching ancestors
    // for those that ask for one.
    var byClass = Object.create(null), general = [], inside = [];
    rules.forEach(function (r) {
        if (r.c !== null && r.t === null && r.it === null && r.ic === null) {
            var f = byClass[r.c] || (byClass[r.c] = {x: false, h: false});
            f.x = f.x || r.x;
            f.h = f.h || r.h;
        } else {
            general.push(r);
            inside.push(0);
        }
    });
    var G = general.length;
    function visit(el) {
        var c = el.getAttribute('class');
        if (c === null) c = '';
        var tag = el.tagName, at = E.length;
        var f = byClass[c], wantText = f ? f.x : false, wantHtml = f ? f.h : false;
        var opened = 0;
        for (var k = 0; k < G; ++k) {
            var r = general[k], scoped = r.it !== null || r.ic !== null;
            if ((!scoped || inside[k] > 0) && (r.c === null || r.c === c) && (r.t === null || r.t === tag)) {
                if (r.x) wantText = true;
                if (r.h) wantHtml = true;
            }
            if (scoped && (r.it === null || r.it === tag) && (r.ic === null || r.ic === c)) {
                inside[k]++;
                opened |= 1 << k;
            }
        }
        var href = null;
        if ('href' in el) {
            var h = el.href;
            href = typeof h === 'string' ? h : (h && typeof h.baseVal === 'string' ? h.baseVal : String(h));
        }
        var id = el.id;
        E.push(intern(tag), intern(c), intern(typeof id === 'string' ? id : ''), href, 0,
               wantText ? el.innerText : null, wantHtml ? el.innerHTML : null);
        for (var child = el.firstElementChild; child !== null; child = child.nextElementSibling)
            visit(child);
        E[at + 4] = E.length / 7;
        if (opened)
            for (var j = 0; j < G; ++j)
                if (opened & (1 << j)) inside[j]--;
    }
    if (document.documentElement) visit(document.documentElement);
    var L = [];
    var links = Array.prototype.slice.call(document.links);
    for (var i = 0; i < links.length; ++i)
        L.push(links[i].innerText, links[i].innerHTML);
    if (!document.__zorvexToken)
        document.__zorvexToken = String(Date.now()) + '.' + String(Math.random()).slice(2);
    // A click by index reaches the link this list names, even when the page
    // adds links later.
    document.__zorvexLinks = links;
    // Some script libraries give arrays and strings a toJSON of their own,
    // which would turn the lists into strings: set them aside meanwhile.
    var own = [Array.prototype, String.prototype, Object.prototype], saved = own.map(function (p) {
        return Object.getOwnPropertyDescriptor(p, 'toJSON');
    });
    own.forEach(function (p, k) { if (saved[k]) delete p.toJSON; });
    try {
        return JSON.stringify({url: String(location.href), token: document.__zorvexToken, s: S, e: E, l: L});
    } finally {
        own.forEach(function (p, k) { if (saved[k]) Object.defineProperty(p, 'toJSON', saved[k]); });
    }
})
