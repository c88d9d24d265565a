#include "sortmarkers.h"

void SortMarkers::advance(int column, bool ctrl)
{
    const Marker current = marker(column);
    m_column = column;
    switch (current) {
    case None:
        m_marker = Down;
        break;
    case Down:
        m_marker = Up;
        break;
    case Up:
        m_marker = ctrl ? None : Down;
        break;
    }
}

void SortMarkers::clear()
{
    m_column = -1;
    m_marker = None;
}
