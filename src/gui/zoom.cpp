// Area-coverage resampling: each source pixel is spread over the destination cells it overlaps.
#include "gui/zoom.h"

#include <stdlib.h>
#include <vector>

namespace {

// One overlap of a source column (or row) with a destination column (or row).
struct Span {
    // Destination index, never above destinationSize - 1.
    int cell;
    // Overlap length in destination units; the parts of one source index add up to about f.
    float part;
};

// For every source index, the destination cells it overlaps and by how much: spans[first[i] ..
// first[i + 1]).
struct Spans {
    // first has sourceSize + 1 entries, so first[i + 1] bounds the spans of the last source index
    // too.
    std::vector<int> first;
    std::vector<Span> spans;
};

// For 3 source columns into 2, f is 2/3: column 0 gives {0, 0.667}, column 1 gives {0, 0.333} and
// {1, 0.333}, and column 2 gives {1, 0.667}. It always returns true.
bool _ZOOMspans(int sourceSize, int destinationSize, Spans& out) {
    float f = (float)destinationSize / (float)sourceSize;
    out.first.assign((size_t)sourceSize + 1, 0);
    out.spans.clear();
    out.spans.reserve((size_t)sourceSize + (size_t)destinationSize + 1);
    for (int i = 0; i < sourceSize; i++) {
        out.first[(size_t)i] = (int)out.spans.size();
        float lo = (float)i * f;
        float hi = (float)(i + 1) * f;
        int cell = (int)lo;
        // Walks every cell that [lo, hi) touches; a cell touched only at a point yields part 0 and
        // is skipped below.
        while ((float)cell < hi) {
            float start = lo > (float)cell ? lo : (float)cell;
            float end = hi < (float)(cell + 1) ? hi : (float)(cell + 1);
            float part = end - start;
            if (part > 0.0f) {
                // Rounding of (i + 1) * f can put hi a sliver past destinationSize; the clamp
                // sends that sliver to the last cell.
                int c = cell < destinationSize ? cell : destinationSize - 1;
                // The sliver is merged into the span already there, but only into a span of this
                // same source index (those at or after first[i]).
                if (!out.spans.empty() && (int)out.spans.size() > out.first[(size_t)i] &&
                    out.spans.back().cell == c)
                    out.spans.back().part += part;
                else
                    out.spans.push_back(Span{c, part});
            }
            cell++;
        }
    }
    out.first[(size_t)sourceSize] = (int)out.spans.size();
    return true;
}

// The coverage array; calloc so that a size the machine cannot hold is a failure, not an abort.
struct Coverage {
    // calloc zeroes the cells, so sums start at 0; on failure cells is null and the callers return
    // false.
    explicit Coverage(size_t n) : cells((float*)calloc(n, sizeof(float))), count(n) {}
    ~Coverage() { free(cells); }
    float& operator[](size_t k) { return cells[k]; }
    size_t size() const { return count; }
    float* cells;
    size_t count;
};

bool _ZOOMprepare(int sw, int sh, int dw, int dh, Spans& xs, Spans& ys) {
    // Sizes of 0 or less are refused before _ZOOMspans divides by the source size.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
    return _ZOOMspans(sw, dw, xs) && _ZOOMspans(sh, dh, ys);
}

}  // namespace

bool ZOOMcoverage(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh) {
    if (!src || !dst) return false;
    Spans xs, ys;
    if (!_ZOOMprepare(sw, sh, dw, dh, xs, ys)) return false;
    Coverage coverage((size_t)dw * (size_t)dh);
    if (!coverage.cells) return false;
    // Only set pixels contribute; each adds its x part times its y part to every destination cell
    // it overlaps.
    for (int j = 0; j < sh; j++) {
        const unsigned char* row = src + (size_t)j * (size_t)sw;
        for (int i = 0; i < sw; i++) {
            if (!row[i]) continue;
            for (int y = ys.first[(size_t)j]; y < ys.first[(size_t)j + 1]; y++) {
                float* line = &coverage[(size_t)ys.spans[(size_t)y].cell * (size_t)dw];
                float py = ys.spans[(size_t)y].part;
                for (int x = xs.first[(size_t)i]; x < xs.first[(size_t)i + 1]; x++)
                    line[xs.spans[(size_t)x].cell] += xs.spans[(size_t)x].part * py;
            }
        }
    }
    // Example, 2x2 into 1x1: f is 0.5 and each set pixel adds 0.25, so one set pixel gives exactly
    // 0.25, not above the threshold, and two are needed.
    for (size_t k = 0; k < coverage.size(); k++) dst[k] = coverage[k] > ZOOM_COVERAGE_THRESHOLD ? 1 : 0;
    return true;
}

bool ZOOMdominant(const unsigned int* src, int sw, int sh, int srcStride, unsigned int white, unsigned int* dst,
                  int dw, int dh, int dstStride) {
    if (!src || !dst || srcStride < sw || dstStride < dw) return false;
    Spans xs, ys;
    if (!_ZOOMprepare(sw, sh, dw, dh, xs, ys)) return false;
    Coverage coverage((size_t)dw * (size_t)dh);
    if (!coverage.cells) return false;
    // Only the first dw values of each destination row are written; values between dw and
    // dstStride are left as they were.
    for (int j = 0; j < dh; j++)
        for (int i = 0; i < dw; i++) dst[(size_t)j * (size_t)dstStride + (size_t)i] = white;
    for (int j = 0; j < sh; j++) {
        const unsigned int* row = src + (size_t)j * (size_t)srcStride;
        for (int i = 0; i < sw; i++) {
            unsigned int value = row[i];
            if (value == white) continue;
            for (int y = ys.first[(size_t)j]; y < ys.first[(size_t)j + 1]; y++) {
                int cellY = ys.spans[(size_t)y].cell;
                // Coverage rows are dw apart while destination rows are dstStride apart, so each
                // has its own offset.
                size_t base = (size_t)cellY * (size_t)dw;
                unsigned int* out = dst + (size_t)cellY * (size_t)dstStride;
                float py = ys.spans[(size_t)y].part;
                for (int x = xs.first[(size_t)i]; x < xs.first[(size_t)i + 1]; x++) {
                    int cellX = xs.spans[(size_t)x].cell;
                    float a = xs.spans[(size_t)x].part * py;
                    // Here coverage holds the largest single-pixel part seen so far, not a sum;
                    // any part above 0 beats the initial 0 and replaces white, and the strict
                    // comparison keeps the earlier pixel on a tie.
                    if (coverage[base + (size_t)cellX] < a) {
                        coverage[base + (size_t)cellX] = a;
                        out[cellX] = value;
                    }
                }
            }
        }
    }
    return true;
}
