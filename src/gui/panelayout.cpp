// Arithmetic of the paned window: layout, making room, sashes and drag limits.
#include "gui/panelayout.h"

#include <algorithm>

// Walks the children once, p being the next free coordinate. With length 100, margin 5 and sizes
// 30, 40, end is 95 and the children get (5, 30) and (40, 40); p stops at 80, so the last grows by
// 15 to (40, 55). With sizes 60, 50 the second starts at 70 and is cut to 25. With count 0, last
// stays -1 and nothing grows.
void MgrPaneLayout(int length, int margin, const int* sizes, int count, MgrPaneSpan* out) {
    int end = length - margin;
    int p = 0;
    int last = -1;
    for (int i = 0; i < count; i++) {
        p += margin;
        int size = sizes[i];
        if (p + size > end) size = end - p;
        out[i].position = p;
        out[i].size = size;
        p += size;
        last = i;
    }
    if (last >= 0 && p < end) out[last].size += end - p;
}

void MgrPaneScale(int from, int to, int margin, int* sizes, int count) {
    // The room is the length less count + 1 margins, one before each child and one after the last,
    // worked in long. With from 110, to 210, margin 5 and one child, 100 becomes 200 and a size of
    // 40 becomes 80. The division truncates, hence the floor of 1.
    long before = (long)from - (long)(count + 1) * margin, after = (long)to - (long)(count + 1) * margin;
    if (before <= 0 || after <= 0) return;
    for (int i = 0; i < count; i++) sizes[i] = (int)std::max(1L, (long)sizes[i] * after / before);
}

int MgrPaneMakeRoom(int total, int length, int mappedIndex, int mappedSize, int otherIndex, int otherSize,
                    int* size) {
    if (total <= length) return 0;
    int which;
    int value;
    // Mapped 200 and other 120 makes the mapped child 80. Both 100, mapped of the lower index,
    // makes it 50. A difference of 20 is raised to 50.
    if (mappedSize == otherSize) {
        which = mappedIndex < otherIndex ? 1 : 2;
        value = mappedSize / 2;
    } else {
        which = mappedSize > otherSize ? 1 : 2;
        value = std::max(mappedSize, otherSize) - std::min(mappedSize, otherSize);
    }
    *size = std::max(value, MGRPANE_DEFAULT_MIN);
    return which;
}

int MgrPaneSashAt(const MgrPaneSpan& earlier, const MgrPaneSpan& later) {
    return (earlier.position + earlier.size + later.position) / 2;
}

// Needs the spans in increasing position order. With spans (5, 30) and (40, 40), d = 37 passes the
// first and stops before the second, giving before 0, after 1. Both d = 35 and d = 2 give false.
bool MgrPaneFindNeighbours(int d, const MgrPaneSpan* spans, int count, int* before, int* after) {
    int found = -1;
    for (int i = 0; i < count; i++) {
        int start = spans[i].position;
        int end = start + spans[i].size;
        if (d < start) {
            if (found < 0) return false;
            *before = found;
            *after = i;
            return true;
        }
        if (d > end)
            found = i;
        else
            return false;  // on the child, its start and end coordinates included
    }
    return false;
}

void MgrPaneDragLimits(int sizeBefore, int sizeAfter, int minBefore, int maxBefore, int minAfter, int maxAfter,
                       int* lower, int* upper) {
    // lo is how far the earlier child may shrink, hi how far it may grow, the later changing by
    // the opposite amount. With sizes 100 and 80, both minimums 50 and no maximums, lo = -50 and
    // hi = 80, and the later minimum cuts hi to 30.
    int lo = minBefore > 0 ? -(sizeBefore - minBefore) : -sizeBefore;
    int hi = maxBefore > 0 ? maxBefore - sizeBefore : sizeAfter;
    if (maxAfter > 0 && sizeAfter - lo > maxAfter) lo = sizeAfter - maxAfter;
    if (minAfter > 0 && sizeAfter - hi < minAfter) hi = sizeAfter - minAfter;
    // Neither child may vanish, whatever the limits say: both ends stay within 1 pixel of each child.
    lo = std::min(std::max(lo, 1 - sizeBefore), sizeAfter - 1);
    hi = std::min(std::max(hi, 1 - sizeBefore), sizeAfter - 1);
    *lower = lo;
    *upper = hi;
}

int MgrPaneClampDrag(int d, int pointer, int lower, int upper) {
    // With d = 37, lower -50 and upper 30, a pointer at 100 is held at 67.
    int c = std::max(pointer, d + lower);
    return std::min(c, d + upper);
}
