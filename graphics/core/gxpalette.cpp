// The palette builder: colour tree, box splitting and mapping.
#include "core/gxpalette.h"
#include <cstring>
#include "graphics/gxerror.h"

// Reduces the colours of one or more images to a palette of at most 256 entries and maps pixels to
// it. Colours are gathered as weighted sums in the leaves of a 16-way tree over red, green, blue
// and alpha. Resolving turns those sums into means and squared errors, rolls them up to the root,
// then either gives each leaf its own entry or splits boxes of colour space until the palette is
// full. Calls go in the order init, add images, resolve, map, term; mapping relies on the leaf
// indices that resolving writes.
struct GxPaletteNode {
    GxPaletteMoments m;
    // Palette entry of a leaf, written while resolving; on inner nodes it carries no meaning.
    int32_t index;
    // The slot number holds one bit per channel: red 8, green 4, blue 2, alpha 1.
    GxPaletteNode* child[16];
};

namespace {

// The palette builder's memory tag.
constexpr uint32_t kPaletteTag = 0x411;

// One level per bit of the top six bits of a channel, so a leaf covers four adjacent 8-bit values
// in each channel.
constexpr int kLevels = 6;
// Red and blue are scaled down before errors are measured, so an equal difference in green or
// alpha counts for more. ColourOf multiplies by the reciprocals.
constexpr float kR = 0.5093697f, kB = 0.19420783f, kInv255 = 0.003921569f;
uint32_t g_interleave[64];

// Spreads six bits four apart with the order reversed: the top bit lands in the lowest nibble. So
// 32 becomes 1, and 1 becomes 1 << 20.
void BuildInterleave() {
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t v = 0;
        for (int k = 0; k < 6; ++k)
            if (i & (1u << (5 - k))) v |= 1u << (4 * k);
        g_interleave[i] = v;
    }
}

// Packs the path from root to leaf, one nibble per level with the root's choice lowest.
// Opaque-free pure red {255, 0, 0, 0} gives 0x888888, which is child 8 at each level.
uint32_t Key(const uint8_t* c) {
    return (g_interleave[c[0] >> 2] << 3) | (g_interleave[c[1] >> 2] << 2) | (g_interleave[c[2] >> 2] << 1) |
           g_interleave[c[3] >> 2];
}

GxPaletteNode* NewNode(GxPaletteBuilder* b) {
    // A pool entry arrives uncleared, and the tree walks depend on null children and zero sums.
    auto* n = static_cast<GxPaletteNode*>(GxBlockPoolTake(b->nodePool, gxHINTOBJECT | kPaletteTag));
    if (n) std::memset(n, 0, sizeof(*n));
    return n;
}

void AddColour(GxPaletteBuilder* b, const uint8_t* c, float w) {
    uint32_t key = Key(c);
    GxPaletteNode* n = b->root;
    for (int level = 0; level < kLevels && n; ++level) {
        uint32_t i = (key >> (4 * level)) & 15;
        if (!n->child[i]) n->child[i] = NewNode(b);
        n = n->child[i];
    }
    // A node could not be allocated: this colour is dropped and the tree stays valid.
    if (!n) return;
    // Only the two bits below the leaf's cell are summed here; Finish adds the cell's origin
    // later. For 203 the cell starts at 200 and 3 is summed, which keeps the float sums small.
    float r = kR * (c[0] & 3) * kInv255, g = (c[1] & 3) * kInv255, bl = kB * (c[2] & 3) * kInv255,
          a = (c[3] & 3) * kInv255;
    n->m.w += w;
    n->m.r += w * r;
    n->m.g += w * g;
    n->m.b += w * bl;
    n->m.a += w * a;
    // For now q is a plain sum of squares; Finish turns it into squared error about the mean.
    n->m.q += w * (r * r + g * g + bl * bl + a * a);
}

// Joins two finished sets. The combined error is both errors plus the squared distance between the
// means over (1/w1 + 1/w2): two unit weights at 0 and 1 give 1 / 2 = 0.5. This must come before
// the sums below are changed, as it needs the separate means.
void Merge(GxPaletteMoments& m1, const GxPaletteMoments& m2) {
    if (m1.w > 0 && m2.w > 0) {
        float dr = m1.r / m1.w - m2.r / m2.w, dg = m1.g / m1.w - m2.g / m2.w, db = m1.b / m1.w - m2.b / m2.w,
              da = m1.a / m1.w - m2.a / m2.w;
        m1.q = m1.q + m2.q + (dr * dr + dg * dg + db * db + da * da) / (1 / m1.w + 1 / m2.w);
    } else {
        m1.q += m2.q;
    }
    m1.w += m2.w;
    m1.r += m2.r;
    m1.g += m2.g;
    m1.b += m2.b;
    m1.a += m2.a;
}

// Works bottom-up, with base as the cell's origin in 8-bit channel units. Leaves are altered in
// place, so this has to run once, after the last colour is added; a second pass would shift them
// again.
void Finish(GxPaletteNode* n, int level, const int base[4]) {
    if (level == kLevels) {
        GxPaletteMoments& m = n->m;
        if (m.w > 0) {
            // Sum of squares less squared sum over weight. Shifting all colours alike does not
            // change this error, so it is taken before the origin is added. Rounding can push it
            // just below zero, hence the clamp.
            m.q -= (m.r * m.r + m.g * m.g + m.b * m.b + m.a * m.a) / m.w;
            if (m.q < 0) m.q = 0;
        }
        m.r += m.w * kR * base[0] * kInv255;
        m.g += m.w * base[1] * kInv255;
        m.b += m.w * kB * base[2] * kInv255;
        m.a += m.w * base[3] * kInv255;
        return;
    }
    int below = kLevels - level - 1;  // levels under each child
    std::memset(&n->m, 0, sizeof(n->m));
    n->index = 0;
    for (int i = 0; i < 16; ++i) {
        GxPaletteNode* c = n->child[i];
        if (!c) continue;
        // Width of a child's cell: 128 under the root, down to 4 for the leaves.
        int step = 1 << (below + 2);
        int cb[4] = {base[0] + ((i >> 3) & 1) * step, base[1] + ((i >> 2) & 1) * step, base[2] + ((i >> 1) & 1) * step,
                     base[3] + (i & 1) * step};
        Finish(c, level + 1, cb);
        Merge(n->m, c->m);
    }
}

int CountLeaves(const GxPaletteNode* n, int level) {
    if (level == kLevels) return 1;
    int count = 0;
    for (const GxPaletteNode* c : n->child)
        if (c) count += CountLeaves(c, level + 1);
    return count;
}

// Divides out weight and channel scaling. The 255.99 lets truncation land on the intended byte,
// with a mean of 1.0 giving 255. A set without weight gives all zeros.
GxRGBA ColourOf(const GxPaletteMoments& m) {
    auto clamp = [](float v) -> uint8_t {
        int i = static_cast<int>(v);
        return static_cast<uint8_t>(i >= 255 ? 255 : (i < 0 ? 0 : i));
    };
    if (m.w <= 0) return {0, 0, 0, 0};
    return {clamp(255.99f * m.r / m.w * 1.9632107f), clamp(255.99f * m.g / m.w),
            clamp(255.99f * m.b / m.w * 5.1491227f), clamp(255.99f * m.a / m.w)};
}

void IndexLeaves(GxPaletteNode* n, int level, int32_t* next, GxRGBA* palette) {
    if (level == kLevels) {
        n->index = *next;
        palette[(*next)++] = ColourOf(n->m);
        return;
    }
    for (GxPaletteNode* c : n->child)
        if (c) IndexLeaves(c, level + 1, next, palette);
}

// Cell of a node at `level` with origin `base` (tree units 0..64): size 64 >> level.
void BoxMoments(const GxPaletteNode* n, int level, const int base[4], const uint8_t lo[4], const uint8_t hi[4],
                GxPaletteMoments& out) {
    int size = 64 >> level;
    bool inside = true, outside = false;
    for (int c = 0; c < 4; ++c) {
        if (base[c] >= hi[c] || base[c] + size <= lo[c]) outside = true;
        if (base[c] < lo[c] || base[c] + size > hi[c]) inside = false;
    }
    if (outside) return;
    if (inside) {
        Merge(out, n->m);
        return;
    }
    int half = size / 2;
    for (int i = 0; i < 16; ++i) {
        const GxPaletteNode* ch = n->child[i];
        if (!ch) continue;
        int cb[4] = {base[0] + ((i >> 3) & 1) * half, base[1] + ((i >> 2) & 1) * half, base[2] + ((i >> 1) & 1) * half,
                     base[3] + (i & 1) * half};
        BoxMoments(ch, level + 1, cb, lo, hi, out);
    }
}

GxPaletteMoments MomentsOf(const GxPaletteBuilder* b, const uint8_t lo[4], const uint8_t hi[4]) {
    GxPaletteMoments m = {0, 0, 0, 0, 0, 0};
    const int base[4] = {0, 0, 0, 0};
    BoxMoments(b->root, 0, base, lo, hi, m);
    return m;
}

// Unlike BoxMoments this has no shortcut for nodes wholly inside, since each leaf in the box must
// receive the index.
void AssignLeaves(GxPaletteNode* n, int level, const int base[4], const uint8_t lo[4], const uint8_t hi[4],
                  int32_t index) {
    int size = 64 >> level;
    for (int c = 0; c < 4; ++c)
        if (base[c] >= hi[c] || base[c] + size <= lo[c]) return;
    if (level == kLevels) {
        n->index = index;
        return;
    }
    int half = size / 2;
    for (int i = 0; i < 16; ++i) {
        GxPaletteNode* ch = n->child[i];
        if (!ch) continue;
        int cb[4] = {base[0] + ((i >> 3) & 1) * half, base[1] + ((i >> 2) & 1) * half, base[2] + ((i >> 1) & 1) * half,
                     base[3] + (i & 1) * half};
        AssignLeaves(ch, level + 1, cb, lo, hi, index);
    }
}

// Looks for a cut of the box along one channel that lowers its total error, halving the range each
// step, so a 64-wide box needs six probes rather than 63. Returns the lowest total met, or the
// box's own error with cut at -1 when no probe improved on it.
float CutSearch(const GxPaletteBuilder* b, int box, int channel, int* cut) {
    const GxPaletteMoments& t = b->moments[box];
    float best = t.q;
    int lo = b->lo[box][channel], hi = b->hi[box][channel];
    *cut = -1;
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        uint8_t l[4], h[4];
        std::memcpy(l, b->lo[box], 4);
        std::memcpy(h, b->hi[box], 4);
        h[channel] = static_cast<uint8_t>(mid);
        GxPaletteMoments L = MomentsOf(b, l, h);
        float wu = t.w - L.w;
        // With one side empty there is no mean to compare, so the search moves towards the side
        // that holds the weight.
        if (L.w <= 0) {
            lo = mid;
            continue;
        }
        if (wu <= 0) {
            hi = mid;
            continue;
        }
        float ur = t.r - L.r, ug = t.g - L.g, ub = t.b - L.b, ua = t.a - L.a;
        float dr = L.r / L.w - ur / wu, dg = L.g / L.w - ug / wu, db = L.b / L.w - ub / wu, da = L.a / L.w - ua / wu;
        // Merge solved for the other part: the upper side's error follows from the whole and the
        // lower side, saving a second tree walk.
        float qu = t.q - L.q - (dr * dr + dg * dg + db * db + da * da) / (1 / L.w + 1 / wu);
        if (L.q + qu < best) {
            best = L.q + qu;
            *cut = mid;
        }
        // Moves the cut into the side with the larger error, to even the two out.
        if (L.q >= qu)
            hi = mid;
        else
            lo = mid;
    }
    return best;
}

// Children go first, because giving back a node may free the block that holds its child pointers.
void FreeNodes(GxPaletteBuilder* b, GxPaletteNode* n) {
    if (!n) return;
    for (GxPaletteNode* c : n->child) FreeNodes(b, c);
    GxBlockPoolGive(b->nodePool, n);
}

// The entry nearest a colour, for colours that were never added.
uint8_t Nearest(const GxPaletteBuilder* b, const uint8_t* c) {
    // Plain squared distance on 8-bit values, without the channel scaling; on a tie the lower
    // entry wins.
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < b->entries; ++i) {
        const GxRGBA& p = b->palette[i];
        long d = (p.red - c[0]) * (p.red - c[0]) + (p.green - c[1]) * (p.green - c[1]) +
                 (p.blue - c[2]) * (p.blue - c[2]) + (p.alpha - c[3]) * (p.alpha - c[3]);
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

uint8_t MapColour(const GxPaletteBuilder* b, const uint8_t* c) {
    uint32_t key = Key(c);
    const GxPaletteNode* n = b->root;
    for (int level = 0; level < kLevels; ++level) {
        n = n->child[(key >> (4 * level)) & 15];
        if (!n) return Nearest(b, c);
    }
    return static_cast<uint8_t>(n->index);
}

}  // namespace

GxBool GxPaletteBuilderInit(GxPaletteBuilder* b) {
    BuildInterleave();
    std::memset(b, 0, sizeof(*b));
    b->nodePool = GxBlockPoolNew(sizeof(GxPaletteNode), 1024, 4, gxHINTOBJECT | kPaletteTag);
    if (!b->nodePool) return GX_FALSE;
    b->root = NewNode(b);
    if (!b->root) {
        GxBlockPoolDispose(b->nodePool);
        b->nodePool = nullptr;
        return GX_FALSE;
    }
    return GX_TRUE;
}

void GxPaletteBuilderAddImage(GxPaletteBuilder* b, const GxImage* img, float weight) {
    if (!img->pixels) return;
    for (int32_t y = 0; y < img->height; ++y) {
        const uint8_t* row = img->pixels + y * img->stride;
        for (int32_t x = 0; x < img->width; ++x) {
            if (img->depth == 32) {
                AddColour(b, row + x * 4, weight);
            } else if ((img->depth == 4 || img->depth == 8) && img->palette) {
                // 4-bit images are read as one pixel per byte, with the index in the low nibble.
                uint8_t index = img->depth == 4 ? (row[x] & 15) : row[x];
                // The address of red is read as four bytes, so GxRGBA must keep red, green, blue
                // and alpha adjacent in that order.
                AddColour(b, &img->palette[index].red, weight);
            }
        }
    }
}

int32_t GxPaletteBuilderResolve(GxRGBA* palette, int32_t n, GxPaletteBuilder* b) {
    // Indices are stored in a byte, which limits the palette to 256 entries.
    if (n > 256) n = 256;
    if (n < 1) return 0;
    const int base[4] = {0, 0, 0, 0};
    Finish(b->root, 0, base);
    std::memset(palette, 0, sizeof(GxRGBA) * n);
    std::memset(b->palette, 0, sizeof(b->palette));
    int leaves = CountLeaves(b->root, 0);
    // Few enough leaves: each gets an entry of its own and no splitting is needed. A tree with no
    // colours also ends here and returns 0.
    if (leaves <= n) {
        int32_t next = 0;
        IndexLeaves(b->root, 0, &next, b->palette);
        b->entries = next;
        std::memcpy(palette, b->palette, sizeof(GxRGBA) * next);
        return next;
    }
    int boxes = 1;
    std::memset(b->lo[0], 0, 4);
    // Sets each upper bound to 64, so the first box spans the whole tree.
    std::memset(b->hi[0], 64, 4);
    b->moments[0] = MomentsOf(b, b->lo[0], b->hi[0]);
    b->error[0] = b->moments[0].q;
    while (boxes < n) {
        int pick = -1;
        // The box with the largest error is split next; those at zero are finished.
        for (int i = 0; i < boxes; ++i)
            if (b->error[i] > 0 && (pick < 0 || b->error[i] > b->error[pick])) pick = i;
        if (pick < 0) break;
        float best = 0;
        int bestChannel = -1, bestCut = -1;
        for (int c = 0; c < 4; ++c) {
            int cut;
            float total = CutSearch(b, pick, c, &cut);
            if (bestChannel < 0 || total < best) {
                best = total;
                bestChannel = c;
                bestCut = cut;
            }
        }
        // The picked box keeps the part below the cut and the new box takes the rest: 0..64 cut at
        // 20 becomes 0..20 and 20..64, with 20 itself in the new one.
        if (bestCut >= 0 && best < b->error[pick]) {
            std::memcpy(b->lo[boxes], b->lo[pick], 4);
            std::memcpy(b->hi[boxes], b->hi[pick], 4);
            b->hi[pick][bestChannel] = static_cast<uint8_t>(bestCut);
            b->lo[boxes][bestChannel] = static_cast<uint8_t>(bestCut);
            b->moments[pick] = MomentsOf(b, b->lo[pick], b->hi[pick]);
            b->moments[boxes] = MomentsOf(b, b->lo[boxes], b->hi[boxes]);
            b->error[pick] = b->moments[pick].q;
            b->error[boxes] = b->moments[boxes].q;
            ++boxes;
        } else {
            // No cut helps this box, so it is retired; otherwise it would be picked again forever.
            b->error[pick] = 0;
        }
    }
    // Boxes that were never made stay cleared.
    for (int i = 0; i < boxes; ++i) {
        // The boxes divide the space without overlap, so each leaf is given exactly one index.
        AssignLeaves(b->root, 0, base, b->lo[i], b->hi[i], i);
        b->palette[i] = ColourOf(b->moments[i]);
    }
    b->entries = boxes;
    std::memcpy(palette, b->palette, sizeof(GxRGBA) * boxes);
    return boxes < n ? boxes : n;
}

// Writes one index byte per pixel. The extent comes from img, not from the two unnamed arguments,
// so pixels must have room for img's width and height at the given stride.
const GxImage* GxPaletteBuilderMapImage(uint8_t* pixels, int32_t stride, int32_t, int32_t, GxPaletteBuilder* b,
                                        const GxImage* img) {
    for (int32_t y = 0; y < img->height; ++y) {
        const uint8_t* row = img->pixels + y * img->stride;
        uint8_t* out = pixels + y * stride;
        for (int32_t x = 0; x < img->width; ++x) {
            const uint8_t* c;
            if (img->depth == 32)
                c = row + x * 4;
            else
                c = &img->palette[img->depth == 4 ? (row[x] & 15) : row[x]].red;
            out[x] = MapColour(b, c);
        }
    }
    return img;
}

// Nodes are returned before their pool is disposed of. After a failed init both pointers are null
// and this does nothing.
void GxPaletteBuilderTerm(GxPaletteBuilder* b) {
    FreeNodes(b, b->root);
    b->root = nullptr;
    GxBlockPoolDispose(b->nodePool);
    b->nodePool = nullptr;
}
