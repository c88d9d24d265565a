// The page reader of the harvest browser: takes a snapshot of the whole
// element tree, and clicks a link it listed. It is made once per document,
// before any script of the page runs, and keeps the built-ins it uses from
// that moment, so a page that replaces Map, JSON.stringify, Array or Object
// methods or the document's look-ups cannot bend what it reads.
//
// A snapshot is one JSON text: per element its tag name, class text, id,
// href property (null when the element has none), the end of its descendant
// range, and its rendered innerText and innerHTML where a capture rule asks
// for them; then the links collection as (innerText, innerHTML) pairs. Tag
// names, class texts and ids repeat a lot, so each goes out once, in a table,
// and elements name it by its index there.
//
// Given a follow rule, the snapshot also clicks the first link whose inner
// text holds the rule's text, once it is taken and provided the page has an
// element of the rule's class and tag and the link stays on the rule's host
// (when it names one), and says which link it clicked ("f"): the next page
// then loads while the harvest works on this one. The links' addresses go
// out as well ("h"), for the harvest to make the same choice.
//
// The snapshot tells the size of the document's body as it arrived,
// unpacked ("b", from the navigation's timing entry). Given a size cap, a
// document over it is neither walked nor followed: the answer is its
// address and its size alone ("o"), so that a page of hundreds of megabytes
// costs no more to read than a small one.
(function () {
    var apply = Reflect.apply, stringify = JSON.stringify, create = Object.create, now = Date.now,
        random = Math.random, slice = String.prototype.slice, describe = Object.getOwnPropertyDescriptor,
        define = Object.defineProperty, remove = Reflect.deleteProperty;
    function getter(proto, name) {
        var d = describe(proto, name);
        return d && d.get;
    }
    // Some script libraries give arrays, strings and objects a toJSON of
    // their own, which JSON.stringify would follow: set aside meanwhile.
    var jsonTypes = [Array.prototype, String.prototype, Number.prototype, Object.prototype];
    function toJson(value) {
        var saved = [];
        for (var k = 0; k < jsonTypes.length; ++k) {
            saved[k] = describe(jsonTypes[k], 'toJSON');
            if (saved[k]) remove(jsonTypes[k], 'toJSON');
        }
        try {
            return stringify(value);
        } finally {
            for (var k = 0; k < jsonTypes.length; ++k)
                if (saved[k]) define(jsonTypes[k], 'toJSON', saved[k]);
        }
    }
    var getAttribute = Element.prototype.getAttribute, tagNameOf = getter(Element.prototype, 'tagName'),
        idOf = getter(Element.prototype, 'id'), firstChildOf = getter(Element.prototype, 'firstElementChild'),
        nextOf = getter(Element.prototype, 'nextElementSibling'), htmlOf = getter(Element.prototype, 'innerHTML'),
        textOf = getter(HTMLElement.prototype, 'innerText'), rootOf = getter(Document.prototype, 'documentElement'),
        linksOf = getter(Document.prototype, 'links'), lengthOf = getter(HTMLCollection.prototype, 'length'),
        itemOf = HTMLCollection.prototype.item, connectedOf = getter(Node.prototype, 'isConnected'),
        click = HTMLElement.prototype.click, upper = String.prototype.toUpperCase, indexOf = String.prototype.indexOf,
        lower = String.prototype.toLowerCase, Address = URL, protocolOf = getter(URL.prototype, 'protocol'),
        hostnameOf = getter(URL.prototype, 'hostname'), doc = document, loc = location,
        perf = performance, entriesOf = Performance.prototype.getEntriesByType,
        decodedOf = getter(PerformanceResourceTiming.prototype, 'decodedBodySize');
    var token = '', listed = [];

    // innerText exists on HTML elements only; others have none.
    function text(el) {
        try {
            return apply(textOf, el, []);
        } catch (e) {
            return null;
        }
    }
    function href(el) {
        if (!('href' in el))
            return null;
        var h = el.href;
        if (typeof h === 'string')
            return h;
        return h && typeof h.baseVal === 'string' ? h.baseVal : '' + h;
    }

    // The host's name without a leading "www.", in lower case.
    function bareHost(h) {
        h = apply(lower, h, []);
        return apply(slice, h, [0, 4]) === 'www.' ? apply(slice, h, [4]) : h;
    }
    // As the harvest's own rule: an http or https address of `host`, or a
    // script of the page. A link without an address read stays.
    function staysOn(h, host) {
        if (typeof h !== 'string' || h === '')
            return true;
        var u;
        try {
            u = new Address(h);
        } catch (e) {
            return false;
        }
        var p = apply(protocolOf, u, []);
        if (p === 'javascript:')
            return true;
        return (p === 'http:' || p === 'https:') && bareHost(apply(hostnameOf, u, [])) === bareHost(host);
    }

    // The document's body as it arrived, unpacked, in bytes; 0 when the
    // engine tells nothing (a document a script wrote).
    function bodyBytes() {
        try {
            var entry = apply(entriesOf, perf, ['navigation'])[0];
            return entry ? apply(decodedOf, entry, []) : 0;
        } catch (e) {
            return 0;
        }
    }

    function snapshot(rules, follow, cap) {
        if (!token)
            token = '' + now() + '.' + apply(slice, '' + random(), [2]);
        var size = bodyBytes();
        if (cap > 0 && size > cap)
            return toJson({url: '' + loc.href, token: token, b: size, o: 1});
        var E = [], S = [], index = create(null), anchor = false;
        function intern(t) {
            var i = index[t];
            if (i === undefined) {
                i = S.length;
                S[i] = t;
                index[t] = i;
            }
            return i;
        }
        // Rules that name a class and nothing else are looked up by class;
        // the others are tested one by one, with a count of open matching
        // ancestors for those that ask for one.
        var byClass = create(null), general = [], inside = [];
        for (var n = 0; n < rules.length; ++n) {
            var r = rules[n];
            if (r.c !== null && r.t === null && r.it === null && r.ic === null) {
                var f = byClass[r.c] || (byClass[r.c] = {x: false, h: false});
                f.x = f.x || r.x;
                f.h = f.h || r.h;
            } else {
                general[general.length] = r;
                inside[inside.length] = 0;
            }
        }
        var G = general.length;
        // Writes the element's entry, its range end still open, and returns
        // the scoped rules it opens for its descendants.
        function enter(el) {
            var c = apply(getAttribute, el, ['class']);
            if (c === null) c = '';
            var tag = apply(tagNameOf, el, []), at = E.length;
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
            if (follow && !anchor && c === follow.c && apply(upper, tag, []) === follow.g)
                anchor = true;
            var id = apply(idOf, el, []);
            E[at] = intern(tag);
            E[at + 1] = intern(c);
            E[at + 2] = intern(typeof id === 'string' ? id : '');
            E[at + 3] = href(el);
            E[at + 4] = 0;
            E[at + 5] = wantText ? text(el) : null;
            E[at + 6] = wantHtml ? apply(htmlOf, el, []) : null;
            return opened;
        }
        // Closes the element entered at `at`: its descendants are all listed.
        function leave(at, opened) {
            E[at + 4] = E.length / 7;
            if (opened)
                for (var j = 0; j < G; ++j)
                    if (opened & (1 << j)) inside[j]--;
        }
        // The walk keeps its open ancestors in arrays of its own, not on the
        // call stack: markup nests at most 512 deep (the engine's HTML parser
        // puts deeper elements beside the one at that level), but a script
        // can build a tree of any depth, and a recursive walk ran out of
        // stack a few thousand levels down and lost the whole page.
        var openEl = [], openAt = [], openRules = [], depth = 0;
        var el = apply(rootOf, doc, []);
        while (el) {
            var at = E.length, opened = enter(el), child = apply(firstChildOf, el, []);
            if (child !== null) {
                openEl[depth] = el;
                openAt[depth] = at;
                openRules[depth] = opened;
                ++depth;
                el = child;
                continue;
            }
            leave(at, opened);
            el = depth > 0 ? apply(nextOf, el, []) : null;
            while (el === null && depth > 0) {
                --depth;
                leave(openAt[depth], openRules[depth]);
                el = depth > 0 ? apply(nextOf, openEl[depth], []) : null;
            }
        }
        var L = [], H = [], all = apply(linksOf, doc, []), count = apply(lengthOf, all, []);
        listed = [];
        for (var i = 0; i < count; ++i) {
            var l = apply(itemOf, all, [i]);
            listed[i] = l;
            L[2 * i] = text(l);
            L[2 * i + 1] = apply(htmlOf, l, []);
            H[i] = href(l);
        }
        // The address as it was before the click: the page's own click
        // handlers run inside it.
        var url = '' + loc.href, followed = -1;
        if (follow && anchor) {
            for (var j = 0; j < count; ++j) {
                if (typeof L[2 * j] === 'string' && apply(indexOf, L[2 * j], [follow.x]) >= 0) {
                    if (follow.o === null || staysOn(H[j], follow.o))
                        followed = clickLink(j, token) ? j : -1;
                    break;
                }
            }
        }
        return toJson({url: url, token: token, s: S, e: E, l: L, h: H, f: followed, b: size});
    }

    // Clicks link i as the last snapshot listed it, while `t` is this
    // document's token; without a token, link i of the links collection.
    function clickLink(i, t) {
        var l;
        if (t) {
            if (t !== token) return false;
            l = listed[i];
        } else {
            var all = apply(linksOf, doc, []);
            l = i < apply(lengthOf, all, []) ? apply(itemOf, all, [i]) : null;
        }
        if (!l || !apply(connectedOf, l, [])) return false;
        apply(click, l, []);
        return true;
    }

    return {snapshot: snapshot, click: clickLink};
})
