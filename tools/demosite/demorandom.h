#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>

// SplitMix64: tiny, fast and the same on every compiler and machine, so a
// seed always yields the same site. Nothing here reads the clock.
class DemoRandom
{
public:
    explicit DemoRandom(quint64 state) : m_state(state) {}

    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // A number in [0, n); n must be positive.
    int below(int n) { return int(next() % quint64(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool percent(int chance) { return below(100) < chance; }

    template <typename T, std::size_t N>
    const T &pick(const T (&items)[N]) { return items[below(int(N))]; }

    // `count` decimal digits; the first is never 0 so the length stays put.
    QString digits(int count)
    {
        QString text;
        text.reserve(count);
        for (int i = 0; i < count; ++i)
            text += QChar(u'0' + (i == 0 ? between(1, 9) : below(10)));
        return text;
    }

    // Folds one more value into a state; order matters.
    static quint64 mix(quint64 state, quint64 value)
    {
        return DemoRandom(state ^ (value * 0xff51afd7ed558ccdULL)).next();
    }

    // FNV-1a over the bytes.
    static quint64 hash(const QByteArray &bytes)
    {
        quint64 h = 0xcbf29ce484222325ULL;
        for (char c : bytes) {
            h ^= quint8(c);
            h *= 0x100000001b3ULL;
        }
        return h;
    }

private:
    quint64 m_state;
};
