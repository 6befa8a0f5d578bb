// Reading a level description, line by line; the first fault refuses it.
#include "leveldesc.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <algorithm>

namespace ks_level {

namespace {

// One line's words and where they came from.
class Line {
public:
    // The file name is held by reference, so a Line must not outlive the string it was built with.
    // The words are expected to hold at least the keyword, since the error texts below read word 0
    // without a check.
    Line(const std::string& file, int number, std::vector<std::string> words)
        : m_File(file), m_Number(number), m_Words(std::move(words)) {}

    int Number() const { return m_Number; }
    size_t Count() const { return m_Words.size(); }
    // No bounds check: callers test Has(i) first, or come here after a Number or Numbers call has
    // proved the word is there.
    const std::string& Word(size_t i) const { return m_Words[i]; }
    bool Has(size_t i) const { return i < m_Words.size(); }

    // Sets the error "<file>:<line>: <reason>"; always false.
    bool Fail(std::string* error, const std::string& reason) const {
        *error = m_File + ":" + std::to_string(m_Number) + ": " + reason;
        return false;
    }
    // Reads word i as one finite float and writes *out only on success. The whole word must be a
    // number, so "1.5" passes while "1.5m", "nan" and "inf" are refused.
    bool Number(size_t i, float* out, std::string* error) const {
        if (!Has(i)) return Fail(error, "'" + m_Words[0] + "' needs more values");
        const std::string& w = m_Words[i];
        char* end = nullptr;
        // strtof sets errno on a range error but does not clear it on success, so a value left by
        // an earlier call would make a good number fail.
        errno = 0;
        const float v = std::strtof(w.c_str(), &end);
        if (end == w.c_str() || *end != '\0' || errno != 0 || !std::isfinite(v))
            return Fail(error, "'" + w + "' is not a number");
        *out = v;
        return true;
    }
    // Reads n words in a row and stops at the first bad one; values before it are already in `out`
    // by then, so callers read into a local array or give up on the line.
    bool Numbers(size_t first, int n, float* out, std::string* error) const {
        for (int k = 0; k < n; ++k)
            if (!Number(first + size_t(k), &out[k], error)) return false;
        return true;
    }
    // Fails when words are left after `used`.
    bool End(size_t used, std::string* error) const {
        // `used` counts the keyword too. For "level yard x" the caller passes 2, three words are
        // there, and word 2, 'x', is reported.
        if (m_Words.size() > used) return Fail(error, "unexpected '" + m_Words[used] + "' after '" + m_Words[0] + "'");
        return true;
    }

private:
    const std::string& m_File;
    int m_Number;
    std::vector<std::string> m_Words;
};

// Names are 1 to 31 ASCII letters, digits or '_'. The ranges are spelled out so that the answer
// does not depend on the locale.
bool IsName(const std::string& s) {
    if (s.empty() || s.size() > 31) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Takes words first..first+2 as red, green and blue, both ends of 0..2 included. *out is written
// once all three pass, so a refused colour leaves the old one in place.
bool Colour(const Line& l, size_t first, V3* out, std::string* error) {
    float c[3];
    if (!l.Numbers(first, 3, c, error)) return false;
    for (float v : c)
        if (v < 0 || v > 2) return l.Fail(error, "a colour value must lie in 0..2");
    *out = {c[0], c[1], c[2]};
    return true;
}

// Turns word i into a Facing and leaves *out alone when it fails. 'up' is accepted for panels;
// panes, stairs and ramps pass allowUp as false, and the error text then leaves it out of the
// list.
bool FacingWord(const Line& l, size_t i, bool allowUp, Facing* out, std::string* error) {
    if (!l.Has(i)) return l.Fail(error, "'" + l.Word(0) + "' needs a direction (n, s, e, w)");
    const std::string& w = l.Word(i);
    if (w == "n")
        *out = kNorth;
    else if (w == "s")
        *out = kSouth;
    else if (w == "e")
        *out = kEast;
    else if (w == "w")
        *out = kWest;
    else if (w == "up" && allowUp)
        *out = kUp;
    else
        return l.Fail(error, "'" + w + "' is not a direction (n, s, e, w" + std::string(allowUp ? ", up)" : ")"));
    return true;
}

// The extent lo..hi of two corners, refusing an empty one on the axes asked for.
bool Extent(const Line& l, const float* a, const float* b, bool x, bool y, bool z, V3* lo, V3* hi, std::string* error) {
    *lo = {std::fmin(a[0], b[0]), std::fmin(a[1], b[1]), std::fmin(a[2], b[2])};
    *hi = {std::fmax(a[0], b[0]), std::fmax(a[1], b[1]), std::fmax(a[2], b[2])};
    // Equal coordinates fail on an axis that was asked for. Callers with a flat shape pass false
    // for the axis it is flat on and check that flatness themselves.
    if ((x && !(hi->x > lo->x)) || (y && !(hi->y > lo->y)) || (z && !(hi->z > lo->z)))
        return l.Fail(error, "'" + l.Word(0) + "' has no extent (two corners share a coordinate)");
    return true;
}

// Fills one Level from lines handed over in file order. Each handler picks its words by index,
// checks them, stores the result and ends by refusing leftover words. The entry may already be
// stored when that last check fails, so after a false return the Level is partly filled.
class Reader {
public:
    Reader(Level* level, std::string* error) : m_Level(level), m_Error(error) {}

    // Expects a line with at least one word. Order in the file matters: a material must be defined
    // before a line uses it, and a node grid sees just the solids, ramps and props read before it.
    bool Read(const Line& l) {
        const std::string& k = l.Word(0);
        if (k == "level") return LevelLine(l);
        if (k == "sun") return SunLine(l);
        if (k == "sky") return SkyLine(l);
        // Words 1 to 3 are the colour, so four words with the keyword are used up.
        if (k == "ambient") return Colour(l, 1, &m_Level->ambient, m_Error) && l.End(4, m_Error);
        if (k == "detail") return DetailLine(l);
        if (k == "occlusion") return OcclusionLine(l);
        if (k == "material") return MaterialLine(l);
        if (k == "ground") return GroundLine(l);
        if (k == "box") return BoxLine(l);
        if (k == "wall") return WallLine(l);
        if (k == "panel") return PanelLine(l);
        if (k == "glass" || k == "sign") return PaneLine(l);
        if (k == "stairs") return StairsLine(l);
        if (k == "ramp") return RampLine(l);
        if (k == "crate" || k == "barrel") return PropLine(l);
        if (k == "spawn") return SpawnLine(l);
        if (k == "region") return RegionLine(l);
        if (k == "node") return NodeLine(l);
        if (k == "nodes") return NodesLine(l);
        if (k == "hint") return HintLine(l);
        if (k == "lamp") return LampLine(l);
        return l.Fail(m_Error, "unknown keyword '" + k + "'");
    }

    // What can only be judged once every line is read.
    bool Finish(const std::string& file, int lastLine) {
        // These faults belong to no single line, so they are reported at the last line read.
        const Line end(file, lastLine, {"end"});
        if (m_Level->name.empty()) return end.Fail(m_Error, "no 'level' line names the level");
        if (m_Level->boxes.empty()) return end.Fail(m_Error, "the level has no ground or solids");
        int players = 0;
        for (const Spawn& s : m_Level->spawns) players += s.kind == kSpawnPlayer ? 1 : 0;
        if (players == 0) return end.Fail(m_Error, "the level has no 'spawn player' line");
        // Nodes are tested here and not when read, because a solid may be written after the node
        // it covers. Nodes made by a grid are tested as well and report the line of their grid.
        for (const Node& n : m_Level->nodes) {
            const Line at(file, n.line, {"node"});
            const int solid = SolidAt(n.at);
            if (solid >= 0) return at.Fail(m_Error, "the node lies inside the solid of line " + std::to_string(solid));
        }
        // Someone starting inside a wall could never move.
        for (const Spawn& sp : m_Level->spawns) {
            const Line at(file, sp.line, {"spawn"});
            const int solid = SolidAt(sp.at);
            if (solid >= 0)
                return at.Fail(m_Error, "the spawn point lies inside the solid of line " + std::to_string(solid));
        }
        return true;
    }

private:
    bool Fail(const Line& l, const std::string& reason) { return l.Fail(m_Error, reason); }

    // The line of the solid a point a little above `p` lies in; -1 when in none.
    int SolidAt(V3 p) const {
        // The point is tested 0.1 above `p`, so standing exactly on a floor does not count as
        // lying in it. With a floor topping out at y 0, a spawn at y 0 is tested at 0.1 and is
        // clear; a box from 0 to 2 around it is hit. Points exactly on a side face are outside.
        for (const Box& b : m_Level->boxes)
            if (p.x > b.lo.x && p.x < b.hi.x && p.z > b.lo.z && p.z < b.hi.z && p.y + 0.1f > b.lo.y &&
                p.y + 0.1f < b.hi.y)
                return b.line;
        return -1;
    }

    // Returns the index into the level's materials, which boxes, panels and ramps store in place
    // of the name. On -1 the error is already set, so callers just return false.
    int FindMaterial(const Line& l, size_t i) {
        if (!l.Has(i)) {
            Fail(l, "'" + l.Word(0) + "' needs a material");
            return -1;
        }
        for (size_t m = 0; m < m_Level->materials.size(); ++m)
            if (m_Level->materials[m].name == l.Word(i)) return int(m);
        Fail(l, "material '" + l.Word(i) + "' is not defined (a 'material' line must come first)");
        return -1;
    }

    bool LevelLine(const Line& l) {
        // An empty name means no 'level' line was read yet. That holds because IsName refuses an
        // empty word, and Finish relies on the same test.
        if (!m_Level->name.empty()) return Fail(l, "the level is named twice");
        if (!l.Has(1) || !IsName(l.Word(1))) return Fail(l, "'level' needs a name of letters, digits and '_'");
        m_Level->name = l.Word(1);
        return l.End(2, m_Error);
    }
    // Words are azimuth, elevation, then the colour. A second 'sun' line replaces the first, and
    // the same goes for 'sky', 'ambient', 'detail' and 'occlusion'; a second 'level' line is an
    // error.
    bool SunLine(const Line& l) {
        float a[2];
        if (!l.Numbers(1, 2, a, m_Error) || !Colour(l, 3, &m_Level->sunColour, m_Error)) return false;
        if (a[1] < 5 || a[1] > 90) return Fail(l, "the sun's elevation must lie in 5..90 degrees");
        m_Level->sunAzimuth = a[0];
        m_Level->sunElevation = a[1];
        return l.End(6, m_Error);
    }
    bool SkyLine(const Line& l) {
        // Words 1 to 3 are the zenith, 4 to 6 the horizon and 7 the cloud cover. The values go
        // straight into the level and the cover is checked after it is stored.
        if (!Colour(l, 1, &m_Level->zenith, m_Error) || !Colour(l, 4, &m_Level->horizon, m_Error) ||
            !l.Number(7, &m_Level->clouds, m_Error))
            return false;
        if (m_Level->clouds < 0 || m_Level->clouds > 1) return Fail(l, "the cloud cover must lie in 0..1");
        return l.End(8, m_Error);
    }
    bool DetailLine(const Line& l) {
        if (!l.Number(1, &m_Level->detail, m_Error)) return false;
        if (m_Level->detail < 0.25f || m_Level->detail > 4) return Fail(l, "the detail must lie in 0.25..4 metres");
        return l.End(2, m_Error);
    }
    bool OcclusionLine(const Line& l) {
        if (!l.Number(1, &m_Level->occlusion, m_Error)) return false;
        if (m_Level->occlusion < 1 || m_Level->occlusion > 100)
            return Fail(l, "the occlusion reach must lie in 1..100 metres");
        return l.End(2, m_Error);
    }
    bool MaterialLine(const Line& l) {
        // Has(2) covers the name and the texture; a missing scale is reported by the Number call
        // further down.
        if (!l.Has(2)) return Fail(l, "'material' needs a name, a texture and a scale");
        if (!IsName(l.Word(1)) || !IsName(l.Word(2)))
            return Fail(l, "material and texture names are letters, digits and '_'");
        // The words that follow a material in a line cannot name one: "door 6 1 2 door" would be read two ways.
        for (const char* word : {"door", "window", "top", "side"})
            if (l.Word(1) == word)
                return Fail(l, "'" + l.Word(1) + "' is a word of the format and cannot name a material");
        for (const Material& m : m_Level->materials)
            if (m.name == l.Word(1)) return Fail(l, "material '" + m.name + "' is defined twice");
        // Shine and bump start at 0, which stands for "not given": a value written in the file
        // must be above 0.
        Material m{l.Word(1), l.Word(2), 0, 0, 0, l.Number()};
        if (!l.Number(3, &m.scale, m_Error)) return false;
        if (!(m.scale > 0.05f)) return Fail(l, "a material's scale must be above 0.05 metres");
        // Then, in any order, once each: how much it reflects and how deep its relief is.
        size_t i = 4;
        bool shine = false, bump = false;
        // Walks word and value pairs from word 4. For "material steel plate 2 bump 1 shine 0.4", i
        // goes 4, 6, 8 and the line ends clean at 8. An unknown word stops the loop, and End then
        // reports it because i still points at it.
        for (; l.Has(i); i += 2) {
            const std::string& word = l.Word(i);
            // `seen` is null for any other word, which ends the loop, and otherwise points at the
            // flag that catches a repeat.
            bool* seen = word == "shine" ? &shine : word == "bump" ? &bump : nullptr;
            if (!seen) break;
            if (*seen) return Fail(l, "'" + word + "' is given twice");
            *seen = true;
            if (!l.Has(i + 1)) return Fail(l, "'" + word + "' needs a value");
            float* value = word == "shine" ? &m.shine : &m.bump;
            if (!l.Number(i + 1, value, m_Error)) return false;
            if (word == "shine" && !(m.shine > 0 && m.shine <= 1))
                return Fail(l, "a material's shine must be above 0 and at most 1");
            if (word == "bump" && !(m.bump > 0 && m.bump <= 4))
                return Fail(l, "a material's bump must be above 0 and at most 4");
        }
        m_Level->materials.push_back(m);
        return l.End(i, m_Error);
    }
    // Words are the material, x0 z0 x1 z1 and an optional height, which stays 0 when left out.
    bool GroundLine(const Line& l) {
        const int m = FindMaterial(l, 1);
        if (m < 0) return false;
        float v[5] = {0, 0, 0, 0, 0};
        if (!l.Numbers(2, 4, v, m_Error)) return false;
        if (l.Has(6) && !l.Number(6, &v[4], m_Error)) return false;
        // The ground is a slab 0.5 thick whose top lies at the given height: at height 2 it spans
        // y 1.5 to 2. Being an ordinary box, it takes part in every test made against solids.
        const float a[3] = {v[0], v[4] - 0.5f, v[1]}, b[3] = {v[2], v[4], v[3]};
        Box box{};
        if (!Extent(l, a, b, true, true, true, &box.lo, &box.hi, m_Error)) return false;
        box.material = box.top = m;
        box.line = l.Number();
        m_Level->boxes.push_back(box);
        // With the height there are seven words, without it six.
        return l.End(l.Has(6) ? 7 : 6, m_Error);
    }
    bool BoxLine(const Line& l) {
        const int m = FindMaterial(l, 1);
        if (m < 0) return false;
        float v[6];
        if (!l.Numbers(2, 6, v, m_Error)) return false;
        Box box{};
        // The first three values are one corner and the next three the opposite one; Extent sorts
        // them, so the corners may be written in either order.
        if (!Extent(l, v, v + 3, true, true, true, &box.lo, &box.hi, m_Error)) return false;
        box.material = box.top = m;
        box.line = l.Number();
        size_t used = 8;
        // The top face shares the box's material unless 'top' names another. A 'top' with no word
        // after it is refused inside FindMaterial.
        if (l.Has(8)) {
            if (l.Word(8) != "top") return Fail(l, "unexpected '" + l.Word(8) + "' (only 'top <material>' may follow)");
            if ((box.top = FindMaterial(l, 9)) < 0) return false;
            used = 10;
        }
        m_Level->boxes.push_back(box);
        return l.End(used, m_Error);
    }

    // A wall along x or z, centred on its line, cut by doors and windows:
    // the pieces between openings, a lintel over each and a sill under each
    // window (lintels and sills reach a little into the pieces beside them,
    // so no seam opens between their faces).
    bool WallLine(const Line& l) {
        const int m = FindMaterial(l, 1);
        if (m < 0) return false;
        float v[7];
        if (!l.Numbers(2, 7, v, m_Error)) return false;
        const float x0 = v[0], z0 = v[1], x1 = v[2], z1 = v[3], y0 = v[4], height = v[5], thick = v[6];
        // Exact comparison is enough here, since the same coordinate written twice parses to the
        // same float. A slanting wall and one whose two points coincide both leave the two flags
        // false.
        const bool alongX = z0 == z1 && x0 != x1, alongZ = x0 == x1 && z0 != z1;
        if (!alongX && !alongZ) return Fail(l, "a wall runs along x or along z between two different points");
        if (!(height > 0) || !(thick > 0)) return Fail(l, "a wall needs a height and a thickness above 0");
        // Openings are measured from the end with the smaller coordinate, whichever point is
        // written first. A wall from x 10 to x 2 starts at 2, so a door at 1 of width 1 spans x 3
        // to 4.
        const float start = alongX ? std::fmin(x0, x1) : std::fmin(z0, z1);
        const float length = alongX ? std::fabs(x1 - x0) : std::fabs(z1 - z0);
        const float across = alongX ? z0 : x0;
        // `at` runs along the wall from `start`; `bottom` and `top` are heights above the wall's
        // base, not world heights. `panel` is a material index, or -1 for an open hole.
        struct Opening {
            float at, width, bottom, top;
            int panel;
        };
        std::vector<Opening> openings;
        size_t i = 9;
        while (l.Has(i)) {
            const std::string& word = l.Word(i);
            Opening o{0, 0, 0, 0, -1};
            if (word == "door") {
                float d[3];
                if (!l.Numbers(i + 1, 3, d, m_Error)) return false;
                // A door gives position, width and height, and its bottom is the wall's base.
                o = {d[0], d[1], 0, d[2], -1};
                i += 4;
            } else if (word == "window") {
                float d[4];
                if (!l.Numbers(i + 1, 4, d, m_Error)) return false;
                // A window gives position, width, sill height and its own height, so a sill of 1
                // and a height of 1.2 put the top at 2.2.
                o = {d[0], d[1], d[2], d[2] + d[3], -1};
                i += 5;
            } else {
                return Fail(l, "unexpected '" + word + "' in a wall (only 'door' and 'window' may follow)");
            }
            // A word after the opening's numbers that starts no new opening must be the material
            // filling it. This is why MaterialLine keeps 'door' and 'window' from being material
            // names.
            if (l.Has(i) && l.Word(i) != "door" && l.Word(i) != "window") {
                if ((o.panel = FindMaterial(l, i)) < 0) return false;
                ++i;
            }
            if (!(o.width > 0) || !(o.top > o.bottom) || o.bottom < 0)
                return Fail(l, "an opening needs a width and a height above 0");
            if (o.at < 0 || o.at + o.width > length)
                return Fail(l, "an opening at " + std::to_string(o.at) + " of width " + std::to_string(o.width) +
                                   " goes past the wall's end (length " + std::to_string(length) + ")");
            if (o.top > height) return Fail(l, "an opening is taller than its wall");
            // Openings may touch but not overlap: 2 to 3 and 3 to 4 are both accepted, 2 to 3 and
            // 2.5 to 4 are not.
            for (const Opening& p : openings)
                if (o.at < p.at + p.width && p.at < o.at + o.width) return Fail(l, "two openings of the wall overlap");
            openings.push_back(o);
        }
        // The loop below sweeps from the start of the wall to its end and keeps just the end of
        // the last opening, so the openings must come in order of position.
        std::sort(openings.begin(), openings.end(), [](const Opening& a, const Opening& b) { return a.at < b.at; });
        // Adds the box for the stretch a..b along the wall and ylo..yhi above its base, swapping x
        // and z for a wall along z.
        auto add = [&](float a, float b, float ylo, float yhi) {
            // Empty pieces are dropped here, so the loop need not treat them apart: the sill of a
            // door, the lintel of an opening as tall as the wall, the piece between two touching
            // openings.
            if (!(b > a) || !(yhi > ylo)) return;
            Box box{};
            box.lo = alongX ? V3{start + a, y0 + ylo, across - thick / 2} : V3{across - thick / 2, y0 + ylo, start + a};
            box.hi = alongX ? V3{start + b, y0 + yhi, across + thick / 2} : V3{across + thick / 2, y0 + yhi, start + b};
            box.material = box.top = m;
            box.line = l.Number();
            m_Level->boxes.push_back(box);
        };
        // The ends reach half the thickness past the end points, so walls meeting at a corner fill it.
        const float reach = 0.05f;
        float from = -thick / 2;
        // For a wall 10 long, 3 high and 0.2 thick with "door 4 1 2", this gives a piece from -0.1
        // to 4, a lintel from 3.95 to 5.05 between heights 2 and 3, no sill, and after the loop a
        // last piece from 5 to 10.1.
        for (const Opening& o : openings) {
            add(from, o.at, 0, height);
            // The overlap is clamped to 0..length, so a lintel or sill does not stick out past the
            // wall's end points.
            add(std::fmax(0.0f, o.at - reach), std::fmin(length, o.at + o.width + reach), o.top, height);
            add(std::fmax(0.0f, o.at - reach), std::fmin(length, o.at + o.width + reach), 0, o.bottom);
            if (o.panel >= 0) {
                // The door leaf or the pane, in the wall's middle, seen from both sides.
                for (int side = 0; side < 2; ++side) {
                    Panel p{};
                    // The two sides sit 0.01 either way from the wall's centre line, so they do
                    // not lie in the same plane; each faces away from the other.
                    const float off = side ? 0.01f : -0.01f;
                    p.lo = alongX ? V3{start + o.at, y0 + o.bottom, across + off}
                                  : V3{across + off, y0 + o.bottom, start + o.at};
                    p.hi = alongX ? V3{start + o.at + o.width, y0 + o.top, across + off}
                                  : V3{across + off, y0 + o.top, start + o.at + o.width};
                    p.facing = alongX ? (side ? kNorth : kSouth) : (side ? kEast : kWest);
                    p.material = o.panel;
                    p.line = l.Number();
                    m_Level->panels.push_back(p);
                }
            }
            // The next full-height piece starts at the opening's true edge, not at the widened
            // edge of its lintel.
            from = o.at + o.width;
        }
        // With no openings this is the whole wall in one piece. No check for leftover words
        // follows, because the loop over the openings ran until none were left or refused the
        // line.
        add(from, length + thick / 2, 0, height);
        return true;
    }

    bool PanelLine(const Line& l) {
        const int m = FindMaterial(l, 1);
        if (m < 0) return false;
        float v[6];
        if (!l.Numbers(2, 6, v, m_Error)) return false;
        Panel p{};
        if (!FacingWord(l, 8, true, &p.facing, m_Error)) return false;
        // A panel has no thickness along the axis it faces: x for east and west, z for north and
        // south, y for up. Extent is asked for the other two axes, and the test after it demands
        // equal coordinates on this one.
        const bool flatX = p.facing == kEast || p.facing == kWest, flatZ = p.facing == kNorth || p.facing == kSouth;
        if (!Extent(l, v, v + 3, !flatX, p.facing != kUp, !flatZ, &p.lo, &p.hi, m_Error)) return false;
        if ((flatX && p.lo.x != p.hi.x) || (flatZ && p.lo.z != p.hi.z) || (p.facing == kUp && p.lo.y != p.hi.y))
            return Fail(l, "a panel is flat across the way it faces");
        p.material = m;
        p.line = l.Number();
        m_Level->panels.push_back(p);
        return l.End(9, m_Error);
    }

    // glass|sign x0 y0 z0 x1 y1 z1 facing: a flat pane, no material of its own.
    bool PaneLine(const Line& l) {
        // Without a material the numbers begin at word 1, so the facing is word 7 and the line has
        // eight words.
        float v[6];
        if (!l.Numbers(1, 6, v, m_Error)) return false;
        Panel p{};
        if (!FacingWord(l, 7, false, &p.facing, m_Error)) return false;
        const bool flatX = p.facing == kEast || p.facing == kWest;
        // A pane stands upright, so y must have an extent, together with z when it faces east or
        // west and x when it faces north or south.
        if (!Extent(l, v, v + 3, !flatX, true, flatX, &p.lo, &p.hi, m_Error)) return false;
        if ((flatX && p.lo.x != p.hi.x) || (!flatX && p.lo.z != p.hi.z))
            return Fail(l, "a pane is flat across the way it faces");
        // No material index applies; which of the two lists the pane goes into tells glass from
        // sign.
        p.material = -1;
        p.line = l.Number();
        (l.Word(0) == "glass" ? m_Level->glass : m_Level->signs).push_back(p);
        return l.End(8, m_Error);
    }

    bool StairsLine(const Line& l) {
        const int m = FindMaterial(l, 1);
        if (m < 0) return false;
        float v[7];
        if (!l.Numbers(2, 7, v, m_Error)) return false;
        Facing up;
        if (!FacingWord(l, 9, false, &up, m_Error)) return false;
        // Words 2 to 5 are the rectangle x0 z0 x1 z1, then come the base height and the rise. They
        // are regrouped here as two x, y, z corners.
        const float a[3] = {v[0], v[4], v[1]}, b[3] = {v[2], v[4] + v[5], v[3]};
        V3 lo, hi;
        if (!Extent(l, a, b, true, true, true, &lo, &hi, m_Error)) return false;
        const int steps = int(v[6]);
        // Converting back and comparing refuses a fraction: 4.5 becomes 4, which is not equal to
        // 4.5.
        if (float(steps) != v[6] || steps < 1 || steps > 64) return Fail(l, "the number of steps must be 1..64");
        for (int s = 0; s < steps; ++s) {
            // Step s covers the slice s of the run and rises to (s + 1) / steps of the height.
            const float t0 = float(s) / float(steps), t1 = float(s + 1) / float(steps);
            Box box{};
            // Each step begins as the full extent and is cut down, so it stays solid to the base
            // of the flight. For 4 steps going north over z 0 to 4 with a rise of 2, step 1 spans
            // z 1 to 2 and tops out at 1.
            box.lo = lo;
            box.hi = hi;
            box.hi.y = lo.y + (hi.y - lo.y) * t1;
            // Step 0 is the lowest and lies at the end the climb starts from: the low z or x end
            // for north and east, the high end for south and west. The default case is west, as
            // 'up' was refused above.
            switch (up) {
                case kNorth: box.lo.z = lo.z + (hi.z - lo.z) * t0, box.hi.z = lo.z + (hi.z - lo.z) * t1; break;
                case kSouth: box.hi.z = hi.z - (hi.z - lo.z) * t0, box.lo.z = hi.z - (hi.z - lo.z) * t1; break;
                case kEast: box.lo.x = lo.x + (hi.x - lo.x) * t0, box.hi.x = lo.x + (hi.x - lo.x) * t1; break;
                default: box.hi.x = hi.x - (hi.x - lo.x) * t0, box.lo.x = hi.x - (hi.x - lo.x) * t1; break;
            }
            // Each step reaches back under the one above, so their faces meet without a seam.
            if (s + 1 < steps) {
                const float reach = 0.02f;
                switch (up) {
                    case kNorth: box.hi.z += reach; break;
                    case kSouth: box.lo.z -= reach; break;
                    case kEast: box.hi.x += reach; break;
                    default: box.lo.x -= reach; break;
                }
            }
            box.material = box.top = m;
            box.line = l.Number();
            m_Level->boxes.push_back(box);
        }
        // What characters and bodies walk on: a ramp along the steps' noses (collision only), from the
        // floor one tread before the first riser to the last step. A character walks up it from the
        // floor; a ramp that began at the first riser's top would leave that riser a step to climb.
        if (steps >= 2) {
            // Material -1 marks the slope as collision only, and RampHeight skips ramps by that
            // mark. A single step gets no slope.
            Ramp r{lo, hi, up, -1, -1, l.Number()};
            const float treadX = (hi.x - lo.x) / float(steps), treadZ = (hi.z - lo.z) / float(steps);
            // Shifting the extent one tread back makes the slope pass through the front edge of
            // each step. With 4 steps over z 0 to 4 and a rise of 2 it runs from z -1 to 3; at z
            // 1, the front of step 1, it is 1 high, which is that step's top.
            switch (up) {
                case kNorth: r.lo.z -= treadZ, r.hi.z -= treadZ; break;
                case kSouth: r.lo.z += treadZ, r.hi.z += treadZ; break;
                case kEast: r.lo.x -= treadX, r.hi.x -= treadX; break;
                default: r.lo.x += treadX, r.hi.x += treadX; break;
            }
            m_Level->ramps.push_back(r);
        }
        return l.End(10, m_Error);
    }

    bool RampLine(const Line& l) {
        const int m = FindMaterial(l, 1);
        if (m < 0) return false;
        float v[6];
        if (!l.Numbers(2, 6, v, m_Error)) return false;
        Ramp r{};
        if (!FacingWord(l, 8, false, &r.up, m_Error)) return false;
        // Same word order as for stairs: the rectangle first, then base height and rise. A rise of
        // 0 is refused as having no extent.
        const float a[3] = {v[0], v[4], v[1]}, b[3] = {v[2], v[4] + v[5], v[3]};
        if (!Extent(l, a, b, true, true, true, &r.lo, &r.hi, m_Error)) return false;
        // The sides share the slope's material unless 'side' names another.
        r.material = r.side = m;
        r.line = l.Number();
        size_t used = 9;
        if (l.Has(9)) {
            if (l.Word(9) != "side")
                return Fail(l, "unexpected '" + l.Word(9) + "' (only 'side <material>' may follow)");
            if ((r.side = FindMaterial(l, 10)) < 0) return false;
            used = 11;
        }
        m_Level->ramps.push_back(r);
        return l.End(used, m_Error);
    }

    bool PropLine(const Line& l) {
        Prop p{};
        p.line = l.Number();
        // A size of 1 holds for each prop but a wooden crate that gives its own; the yaw stays 0
        // for barrels, whose lines have no word for it.
        p.size = 1.0f;
        if (!l.Has(1)) return Fail(l, "'" + l.Word(0) + "' needs a kind");
        const std::string& kind = l.Word(1);
        if (l.Word(0) == "crate") {
            if (kind == "wood")
                p.kind = kCrateWood;
            else if (kind == "metal")
                p.kind = kCrateMetal;
            else
                return Fail(l, "'" + kind + "' is not a kind of crate (wood, metal)");
        } else {
            if (kind == "blue")
                p.kind = kBarrelBlue;
            else if (kind == "red")
                p.kind = kBarrelRed;
            else if (kind == "yellow")
                p.kind = kBarrelYellow;
            else
                return Fail(l, "'" + kind + "' is not a kind of barrel (blue, red, yellow)");
        }
        float v[3];
        if (!l.Numbers(2, 3, v, m_Error)) return false;
        p.at = {v[0], v[1], v[2]};
        size_t used = 5;
        // Crates must give a yaw, and just the wooden kind may add a size. A seventh word on a
        // metal crate's line, or a sixth on a barrel's, is refused by End.
        if (p.kind == kCrateWood || p.kind == kCrateMetal) {
            if (!l.Number(5, &p.yaw, m_Error)) return false;
            used = 6;
            if (p.kind == kCrateWood && l.Has(6)) {
                if (!l.Number(6, &p.size, m_Error)) return false;
                if (p.size < 0.3f || p.size > 3) return Fail(l, "a crate's size must lie in 0.3..3 metres");
                used = 7;
            }
        }
        m_Level->props.push_back(p);
        return l.End(used, m_Error);
    }

    bool SpawnLine(const Line& l) {
        Spawn s{};
        s.line = l.Number();
        if (!l.Has(1)) return Fail(l, "'spawn' needs a kind (player, enemy, civilian)");
        const std::string& kind = l.Word(1);
        if (kind == "player")
            s.kind = kSpawnPlayer;
        else if (kind == "enemy")
            s.kind = kSpawnEnemy;
        else if (kind == "civilian")
            s.kind = kSpawnCivilian;
        else
            return Fail(l, "'" + kind + "' is not a kind of spawn point (player, enemy, civilian)");
        float v[4];
        if (!l.Numbers(2, 4, v, m_Error)) return false;
        s.at = {v[0], v[1], v[2]};
        s.yaw = v[3];
        m_Level->spawns.push_back(s);
        return l.End(6, m_Error);
    }

    bool RegionLine(const Line& l) {
        float v[7];
        if (!l.Numbers(1, 7, v, m_Error)) return false;
        Region r{};
        r.id = int32_t(v[0]);
        // The comparison with the float read from the line refuses fractions such as 2.5.
        if (float(r.id) != v[0] || r.id < 1 || r.id > 65535) return Fail(l, "a region's id is a whole number 1..65535");
        if (!Extent(l, v + 1, v + 4, true, true, true, &r.lo, &r.hi, m_Error)) return false;
        r.line = l.Number();
        m_Level->regions.push_back(r);
        return l.End(8, m_Error);
    }

    bool NodeLine(const Line& l) {
        float v[3];
        if (!l.Numbers(1, 3, v, m_Error)) return false;
        // A node placed by hand is stored as given; the one test it gets is the one in Finish for
        // lying inside a solid.
        m_Level->nodes.push_back({{v[0], v[1], v[2]}, l.Number()});
        return l.End(4, m_Error);
    }

    // The height of the walking surface of a ramp at x, z; false where no
    // ramp lies there.
    bool RampHeight(float x, float z, float* y) const {
        // The first ramp in file order that covers the point decides, and points exactly on its
        // edge are outside. On a ramp going north over z 0 to 4 and rising from 0 to 2, z 1 gives
        // t 0.25 and a height of 0.5. *y is untouched when nothing matches.
        for (const Ramp& r : m_Level->ramps) {
            // The slope over a flight of steps is left out: the steps' own
            // solids stand above it, and nodes on a flight are laid by hand.
            if (r.material < 0) continue;
            if (!(x > r.lo.x && x < r.hi.x && z > r.lo.z && z < r.hi.z)) continue;
            float t = 0.0f;
            switch (r.up) {
                case kNorth: t = (z - r.lo.z) / (r.hi.z - r.lo.z); break;
                case kSouth: t = (r.hi.z - z) / (r.hi.z - r.lo.z); break;
                case kEast: t = (x - r.lo.x) / (r.hi.x - r.lo.x); break;
                default: t = (r.hi.x - x) / (r.hi.x - r.lo.x); break;
            }
            *y = r.lo.y + (r.hi.y - r.lo.y) * t;
            return true;
        }
        return false;
    }

    // A grid of nodes over a rectangle at one height, leaving out the points
    // that solids cover or crowd (less than 0.5 m away) or that something
    // overhangs lower than a standing character's head. A point on a ramp
    // rising from the grid's height lies on the ramp's surface, so that the
    // grid reaches up the ramp instead of sitting inside it.
    bool NodesLine(const Line& l) {
        float v[6];
        if (!l.Numbers(1, 6, v, m_Error)) return false;
        // The corners may come in any order; the grid starts from the smaller x and z. Word 5 is
        // the height and word 6 the spacing.
        const float x0 = std::fmin(v[0], v[2]), x1 = std::fmax(v[0], v[2]), z0 = std::fmin(v[1], v[3]),
                    z1 = std::fmax(v[1], v[3]), grid = v[4], step = v[5];
        // A spacing of at least 1 also guarantees that the loops below move forward, and the next
        // test bounds how many points they visit.
        if (!(step >= 1)) return Fail(l, "the spacing of a node grid must be at least 1 metre");
        if ((x1 - x0) / step > 200 || (z1 - z0) / step > 200) return Fail(l, "a node grid of more than 200 x 200");
        const float clear = 0.5f, head = 1.7f;
        // The small allowance keeps the last row and column when repeated adding of the spacing
        // lands a hair past the far edge.
        for (float z = z0; z <= z1 + 1e-3f; z += step)
            for (float x = x0; x <= x1 + 1e-3f; x += step) {
                float y = grid, onRamp = grid;
                // The surface is used when it lies from 0.05 below to 1.5 above the grid's height.
                // A ramp on another storey is ignored and the point stays at the grid's height.
                if (RampHeight(x, z, &onRamp) && onRamp >= grid - 0.05f && onRamp <= grid + 1.5f) y = onRamp;
                bool blocked = false;
                for (const Box& b : m_Level->boxes) {
                    if (!(x > b.lo.x - clear && x < b.hi.x + clear && z > b.lo.z - clear && z < b.hi.z + clear))
                        continue;
                    // The floor under the point must not block it, so a solid whose top is no more
                    // than 0.05 above the point does not count. For a point at y 0, a floor
                    // topping out at 0 passes while a box from 0 to 1 blocks.
                    const bool stands = y + 0.1f > b.lo.y && y + 0.1f < b.hi.y + 1.5f && b.hi.y > y + 0.05f;
                    // For a point at y 0, an underside from 0.3 up to but not including 1.7
                    // blocks; a lintel at 2 leaves the node in place.
                    const bool overhangs = b.lo.y >= y + 0.3f && b.lo.y < y + head;
                    if (stands || overhangs) blocked = true;
                }
                // Each prop counts as a square reaching 0.5 from its centre, whatever its size or
                // yaw, so with the clearance a node stays at least 1 metre away along x or z.
                // Props 1 metre or more above or below the point are ignored.
                for (const Prop& p : m_Level->props)
                    if (std::fabs(x - p.at.x) < 0.5f + clear && std::fabs(z - p.at.z) < 0.5f + clear &&
                        std::fabs(p.at.y - y) < 1.0f)
                        blocked = true;
                if (!blocked) m_Level->nodes.push_back({{x, y, z}, l.Number()});
            }
        return l.End(7, m_Error);
    }

    bool HintLine(const Line& l) {
        Hint h{};
        h.line = l.Number();
        // Has(2) ensures that both the name and the type are there before either is read.
        if (!l.Has(2) || !IsName(l.Word(1)))
            return Fail(l, "'hint' needs a name of letters, digits and '_' and a type");
        h.name = l.Word(1);
        const std::string& type = l.Word(2);
        if (type == "none")
            h.type = kHintNone;
        else if (type == "cover_medium")
            h.type = kHintCoverMedium;
        else if (type == "cover_low")
            h.type = kHintCoverLow;
        else
            return Fail(l, "'" + type + "' is not a hint type (none, cover_medium, cover_low)");
        float v[5];
        if (!l.Numbers(3, 5, v, m_Error)) return false;
        h.at = {v[0], v[1], v[2]};
        h.yaw = v[3];
        h.radius = v[4];
        if (h.radius < 0) return Fail(l, "a hint's zone radius is not negative");
        // Names must be unique among the hints, and the error falls on the later of the two lines.
        for (const Hint& o : m_Level->hints)
            if (o.name == h.name) return Fail(l, "hint '" + h.name + "' is named twice");
        m_Level->hints.push_back(h);
        return l.End(8, m_Error);
    }

    bool LampLine(const Line& l) {
        float v[4];
        if (!l.Numbers(1, 4, v, m_Error)) return false;
        // The colour is left at zero here and filled in by the Colour call below, once the radius
        // has passed.
        Lamp lamp{{v[0], v[1], v[2]}, v[3], {}, l.Number()};
        if (!(lamp.radius > 0)) return Fail(l, "a lamp's radius must be above 0");
        if (!Colour(l, 5, &lamp.colour, m_Error)) return false;
        m_Level->lamps.push_back(lamp);
        return l.End(8, m_Error);
    }

    // Both pointers belong to the caller and must stay valid as long as the Reader is used.
    Level* m_Level;
    std::string* m_Error;
};

}  // namespace

// Replaces whatever *out held, then feeds it line by line. The first fault ends the reading with
// *error set, and *out then holds what was read up to there.
bool ParseText(const std::string& file, const std::string& text, Level* out, std::string* error) {
    *out = Level{};
    out->file = file;
    Reader reader(out, error);
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Blank and comment lines are counted as well, so the number in an error matches the line
        // in the file.
        ++number;
        // A '#' starts a comment wherever it stands, even in the middle of a word.
        const size_t hash = raw.find('#');
        if (hash != std::string::npos) raw.resize(hash);
        std::istringstream words(raw);
        std::vector<std::string> list;
        // Splitting on white space also swallows the '\r' of a Windows line ending, which the
        // binary open in ParseFile leaves in the text.
        for (std::string w; words >> w;) list.push_back(w);
        // Skipping empty lines here is what lets Reader and Line use word 0 without a check.
        if (list.empty()) continue;
        if (!reader.Read(Line(file, number, list))) return false;
    }
    return reader.Finish(file, number);
}

bool ParseFile(const std::string& path, Level* out, std::string* error) {
    // When the file cannot be opened, *out keeps its old contents, as ParseText is not reached.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream all;
    // An empty file gives an empty text, which Finish then refuses for having no 'level' line.
    all << f.rdbuf();
    return ParseText(path, all.str(), out, error);
}

}  // namespace ks_level
