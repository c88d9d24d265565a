#pragma once

// The sort markers on a grid's column titles. A title click is handled in
// two steps: the list is sorted by what the clicked column's marker says at
// that moment (sortsDescending), then the markers advance (advance). A
// marker goes none -> down -> up -> down ...; Ctrl on an up marker takes it
// back to none. Only one column carries a marker at a time. So the first
// click on a column sorts it descending, the next ascending, and so on.
class SortMarkers
{
public:
    enum Marker { None, Down, Up };

    Marker marker(int column) const { return column == m_column ? m_marker : None; }
    // The column carrying a marker, or -1.
    int markedColumn() const { return m_marker == None ? -1 : m_column; }

    // What a click on a column with this marker sorts: ascending after down,
    // descending otherwise.
    static bool sortsDescending(Marker marker) { return marker != Down; }

    void advance(int column, bool ctrl);
    void clear();

private:
    int m_column = -1;
    Marker m_marker = None;
};
