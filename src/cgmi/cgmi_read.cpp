// Metafile reading: binary and clear-text encodings into the in-memory pictures of cgmi_internal.h.
#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/err.h"
#include "cgmi/cgmi_internal.h"

namespace cgmi {

namespace {

// _readAll checks this after each chunk is appended, so reading stops once the data passes
// 67108864 bytes.
const long kMaxFile = 64L * 1024 * 1024;  // larger metafiles are refused
// Decode refuses a cell array whose columns, rows or cell count exceed 1048576. For example 1024 x
// 1024 is accepted and 1025 x 1024 is refused.
const long kMaxCells = 1L << 20;          // cells of one cell array
// Bounds the point pairs of a point list and the edge flags of a polygon set. The clear-text
// tokenizer allows four times this many tokens per element.
const size_t kMaxPoints = 1u << 18;       // points of one element

// ---------------------------------------------------------------------------------------------------------
// Parameter sources: the decoder asks for typed values; each encoding answers from its own data.
class Source {
public:
    virtual ~Source() {}
    // Every reader returns false when the value is absent or malformed, and the decoder then
    // refuses the whole element.
    virtual bool vdc(double* v) = 0;
    virtual bool real(double* v) = 0;
    virtual bool integer(long* v) = 0;
    virtual bool index(long* v) = 0;
    // The names are the clear-text spellings, and a word's position in the list is its value. The
    // binary encoding ignores them.
    virtual bool enumerated(long* v, const char* const* names) = 0;
    virtual bool colourIndex(long* v) = 0;
    virtual bool directColour(long rgb[3]) = 0;
    virtual bool string(std::string* s) = 0;
    // True while unread parameter data remain. List elements read items until this turns false.
    virtual bool more() = 0;
    // Cell array cells after the counts and the local precision.
    virtual bool cells(Meta& m, long nx, long ny, long localPrecision, bool direct, std::vector<Colour>* out) = 0;
    // A real that the binary encoding always writes as a 32-bit float (the scale factor).
    virtual bool float32(double* v) { return real(v); }
};

// ---------------------------------------------------------------------------------------------------------
// Binary encoding.
class BinarySource : public Source {
public:
    // Holds a pointer into the caller's parameter buffer, which must outlive the source. It also
    // holds a reference to the Meta, so precisions are read at each call and a precision element
    // changes how later elements decode.
    BinarySource(const Meta& m, const unsigned char* p, size_t n) : m_(m), p_(p), n_(n) {}
    bool more() override { return pos_ < n_; }

    // The only bounds check of this source: a read past the element's parameters fails instead of
    // running into the next element.
    bool bytes(size_t k, const unsigned char** out) {
        if (pos_ + k > n_) return false;
        *out = p_ + pos_;
        pos_ += k;
        return true;
    }
    // An integer of 8 to 32 bits, most significant byte first, signed or not.
    bool integerOf(int bits, bool isSigned, long* v) {
        const unsigned char* b;
        // 8 bits gives 1 byte and 32 bits gives 4. Widths outside that range fail.
        int k = bits / 8;
        if (k < 1 || k > 4 || !bytes(k, &b)) return false;
        unsigned long u = 0;
        for (int i = 0; i < k; i++) u = (u << 8) | b[i];
        // Sign extension. For example the 16-bit bytes FF FE assemble to 0xFFFE, the top bit is
        // set, the upper bits are filled with ones, and the value becomes -2.
        if (isSigned && (b[0] & 0x80)) u |= ~0UL << (8 * k);
        *v = static_cast<long>(u);
        return true;
    }
    bool sint(int bits, long* v) { return integerOf(bits, true, v); }
    bool uint(int bits, long* v) { return integerOf(bits, false, v); }
    bool realOf(int form, int whole, int fraction, double* v) {
        const unsigned char* b;
        // Floating point: 9/23 is read as a 4-byte single and any other pair as an 8-byte double.
        // The bytes are assembled most significant first and their bits are copied into the float.
        if (form == 0) {  // floating point
            if (whole == 9 && fraction == 23) {
                if (!bytes(4, &b)) return false;
                uint32_t u = (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
                float f;
                memcpy(&f, &u, 4);
                *v = f;
            } else {
                if (!bytes(8, &b)) return false;
                uint64_t u = 0;
                for (int i = 0; i < 8; i++) u = (u << 8) | b[i];
                double d;
                memcpy(&d, &u, 8);
                *v = d;
            }
            // Infinities and NaNs become 0, so the scaling code never sees a non-finite
            // coordinate.
            if (!isfinite(*v)) *v = 0;
            return true;
        }
        long w, f;
        // Fixed point: a signed whole part, then an unsigned fraction of the same width. For
        // example 16/16 bytes 00 01 80 00 give 1 + 32768 / 65536 = 1.5.
        if (whole == 32) {
            if (!sint(32, &w) || !uint(32, &f)) return false;
            *v = w + f / 4294967296.0;
        } else {
            if (!sint(16, &w) || !uint(16, &f)) return false;
            *v = w + f / 65536.0;
        }
        return true;
    }
    bool vdc(double* v) override {
        // The VDC TYPE element decides between the real form and an integer of the VDC integer
        // precision.
        if (m_.vdcReal) return realOf(m_.vdcRealForm, m_.vdcRealWhole, m_.vdcRealFraction, v);
        long i;
        if (!sint(m_.vdcIntPrecision, &i)) return false;
        *v = i;
        return true;
    }
    bool real(double* v) override { return realOf(m_.realForm, m_.realWhole, m_.realFraction, v); }
    bool float32(double* v) override { return realOf(0, 9, 23, v); }
    bool integer(long* v) override { return sint(m_.intPrecision, v); }
    bool index(long* v) override { return sint(m_.indexPrecision, v); }
    // Enumerations are always 16-bit signed in this encoding, whatever the integer precision.
    bool enumerated(long* v, const char* const*) override { return sint(16, v); }
    bool colourIndex(long* v) override { return uint(m_.colourIndexPrecision, v); }
    bool directColour(long rgb[3]) override {
        for (int i = 0; i < 3; i++)
            if (!uint(m_.colourPrecision, &rgb[i])) return false;
        return true;
    }
    // A first byte below 255 is the length, so 03 'a' 'b' 'c' reads "abc". The value 255 announces
    // the long form below.
    bool string(std::string* s) override {
        const unsigned char* b;
        if (!bytes(1, &b)) return false;
        size_t len = b[0];
        s->clear();
        if (len < 255) {
            if (!bytes(len, &b)) return false;
            s->assign(reinterpret_cast<const char*>(b), len);
            return true;
        }
        // Long string: partitions of a 15-bit length with a continuation bit.
        for (;;) {
            long word;
            if (!uint(16, &word)) return false;
            size_t part = word & 0x7fff;
            if (!bytes(part, &b)) return false;
            s->append(reinterpret_cast<const char*>(b), part);
            if (!(word & 0x8000)) return true;
        }
    }
    // Reads the cell representation mode first. Mode 1 is packed and any other value is read as
    // run-length.
    bool cells(Meta& m, long nx, long ny, long localPrecision, bool direct, std::vector<Colour>* out) override {
        long mode;
        if (!enumerated(&mode, nullptr)) return false;
        // A local precision above 0 overrides the metafile's colour or colour-index precision for
        // this element only.
        int bits = localPrecision > 0 ? static_cast<int>(localPrecision)
                                      : (direct ? m.colourPrecision : m.colourIndexPrecision);
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
        int perCell = direct ? 3 : 1;
        for (long r = 0; r < ny; r++) {
            // Rows start on a 16-bit boundary.
            if (pos_ & 1) pos_++;
            size_t bitPos = pos_ * 8;
            auto readBits = [&](int k, long* v) {
                // Bit reads share bitPos, so packed cells may straddle byte boundaries inside a
                // row.
                if (bitPos + k > n_ * 8) return false;
                unsigned long u = 0;
                for (int i = 0; i < k; i++) {
                    size_t at = bitPos + i;
                    u = (u << 1) | ((p_[at / 8] >> (7 - at % 8)) & 1);
                }
                bitPos += k;
                *v = static_cast<long>(u);
                return true;
            };
            auto readCell = [&](Colour* c) {
                long v[3] = {0, 0, 0};
                for (int i = 0; i < perCell; i++)
                    if (!readBits(bits, &v[i])) return false;
                *c = direct ? m.direct(v, bits) : Colour::indexed(v[0]);
                return true;
            };
            if (mode == 1) {  // packed
                for (long c = 0; c < nx; c++) {
                    Colour col;
                    if (!readCell(&col)) return false;
                    out->push_back(col);
                }
            } else {  // run-length: count at the integer precision, then a colour
                long done = 0;
                while (done < nx) {
                    long count;
                    if (!readBits(m.intPrecision, &count)) return false;
                    // Sign-extends a count narrower than 32 bits. For example a 16-bit 0xFFFF
                    // becomes -1, which the range check then refuses.
                    if (m.intPrecision < 32 && (count & (1L << (m.intPrecision - 1)))) count -= 1L << m.intPrecision;
                    Colour col;
                    if (!readCell(&col)) return false;
                    // A run may not pass the row's end. For example with 10 columns and 7 done, a
                    // count of 4 is refused.
                    if (count < 1 || count > nx - done) return false;
                    for (long i = 0; i < count; i++) out->push_back(col);
                    done += count;
                }
            }
            // Rounds up to the next whole byte. The next row then also skips to an even byte.
            pos_ = (bitPos + 7) / 8;
        }
        return true;
    }

private:
    const Meta& m_;
    const unsigned char* p_;
    size_t n_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Clear-text encoding: the element's tokens after its keyword.
struct Token {
    enum Kind { NUMBER, WORD, STRING } kind;
    double number;
    std::string text;
};

class TextSource : public Source {
public:
    // Keeps a reference to the token vector, which must stay unchanged while this source is used.
    explicit TextSource(const std::vector<Token>& t) : t_(t) {}
    bool more() override { return pos_ < t_.size(); }
    // A word or string token fails the read without being consumed.
    bool number(double* v) {
        if (pos_ >= t_.size() || t_[pos_].kind != Token::NUMBER) return false;
        *v = t_[pos_++].number;
        return true;
    }
    bool vdc(double* v) override { return number(v); }
    bool real(double* v) override { return number(v); }
    // Values outside the 32-bit range fail. The cast truncates toward zero, so 2.7 becomes 2 and
    // -2.7 becomes -2.
    bool integer(long* v) override {
        double d;
        if (!number(&d) || d < -2147483648.0 || d > 2147483647.0) return false;
        *v = static_cast<long>(d);
        return true;
    }
    bool index(long* v) override { return integer(v); }
    bool colourIndex(long* v) override { return integer(v); }
    // A word is matched against the names without regard to case and yields its position. An
    // unknown word fails. A number falls through to integer, so numeric enumerations are accepted
    // too.
    bool enumerated(long* v, const char* const* names) override {
        if (pos_ < t_.size() && t_[pos_].kind == Token::WORD && names) {
            for (int i = 0; names[i]; i++)
                if (names[i][0] && wordEquals(t_[pos_].text, names[i])) {
                    *v = i;
                    pos_++;
                    return true;
                }
            return false;
        }
        return integer(v);
    }
    bool directColour(long rgb[3]) override {
        for (int i = 0; i < 3; i++)
            if (!integer(&rgb[i])) return false;
        return true;
    }
    bool string(std::string* s) override {
        if (pos_ >= t_.size() || t_[pos_].kind != Token::STRING) return false;
        *s = t_[pos_++].text;
        return true;
    }
    // Ignores the local precision and row structure and reads columns x rows values in a flat run.
    // The decoder has already bounded that product.
    bool cells(Meta& m, long nx, long ny, long, bool direct, std::vector<Colour>* out) override {
        for (long i = 0; i < nx * ny; i++) {
            if (direct) {
                long v[3];
                if (!directColour(v)) return false;
                out->push_back(m.directText(v));
            } else {
                long v;
                if (!colourIndex(&v)) return false;
                out->push_back(Colour::indexed(v));
            }
        }
        return true;
    }
    // Whole-word comparison without regard to case: "on" equals "ON", but "ONE" does not.
    static bool wordEquals(const std::string& a, const char* b) {
        size_t i = 0;
        for (; i < a.size() && b[i]; i++)
            if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
        return i == a.size() && !b[i];
    }

private:
    const std::vector<Token>& t_;
    size_t pos_ = 0;
};

// Enumerations.
const char* const kVdcTypes[] = {"INTEGER", "REAL", nullptr};
// The position of each name is the value stored. For example "SCALED" in kWidthModes gives 1, the
// same number the binary encoding carries.
const char* const kModes[] = {"ABSTRACT", "METRIC", nullptr};
const char* const kColourModes[] = {"INDEXED", "DIRECT", nullptr};
const char* const kWidthModes[] = {"ABS", "SCALED", "FRACTIONAL", "MM", nullptr};
const char* const kOnOff[] = {"OFF", "ON", nullptr};
const char* const kFinal[] = {"NOTFINAL", "FINAL", nullptr};
const char* const kPaths[] = {"RIGHT", "LEFT", "UP", "DOWN", nullptr};
const char* const kHoriz[] = {"NORMHORIZ", "LEFT", "CTR", "RIGHT", "CONTHORIZ", nullptr};
const char* const kVert[] = {"NORMVERT", "TOP", "CAP", "HALF", "BASE", "BOTTOM", "CONTVERT", nullptr};
const char* const kInterior[] = {"HOLLOW", "SOLID", "PAT", "HATCH", "EMPTY", nullptr};
const char* const kEdgeFlags[] = {"INVIS", "VIS", "CLOSEINVIS", "CLOSEVIS", nullptr};
const char* const kClose[] = {"PIE", "CHORD", nullptr};
const char* const kRealForms[] = {"FLOAT", "FIXED", nullptr};

// Clear-text keywords by class and element number (index = element number).
const char* const kKeywords[8][36] = {
    {"", "BEGMF", "ENDMF", "BEGPIC", "BEGPICBODY", "ENDPIC", nullptr},
    {"", "MFVERSION", "MFDESC", "VDCTYPE", "INTEGERPREC", "REALPREC", "INDEXPREC", "COLRPREC", "COLRINDEXPREC",
     "MAXCOLRINDEX", "COLRVALUEEXT", "MFELEMLIST", "BEGMFDEFAULTS", "FONTLIST", "CHARSETLIST", "CHARCODING",
     nullptr},
    {"", "SCALEMODE", "COLRMODE", "LINEWIDTHMODE", "MARKERSIZEMODE", "EDGEWIDTHMODE", "VDCEXT", "BACKCOLR",
     nullptr},
    {"", "VDCINTEGERPREC", "VDCREALPREC", "AUXCOLR", "TRANSPARENCY", "CLIPRECT", "CLIP", nullptr},
    {"", "LINE", "DISJTLINE", "MARKER", "TEXT", "RESTRTEXT", "APNDTEXT", "POLYGON", "POLYGONSET", "CELLARRAY",
     "GDP", "RECT", "CIRCLE", "ARC3PT", "ARC3PTCLOSE", "ARCCTR", "ARCCTRCLOSE", "ELLIPSE", "ELLIPARC",
     "ELLIPARCCLOSE", nullptr},
    {"", "LINEINDEX", "LINETYPE", "LINEWIDTH", "LINECOLR", "MARKERINDEX", "MARKERTYPE", "MARKERSIZE",
     "MARKERCOLR", "TEXTINDEX", "TEXTFONTINDEX", "TEXTPREC", "CHAREXPAN", "CHARSPACE", "TEXTCOLR", "CHARHEIGHT",
     "CHARORI", "TEXTPATH", "TEXTALIGN", "CHARSETINDEX", "ALTCHARSETINDEX", "FILLINDEX", "INTSTYLE", "FILLCOLR",
     "HATCHINDEX", "PATINDEX", "EDGEINDEX", "EDGETYPE", "EDGEWIDTH", "EDGECOLR", "EDGEVIS", "FILLREFPT",
     "PATTABLE", "PATSIZE", "COLRTABLE", "ASF"},
    {nullptr},
    {nullptr},
};

// The rectangle, circle, arc and ellipse elements (class 4, elements 11 to 19): how many VDC values each
// has and whether a close type (pie or chord) follows them.
struct ShapeForm {
    int vdcs;
    bool closed;
};
// Indexed by element number minus 11. CIRCLE's 3 values are a centre and a radius. ARCCTR's 7 are
// a centre, start and end vectors, and a radius. ELLIPARC's 10 are a centre, two diameter ends,
// and start and end vectors.
const ShapeForm kShapes[] = {
    {4, false},   // 11 RECT
    {3, false},   // 12 CIRCLE
    {6, false},   // 13 ARC3PT
    {6, true},    // 14 ARC3PTCLOSE
    {7, false},   // 15 ARCCTR
    {7, true},    // 16 ARCCTRCLOSE
    {6, false},   // 17 ELLIPSE
    {10, false},  // 18 ELLIPARC
    {10, true},   // 19 ELLIPARCCLOSE
};

// Bits of a clear-text precision given as a range or a maximum.
int _bitsFor(double maxValue) {
    // Steps by whole bytes while the value reaches 2 to the power of bits, up to 32. For example
    // 255 gives 8, 256 gives 16 and 70000 gives 24.
    int bits = 8;
    while (bits < 32 && maxValue >= ldexp(1.0, bits)) bits += 8;
    return bits;
}

// ---------------------------------------------------------------------------------------------------------
// The decoder: one element from a source into the metafile.
class Decoder {
public:
    // Writes straight into m. Descriptor elements change it at once, and drawing elements are
    // appended to the last picture.
    explicit Decoder(Meta& m) : m_(m) {}
    std::string error;
    // Set by END METAFILE. Both parse loops stop on it and fail at the end without it.
    bool sawEnd = false;

    // A direct colour as the encoding being read scales it.
    Colour scaledDirect(const long v[3]) const { return textual_ ? m_.directText(v) : m_.direct(v, m_.colourPrecision); }
    // Follows the colour mode of the picture being read, which is indexed before any picture
    // exists. COLOUR SELECTION MODE must therefore come before the colours it governs.
    bool colour(Source& s, Colour* c) {
        if (m_.currentColourMode() == 1) {
            long v[3];
            if (!s.directColour(v)) return false;
            *c = scaledDirect(v);
        } else {
            long i;
            if (!s.colourIndex(&i)) return false;
            *c = Colour::indexed(i);
        }
        return true;
    }
    // Reads x, y pairs until the parameters run out, so a dangling odd value fails. The element
    // must hold at least minimum pairs and at most kMaxPoints.
    bool points(Source& s, Elem* e, size_t minimum) {
        while (s.more()) {
            double x, y;
            if (!s.vdc(&x) || !s.vdc(&y)) return false;
            if (e->v.size() >= 2 * kMaxPoints) return false;
            e->v.push_back(x);
            e->v.push_back(y);
        }
        return e->v.size() >= 2 * minimum;
    }
    // Reads exactly n values. Anything left over in the element is ignored.
    bool vdcs(Source& s, Elem* e, int n) {
        for (int i = 0; i < n; i++) {
            double x;
            if (!s.vdc(&x)) return false;
            e->v.push_back(x);
        }
        return true;
    }

    // Decodes element (cls, id); false when its parameters are damaged.
    bool decode(int cls, int id, Source& s, bool textual) {
        // Stored so that the private precision readers know which encoding's rules apply.
        textual_ = textual;
        Elem e;
        e.cls = cls;
        e.id = id;
        long a, b, c;
        double x;
        std::string str;
        switch (cls) {
        case 0:
            switch (id) {
            case 1:
                // The name is optional, and a failure to read it is not an error.
                if (s.more() && s.string(&str)) m_.name = str;
                return true;
            case 2:
                sawEnd = true;
                return true;
            // The extent defaults from the VDC type in force now, so VDC TYPE must precede BEGIN
            // PICTURE to affect it.
            case 3: {
                Picture p;
                if (s.more()) s.string(&p.name);
                p.extent = m_.defaultExtent();
                m_.pictures.push_back(p);
                return true;
            }
            // BEGIN PICTURE BODY and END PICTURE need an open picture. Only elements read while
            // inBody is set reach the body.
            case 4:
                if (m_.pictures.empty()) return false;
                m_.pictures.back().inBody = true;
                return true;
            case 5:
                if (m_.pictures.empty()) return false;
                m_.pictures.back().inBody = false;
                return true;
            }
            return true;
        case 1:
            switch (id) {
            case 2:
                if (s.string(&str)) m_.description = str;
                return true;
            case 3:
                if (!s.enumerated(&a, kVdcTypes)) return false;
                m_.vdcReal = a == 1;
                return true;
            case 4:
                return precision(s, &m_.intPrecision);
            case 5:
                return realPrecision(s, &m_.realForm, &m_.realWhole, &m_.realFraction);
            case 6:
                return precision(s, &m_.indexPrecision);
            case 7:
                // In clear text the value is the largest component. It sets both the bit width and
                // the top of each component's range, for example 1000 gives 16 bits and a top of
                // 1000. A value of 0 or less makes the top 255.
                if (textual) {
                    if (!s.integer(&a)) return false;
                    m_.colourPrecision = _bitsFor(static_cast<double>(a));
                    m_.colourMax[0] = m_.colourMax[1] = m_.colourMax[2] = a > 0 ? a : 255;
                    return true;
                }
                // In binary only whole-byte widths from 8 to 32 are accepted.
                if (!s.integer(&a) || (a != 8 && a != 16 && a != 24 && a != 32)) return false;
                m_.colourPrecision = static_cast<int>(a);
                return true;
            case 8:
                if (textual) {
                    if (!s.integer(&a)) return false;
                    m_.colourIndexPrecision = _bitsFor(static_cast<double>(a));
                    return true;
                }
                if (!s.integer(&a) || (a != 8 && a != 16 && a != 24 && a != 32)) return false;
                m_.colourIndexPrecision = static_cast<int>(a);
                return true;
            // Setting the extent also makes binary direct colours scale by it instead of by their
            // bit width.
            case 10: {
                long lo[3], hi[3];
                if (!s.directColour(lo) || !s.directColour(hi)) return false;
                for (int i = 0; i < 3; i++) {
                    m_.colourMin[i] = lo[i];
                    m_.colourMax[i] = hi[i];
                }
                m_.colourExtentSet = true;
                return true;
            }
            // Replaces the whole list. Reading stops quietly at the first value that is not a
            // string.
            case 13:
                m_.fonts.clear();
                while (s.more() && s.string(&str)) m_.fonts.push_back(str);
                return true;
            }
            return true;  // other descriptor elements: not needed for drawing
        case 2: {
            // Picture descriptor elements apply to the last picture begun.
            if (m_.pictures.empty()) return false;
            Picture& p = m_.pictures.back();
            switch (id) {
            case 1:
                if (!s.enumerated(&a, kModes)) return false;
                // The mode and scale factor are read only to check them and are then discarded.
                if (s.more()) s.float32(&x);
                return true;
            case 2:
                if (!s.enumerated(&a, kColourModes)) return false;
                p.colourMode = a == 1 ? 1 : 0;
                return true;
            case 3:
            case 4:
            case 5:
                // Stores the enumeration's position: 0 absolute, 1 scaled, 2 fractional, 3
                // millimetres.
                if (!s.enumerated(&a, kWidthModes)) return false;
                (id == 3 ? p.lineWidthMode : id == 4 ? p.markerSizeMode : p.edgeWidthMode) = static_cast<int>(a);
                return true;
            case 6: {
                double v[4];
                for (double& d : v)
                    if (!s.vdc(&d)) return false;
                // Kept in the order read, with no normalisation, so x1 may exceed x2.
                p.extent = cl_rect{v[0], v[1], v[2], v[3]};
                return true;
            }
            case 7: {
                long v[3];
                if (!s.directColour(v)) return false;
                // The background is always read as a direct colour, whatever the colour selection
                // mode.
                p.background = scaledDirect(v);
                return true;
            }
            }
            return true;
        }
        case 3:
            switch (id) {
            case 1:
                // The VDC precisions change the metafile state at once. Clip rectangle and
                // indicator fall through to be stored in the body.
                return precision(s, &m_.vdcIntPrecision);
            case 2:
                return realPrecision(s, &m_.vdcRealForm, &m_.vdcRealWhole, &m_.vdcRealFraction);
            case 5:
                if (!vdcs(s, &e, 4)) return false;
                break;
            case 6:
                if (!s.enumerated(&a, kOnOff)) return false;
                e.n.push_back(a);
                break;
            default:
                return true;
            }
            break;
        case 4:
            switch (id) {
            case 1:
            case 3:
            case 7:
                // POLYLINE, POLYMARKER and POLYGON need at least one point.
                if (!points(s, &e, 1)) return false;
                break;
            case 2:
                if (!points(s, &e, 2)) return false;
                // Drops a trailing unpaired point. For example 5 points (10 values) become 8
                // values, which is two segments.
                e.v.resize(e.v.size() / 4 * 4);
                break;
            case 4:  // text: its point; restricted text: its box, then its point
            case 5:
                if (!vdcs(s, &e, id == 4 ? 2 : 4) || !s.enumerated(&a, kFinal) || !s.string(&e.s)) return false;
                e.n.push_back(a);
                break;
            case 6:
                if (!s.enumerated(&a, kFinal) || !s.string(&e.s)) return false;
                e.n.push_back(a);
                break;
            // Each vertex is followed by its edge flag, so e.v holds pairs and e.n one flag per
            // vertex.
            case 8:
                while (s.more()) {
                    if (!vdcs(s, &e, 2) || !s.enumerated(&a, kEdgeFlags)) return false;
                    if (e.n.size() >= kMaxPoints) return false;
                    e.n.push_back(a);
                }
                if (e.n.empty()) return false;
                break;
            case 9: {
                if (!vdcs(s, &e, 6) || !s.integer(&a) || !s.integer(&b) || !s.integer(&c)) return false;
                // Both counts must be at least 1 and each is at most 2 to the 20th, and so is
                // their product.
                if (a < 1 || b < 1 || a > kMaxCells || b > kMaxCells || a * b > kMaxCells) return false;
                e.n = {a, b, c};
                bool direct = m_.currentColourMode() == 1;
                if (!s.cells(m_, a, b, c, direct, &e.c)) return false;
                // A source that decodes a different number of cells than columns x rows is
                // refused.
                if (static_cast<long>(e.c.size()) != a * b) return false;
                break;
            }
            case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: {
                const ShapeForm& form = kShapes[id - 11];
                // The kShapes entry gives the VDC count, and the pie or chord enumeration follows
                // for the closing forms.
                if (!vdcs(s, &e, form.vdcs)) return false;
                if (form.closed) {
                    if (!s.enumerated(&a, kClose)) return false;
                    e.n.push_back(a);
                }
                break;
            }
            default:
                return true;  // generalized drawing primitives are not drawn
            }
            break;
        case 5:
            switch (id) {
            // Index-valued attributes: line type, marker type, font index, hatch, pattern and edge
            // type.
            case 2: case 6: case 10: case 24: case 25: case 27:
                if (!s.index(&a)) return false;
                e.n.push_back(a);
                break;
            case 3: case 7: case 28: {
                // An absolute width mode (0) reads the size as a VDC and any other mode reads it
                // as a real. Without a picture the scaled mode is assumed.
                int mode = m_.pictures.empty() ? 1
                           : id == 3 ? m_.pictures.back().lineWidthMode
                           : id == 7 ? m_.pictures.back().markerSizeMode
                                     : m_.pictures.back().edgeWidthMode;
                if (!(mode == 0 ? s.vdc(&x) : s.real(&x))) return false;
                e.v.push_back(x);
                break;
            }
            case 12: case 13:
                if (!s.real(&x)) return false;
                e.v.push_back(x);
                break;
            case 15:
                if (!s.vdc(&x)) return false;
                e.v.push_back(x);
                break;
            // Line, marker, text, fill and edge colours are read through the current colour mode.
            case 4: case 8: case 14: case 23: case 29: {
                Colour col;
                if (!colour(s, &col)) return false;
                e.c.push_back(col);
                break;
            }
            case 16:
                // Character orientation: the up vector's x and y, then the base vector's x and y.
                if (!vdcs(s, &e, 4)) return false;
                break;
            case 17:
                if (!s.enumerated(&a, kPaths)) return false;
                e.n.push_back(a);
                break;
            case 18: {
                double r1, r2;
                // Horizontal and vertical alignment, then the two continuous alignment reals.
                if (!s.enumerated(&a, kHoriz) || !s.enumerated(&b, kVert) || !s.real(&r1) || !s.real(&r2)) return false;
                e.n = {a, b};
                e.v = {r1, r2};
                break;
            }
            case 22:
                if (!s.enumerated(&a, kInterior)) return false;
                e.n.push_back(a);
                break;
            case 30:
                if (!s.enumerated(&a, kOnOff)) return false;
                e.n.push_back(a);
                break;
            case 34: {
                // A start index followed by direct colours until the parameters end, at most 65536
                // of them. These are always direct, whatever the colour mode.
                if (!s.colourIndex(&a)) return false;
                e.n.push_back(a);
                while (s.more()) {
                    long v[3];
                    if (!s.directColour(v)) return false;
                    if (e.c.size() >= 65536) return false;
                    e.c.push_back(scaledDirect(v));
                }
                break;
            }
            default:
                return true;
            }
            break;
        default:
            return true;  // escape, external, segment and application-structure elements
        }
        // Drawing elements outside a picture body have nothing to draw on: they are skipped.
        if (m_.pictures.empty() || !m_.pictures.back().inBody) return true;
        // Reached only for elements that broke out of the switch. A drawing element read before
        // BEGIN PICTURE BODY or after END PICTURE has already returned above without being stored.
        m_.pictures.back().body.push_back(std::move(e));
        return true;
    }

private:
    // In clear text the precision is given as a minimum and maximum. The larger magnitude is
    // doubled for the sign. For example -32768 and 32767 give _bitsFor(65536), which is 24.
    bool precision(Source& s, int* bits) {
        long a, b;
        if (textual_) {
            if (!s.integer(&a) || !s.integer(&b)) return false;
            double m = fabs(static_cast<double>(a)) > fabs(static_cast<double>(b)) ? fabs(static_cast<double>(a))
                                                                                     : fabs(static_cast<double>(b));
            *bits = _bitsFor(m * 2);
            return true;
        }
        if (!s.integer(&a) || (a != 8 && a != 16 && a != 24 && a != 32)) return false;
        *bits = static_cast<int>(a);
        return true;
    }
    bool realPrecision(Source& s, int* form, int* whole, int* fraction) {
        long a, b, c;
        if (textual_) {
            double lo, hi;
            // The clear-text form reads and checks the three values but leaves the stored form
            // unchanged, since clear-text numbers are parsed as doubles anyway.
            return s.real(&lo) && s.real(&hi) && s.integer(&a);
        }
        if (!s.enumerated(&a, kRealForms) || !s.integer(&b) || !s.integer(&c)) return false;
        // Accepted binary pairs: floating 9/23 or 12/52, and fixed 16/16 or 32/32.
        bool ok = (a == 0 && ((b == 9 && c == 23) || (b == 12 && c == 52))) ||
                  (a == 1 && ((b == 16 && c == 16) || (b == 32 && c == 32)));
        if (!ok) return false;
        *form = static_cast<int>(a);
        *whole = static_cast<int>(b);
        *fraction = static_cast<int>(c);
        return true;
    }
    Meta& m_;
    bool textual_ = false;
};

// ---------------------------------------------------------------------------------------------------------
bool _readAll(FILE* in, std::string* data) {
    if (!in) return false;
    data->clear();
    char buffer[65536];
    size_t n;
    // Reads to the end of the stream in 64 KiB chunks. A read error ends the loop the same way the
    // end of the stream does.
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
        data->append(buffer, n);
        if (static_cast<long>(data->size()) > kMaxFile) return false;
    }
    return true;
}

bool _parseBinary(const std::string& data, Meta* m, std::string* why) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size(), pos = 0;
    Decoder d(*m);
    // Reused for every element. Each element's parameters are copied here so that a long form
    // split into partitions becomes one contiguous run.
    std::vector<unsigned char> params;
    int elements = 0;
    // A header needs two bytes. Bytes after END METAFILE are never read.
    while (pos + 2 <= n && !d.sawEnd) {
        unsigned word = (p[pos] << 8) | p[pos + 1];
        pos += 2;
        // Class is the top 4 bits, element the next 7 and length the low 5. For example 0x0020 is
        // class 0, element 1, length 0, which is BEGIN METAFILE with no parameters.
        int cls = word >> 12, id = (word >> 5) & 0x7f;
        size_t len = word & 0x1f;
        params.clear();
        // A length of 31 announces the long form.
        if (len == 31) {
            // Long form: partitions of a 15-bit length, the high bit telling that another follows.
            for (;;) {
                if (pos + 2 > n) {
                    *why = "element header past the end";
                    return false;
                }
                unsigned pw = (p[pos] << 8) | p[pos + 1];
                pos += 2;
                size_t part = pw & 0x7fff;
                if (pos + part > n) {
                    *why = "element longer than the file";
                    return false;
                }
                params.insert(params.end(), p + pos, p + pos + part);
                // Partitions, like short parameter lists, are padded to an even length, so an odd
                // part skips one byte.
                pos += part + (part & 1);
                if (!(pw & 0x8000)) break;
            }
        } else {
            if (pos + len > n) {
                *why = "element longer than the file";
                return false;
            }
            params.assign(p + pos, p + pos + len);
            pos += len + (len & 1);
        }
        // Checked before the no-op test, so even a leading no-op element is refused.
        if (elements == 0 && !(cls == 0 && id == 1)) {
            *why = "no BEGIN METAFILE";
            return false;
        }
        // The class field holds 0 to 15, and 10 to 15 are refused.
        if (cls > 9) {
            *why = "undefined element class";
            return false;
        }
        if (cls == 0 && id == 0) continue;  // no-op
        // The source spans only this element's parameters, so reads cannot run into the next
        // header.
        BinarySource s(*m, params.data(), params.size());
        if (!d.decode(cls, id, s, false)) {
            char buf[64];
            snprintf(buf, sizeof buf, "bad parameters of element %d/%d", cls, id);
            *why = buf;
            return false;
        }
        // Counts only decoded elements, which is what the BEGIN METAFILE test above relies on.
        elements++;
    }
    if (!d.sawEnd) {
        *why = "no END METAFILE";
        return false;
    }
    return true;
}

// Splits clear text into elements: the keyword and its tokens.
bool _parseText(const std::string& data, Meta* m, std::string* why) {
    size_t n = data.size(), pos = 0;
    Decoder d(*m);
    int elements = 0;
    std::vector<Token> tokens;
    while (pos < n && !d.sawEnd) {
        // Keyword.
        while (pos < n && (isspace(static_cast<unsigned char>(data[pos])) || data[pos] == ';' || data[pos] == '/'))
            pos++;
        // Only separators and comments remained before the end.
        if (pos >= n) break;
        // Comments run between two percent signs and may appear between elements.
        if (data[pos] == '%') {
            size_t e = data.find('%', pos + 1);
            if (e == std::string::npos) {
                *why = "comment not closed";
                return false;
            }
            pos = e + 1;
            continue;
        }
        std::string keyword;
        // Letters and digits are upper-cased, and underscores and dollar signs are dropped, so
        // "beg_mf" becomes "BEGMF".
        while (pos < n && (isalnum(static_cast<unsigned char>(data[pos])) || data[pos] == '_' || data[pos] == '$')) {
            if (data[pos] != '_' && data[pos] != '$') keyword.push_back(static_cast<char>(toupper(static_cast<unsigned char>(data[pos]))));
            pos++;
            if (keyword.size() > 64) {
                *why = "keyword too long";
                return false;
            }
        }
        // A keyword cannot start with punctuation such as a quote or parenthesis.
        if (keyword.empty()) {
            *why = "no element keyword";
            return false;
        }
        // Tokens up to the element's end.
        tokens.clear();
        bool ended = false;
        // Whitespace, commas and parentheses only separate tokens. A semicolon or slash ends the
        // element.
        while (pos < n && !ended) {
            char ch = data[pos];
            if (isspace(static_cast<unsigned char>(ch)) || ch == ',' || ch == '(' || ch == ')') {
                pos++;
            } else if (ch == ';' || ch == '/') {
                pos++;
                ended = true;
            } else if (ch == '%') {
                size_t e = data.find('%', pos + 1);
                if (e == std::string::npos) {
                    *why = "comment not closed";
                    return false;
                }
                pos = e + 1;
            } else if (ch == '\'' || ch == '"') {
                Token t{Token::STRING, 0, ""};
                pos++;
                for (;;) {
                    if (pos >= n) {
                        *why = "string not closed";
                        return false;
                    }
                    if (data[pos] == ch) {
                        if (pos + 1 < n && data[pos + 1] == ch) {
                            t.text.push_back(ch);
                            pos += 2;
                            continue;
                        }
                        pos++;
                        break;
                    }
                    t.text.push_back(data[pos++]);
                }
                tokens.push_back(t);
            } else if (isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '+' || ch == '.') {
                const char* start = data.c_str() + pos;
                char* end = nullptr;
                double v = strtod(start, &end);
                if (end == start) {
                    *why = "bad number";
                    return false;
                }
                pos += end - start;
                // Based integers such as 16#FF read the base with strtod and the digits with
                // strtol, giving 255. The base must lie between 2 and 16.
                if (pos < n && data[pos] == '#') {  // based integer: base#digits
                    if (!(v >= 2 && v <= 16)) {
                        *why = "bad number base";
                        return false;
                    }
                    int base = static_cast<int>(v);
                    if (base < 2 || base > 16) {
                        *why = "bad number base";
                        return false;
                    }
                    pos++;
                    const char* ds = data.c_str() + pos;
                    char* de = nullptr;
                    v = static_cast<double>(strtol(ds, &de, base));
                    pos += de - ds;
                }
                // An overflow such as 1e999 gives infinity, which is stored as 0.
                if (!isfinite(v)) v = 0;
                tokens.push_back(Token{Token::NUMBER, v, ""});
            } else if (isalpha(static_cast<unsigned char>(ch)) || ch == '_') {
                Token t{Token::WORD, 0, ""};
                while (pos < n && (isalnum(static_cast<unsigned char>(data[pos])) || data[pos] == '_' || data[pos] == '$')) {
                    if (data[pos] != '_' && data[pos] != '$') t.text.push_back(data[pos]);
                    pos++;
                }
                tokens.push_back(t);
            } else {
                *why = "unexpected character";
                return false;
            }
            // Bounds the tokens of one element at 1048576.
            if (tokens.size() > 4 * kMaxPoints) {
                *why = "element too long";
                return false;
            }
        }
        // Searches classes 0 to 5 and skips the empty name at index 0. The first exact match gives
        // the class and element number.
        int cls = -1, id = -1;
        for (int c = 0; c < 6 && cls < 0; c++)
            for (int i = 1; i < 36 && kKeywords[c][i]; i++)
                if (keyword == kKeywords[c][i]) {
                    cls = c;
                    id = i;
                    break;
                }
        // The first element, known or not, must be BEGMF.
        if (elements == 0 && !(cls == 0 && id == 1)) {
            *why = "no BEGMF";
            return false;
        }
        elements++;
        // An unknown keyword still counts as an element. Its tokens are discarded with the next
        // element's.
        if (cls < 0) continue;  // an element of a later version: skipped
        // tokens is cleared for the next element, so this source is used only during this decode
        // call.
        TextSource s(tokens);
        if (!d.decode(cls, id, s, true)) {
            *why = "bad parameters of " + keyword;
            return false;
        }
    }
    if (!d.sawEnd) {
        *why = "no ENDMF";
        return false;
    }
    return true;
}

bool _isBinary(const std::string& data) {
    // The first 16-bit word must be class 0, element 1, with any 5-bit length, so words 0x0020 to
    // 0x003F qualify.
    return data.size() >= 2 && ((static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])) >> 5 == 1;
}

bool _isText(const std::string& data) {
    // After leading whitespace, up to 8 letters are collected (with underscores and dollar signs
    // dropped) and upper-cased. They must spell exactly BEGMF, so "BEGMFX" fails and "beg_mf"
    // passes.
    size_t p = 0;
    while (p < data.size() && isspace(static_cast<unsigned char>(data[p]))) p++;
    std::string k;
    while (p < data.size() && k.size() < 8 && (isalpha(static_cast<unsigned char>(data[p])) || data[p] == '_' || data[p] == '$')) {
        if (data[p] != '_' && data[p] != '$') k.push_back(static_cast<char>(toupper(static_cast<unsigned char>(data[p]))));
        p++;
    }
    return k == "BEGMF";
}

}  // namespace

// A direct colour with each component scaled from lo..hi to 0..255 (0 where the range is empty), clamped.
static Colour _scaledColour(const long v[3], const double lo[3], const double hi[3]) {
    Colour c;
    c.isIndexed = false;
    c.index = 0;
    int rgb[3];
    for (int i = 0; i < 3; i++) {
        // For example a range of 0 to 1000 and a value of 500 give 0.5, then 0.5 * 255 + 0.5
        // rounds to 128.
        double f = hi[i] > lo[i] ? (v[i] - lo[i]) / (hi[i] - lo[i]) : 0;
        if (f < 0) f = 0;
        if (f > 1) f = 1;
        rgb[i] = static_cast<int>(f * 255 + 0.5);
    }
    c.r = rgb[0];
    c.g = rgb[1];
    c.b = rgb[2];
    return c;
}

// Binary components span the colour value extent when one was given, else the whole range of their bits.
Colour Meta::direct(const long v[3], int bits) const {
    // Without an extent the top is 2 to the power of bits, minus 1. For example with 16 bits,
    // 32768 gives 32768 / 65535 * 255 + 0.5, which rounds to 128.
    if (colourExtentSet) return directText(v);
    double top = ldexp(1.0, bits) - 1;
    const double lo[3] = {0, 0, 0}, hi[3] = {top, top, top};
    return _scaledColour(v, lo, hi);
}

// Clear-text components span the colour value extent, which the colour precision sets too.
Colour Meta::directText(const long v[3]) const {
    // With the default range of 0 to 255 the components pass through unchanged.
    const double lo[3] = {static_cast<double>(colourMin[0]), static_cast<double>(colourMin[1]),
                          static_cast<double>(colourMin[2])};
    const double hi[3] = {static_cast<double>(colourMax[0]), static_cast<double>(colourMax[1]),
                          static_cast<double>(colourMax[2])};
    return _scaledColour(v, lo, hi);
}

// The last picture is the one being read, so colour mode changes apply from the element after
// them.
int Meta::currentColourMode() const { return pictures.empty() ? 0 : pictures.back().colourMode; }

// Real VDCs default to the unit square, and integer VDCs to 0 to 32767 on both axes.
cl_rect Meta::defaultExtent() const { return vdcReal ? cl_rect{0, 0, 1, 1} : cl_rect{0, 0, 32767, 32767}; }

// The two encodings are recognised from the first bytes, binary first. On failure the Meta may
// already hold what was read before the damaged element.
bool ReadMetafile(FILE* in, Meta* m, std::string* why) {
    std::string data;
    if (!_readAll(in, &data)) {
        *why = "file too large";
        return false;
    }
    bool ok;
    if (_isBinary(data)) ok = _parseBinary(data, m, why);
    else if (_isText(data)) ok = _parseText(data, m, why);
    else {
        *why = "not a metafile";
        return false;
    }
    // A well-formed metafile with no BEGIN PICTURE is still refused.
    if (ok && m->pictures.empty()) {
        *why = "no picture";
        ok = false;
    }
    return ok;
}

}  // namespace cgmi
