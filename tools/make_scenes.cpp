// make_scenes: models the demo's two 3D scenes and writes them as scene databases.
//
// Both models are signed distance fields (ellipsoids, capsules and rounded cylinders joined with
// a smooth minimum) turned into triangles with surface nets: one vertex per grid cell that the
// surface crosses, pulled onto the surface, and a quad across every grid edge with a sign
// change, split into two triangles along its shorter diagonal. Normals are the field's gradient,
// so they are smooth wherever the surface is.
//
//   Pig.dae           a pig (body, head, snout with nostrils, eyes, ears, four legs with hooves,
//                     a curly tail) standing on y = 0 facing +z, its hind feet at the origin, so
//                     that the layer's tip rotation about x rears it up on its hind legs. Its uvs
//                     map the skin part of piggy.jpg by a cylinder around the body, and the
//                     snout, hooves, nostrils and eyes onto the flat swatches of that picture.
//                     Triangles that two parts share are cut along the border between them,
//                     and each part has vertices of its own.
//   ManScattered.dae  a standing human figure broken into Voronoi fragments: every fragment is
//                     pushed a little away from the chest, and those of the upper left drift
//                     far off and turn, as if the figure came apart at the burst point of the
//                     opening's particles, which sits just in front of its chest.
//
// Each scene holds the root node "<file>/Scene" with the model node, a camera node with its
// "_aim" sibling and two lights, every resource in its own record file written with the
// OutputSerializer where the Database will look for it. Deterministic: fixed seeds, no clock.
//
// Sections (each begins at its "// [SECTION] name" line):
// [SECTION] Vector maths: small double-precision vectors for modelling
// [SECTION] Distance primitives
// [SECTION] Surface nets
// [SECTION] The pig: its distance field and parts
// [SECTION] The figure
// [SECTION] Records: the scene writer
// [SECTION] Pig.dae
// [SECTION] ManScattered.dae
// [SECTION] main
//
// Usage: make_scenes <data directory>     writes <dir>/Pig.dae/ and <dir>/ManScattered.dae/

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "pig_stage.h"

#include "math/matrix4.h"
#include "math/vec.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "scenegraph/resources.h"
#include "services/log.h"

namespace ks = KiroSceneGraph;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Vector maths
// ---------------------------------------------------------------------------------------------

struct P {
    double x = 0.0, y = 0.0, z = 0.0;
};

P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P operator*(P a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(P a) { return std::sqrt(dot(a, a)); }
P normalize(P a) {
    double l = length(a);
    return l > 0.0 ? a * (1.0 / l) : P{0.0, 1.0, 0.0};
}
P crossP(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

constexpr double kPi = 3.14159265358979323846;

// Rodrigues rotation of v about the unit axis by angle (radians).
P rotate(P v, P axis, double angle) {
    double c = std::cos(angle), s = std::sin(angle);
    return v * c + crossP(axis, v) * s + axis * (dot(axis, v) * (1.0 - c));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Distance primitives
// ---------------------------------------------------------------------------------------------

// Ellipsoid: the usual first-order bound, exact enough near the surface for the nets.
double ellipsoid(P p, P c, P r) {
    P q = p - c;
    P a{q.x / r.x, q.y / r.y, q.z / r.z};
    P b{q.x / (r.x * r.x), q.y / (r.y * r.y), q.z / (r.z * r.z)};
    double k0 = length(a), k1 = length(b);
    return k1 > 0.0 ? k0 * (k0 - 1.0) / k1 : -std::min({r.x, r.y, r.z});
}

// Capsule from a to b whose radius goes linearly from ra to rb.
double capsule(P p, P a, P b, double ra, double rb) {
    P ab = b - a;
    double t = std::clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0);
    return length(p - (a + ab * t)) - (ra + (rb - ra) * t);
}

// Vertical cylinder around (cx, cz) from y0 to y1 with rounded edges of radius e.
double roundedCylinderY(P p, double cx, double cz, double y0, double y1, double r, double e) {
    double dx = std::hypot(p.x - cx, p.z - cz) - (r - e);
    double half = (y1 - y0) * 0.5;
    double dy = std::fabs(p.y - (y0 + half)) - (half - e);
    double outside = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
    return outside + std::min(std::max(dx, dy), 0.0) - e;
}

// Cylinder along z around (cx, cy) from z0 to z1, rounded edges e.
double roundedCylinderZ(P p, double cx, double cy, double z0, double z1, double r, double e) {
    return roundedCylinderY({p.x, p.z, p.y}, cx, cy, z0, z1, r, e);
}

double sphere(P p, P c, double r) { return length(p - c) - r; }

// Polynomial smooth minimum: joins two shapes with a fillet of about k.
double smin(double a, double b, double k) {
    double h = std::clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return b + (a - b) * h - k * h * (1.0 - h);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Surface nets
// ---------------------------------------------------------------------------------------------

struct Polygonized {
    std::vector<P> vertices;
    std::vector<std::array<int, 3>> triangles;
};

template <class Field>
P gradient(const Field& f, P p, double e) {
    return normalize({f(p + P{e, 0, 0}) - f(p - P{e, 0, 0}), f(p + P{0, e, 0}) - f(p - P{0, e, 0}),
                      f(p + P{0, 0, e}) - f(p - P{0, 0, e})});
}

template <class Field>
Polygonized surfaceNets(const Field& f, P lo, P hi, double h) {
    const int nx = static_cast<int>(std::ceil((hi.x - lo.x) / h)) + 1;
    const int ny = static_cast<int>(std::ceil((hi.y - lo.y) / h)) + 1;
    const int nz = static_cast<int>(std::ceil((hi.z - lo.z) / h)) + 1;
    auto idx = [&](int i, int j, int k) {
        return (static_cast<size_t>(k) * static_cast<size_t>(ny) + static_cast<size_t>(j)) * static_cast<size_t>(nx) +
               static_cast<size_t>(i);
    };
    auto point = [&](int i, int j, int k) { return P{lo.x + i * h, lo.y + j * h, lo.z + k * h}; };
    std::vector<double> d(static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(nz));
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) d[idx(i, j, k)] = f(point(i, j, k));

    // One vertex per cell (i, j, k) spanning grid points i..i+1 and so on.
    Polygonized out;
    std::vector<int> cellVertex(d.size(), -1);
    static const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (int k = 0; k + 1 < nz; ++k) {
        for (int j = 0; j + 1 < ny; ++j) {
            for (int i = 0; i + 1 < nx; ++i) {
                double v[8];
                int inside = 0;
                for (int c = 0; c < 8; ++c) {
                    v[c] = d[idx(i + corner[c][0], j + corner[c][1], k + corner[c][2])];
                    if (v[c] < 0.0) ++inside;
                }
                if (inside == 0 || inside == 8) continue;
                P sum;
                int count = 0;
                for (const auto& e : edges) {
                    double a = v[e[0]], b = v[e[1]];
                    if ((a < 0.0) == (b < 0.0)) continue;
                    double t = a / (a - b);
                    P pa = point(i + corner[e[0]][0], j + corner[e[0]][1], k + corner[e[0]][2]);
                    P pb = point(i + corner[e[1]][0], j + corner[e[1]][1], k + corner[e[1]][2]);
                    sum = sum + pa + (pb - pa) * t;
                    ++count;
                }
                P p = sum * (1.0 / count);
                // Two Newton steps onto the surface, kept inside the cell's neighbourhood.
                for (int step = 0; step < 2; ++step) {
                    P g = gradient(f, p, h * 0.25);
                    P q = p - g * f(p);
                    if (length(q - p) < h) p = q;
                }
                cellVertex[idx(i, j, k)] = static_cast<int>(out.vertices.size());
                out.vertices.push_back(p);
            }
        }
    }

    // A quad across every grid edge with a sign change, joining the four cells around it.
    auto emit = [&](int a, int b, int c, int e, P centreNormal) {
        if (a < 0 || b < 0 || c < 0 || e < 0) return;
        P pa = out.vertices[static_cast<size_t>(a)], pb = out.vertices[static_cast<size_t>(b)];
        P pc = out.vertices[static_cast<size_t>(c)], pe = out.vertices[static_cast<size_t>(e)];
        P n = crossP(pc - pa, pe - pb);
        if (dot(n, centreNormal) < 0.0) {
            std::swap(b, e);
            std::swap(pb, pe);
        }
        if (length(pc - pa) <= length(pe - pb)) {
            out.triangles.push_back({a, b, c});
            out.triangles.push_back({a, c, e});
        } else {
            out.triangles.push_back({b, c, e});
            out.triangles.push_back({b, e, a});
        }
    };
    for (int k = 1; k + 1 < nz; ++k) {
        for (int j = 1; j + 1 < ny; ++j) {
            for (int i = 1; i + 1 < nx; ++i) {
                double v0 = d[idx(i, j, k)];
                // Edge along x from (i, j, k): cells around it share j-1..j and k-1..k.
                if ((v0 < 0.0) != (d[idx(i + 1, j, k)] < 0.0)) {
                    P n{v0 < 0.0 ? 1.0 : -1.0, 0, 0};
                    emit(cellVertex[idx(i, j - 1, k - 1)], cellVertex[idx(i, j, k - 1)], cellVertex[idx(i, j, k)],
                         cellVertex[idx(i, j - 1, k)], n);
                }
                if ((v0 < 0.0) != (d[idx(i, j + 1, k)] < 0.0)) {
                    P n{0, v0 < 0.0 ? 1.0 : -1.0, 0};
                    emit(cellVertex[idx(i - 1, j, k - 1)], cellVertex[idx(i, j, k - 1)], cellVertex[idx(i, j, k)],
                         cellVertex[idx(i - 1, j, k)], n);
                }
                if ((v0 < 0.0) != (d[idx(i, j, k + 1)] < 0.0)) {
                    P n{0, 0, v0 < 0.0 ? 1.0 : -1.0};
                    emit(cellVertex[idx(i - 1, j - 1, k)], cellVertex[idx(i, j - 1, k)], cellVertex[idx(i, j, k)],
                         cellVertex[idx(i - 1, j, k)], n);
                }
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The pig
// ---------------------------------------------------------------------------------------------

// Parts of the pig, for the texture swatch a face is mapped to.
enum class PigPart { Body, Leg, Snout, Hoof, Nostril, Eye };

// u ranges of piggy.jpg (see make_images): skin below 0.70, then flat swatches.
constexpr double kSkinU = 0.70;
constexpr double kSnoutU = 0.76;
constexpr double kHoofU = 0.86;
constexpr double kEyeU = 0.96;

struct PigLeg {
    double x, z;
};

constexpr size_t kPartTestCount = 6;
using PartTests = std::array<double, kPartTestCount>;
const PigLeg kPigLegs[4] = {{-0.27, 0.25}, {0.27, 0.25}, {-0.26, 1.35}, {0.26, 1.35}};

struct PigModel {
    std::vector<P> tail;  // centre line of the curly tail
    P earCentre[2];
    P earAxisX[2], earAxisY[2], earAxisZ[2];

    PigModel() {
        // The tail leaves the rump at (0, 0.98, 0.0) and curls two and a half turns backwards.
        const int segments = 40;
        for (int s = 0; s <= segments; ++s) {
            double t = static_cast<double>(s) / segments;
            double angle = 2.0 * kPi * 2.5 * t;
            double r = 0.055;
            tail.push_back(P{r * std::sin(angle), 0.98 + 0.05 * t + r * (1.0 - std::cos(angle)), -0.02 - 0.2 * t});
        }
        for (int side = 0; side < 2; ++side) {
            double sx = side == 0 ? -1.0 : 1.0;
            earCentre[side] = P{0.2 * sx, 1.29, 1.76};
            // Ears lean outwards and flop forwards.
            P x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
            P tiltAxis{0, 0, 1};
            double tilt = -sx * 0.45;
            x = rotate(x, tiltAxis, tilt);
            y = rotate(y, tiltAxis, tilt);
            z = rotate(z, tiltAxis, tilt);
            P flopAxis{1, 0, 0};
            x = rotate(x, flopAxis, 0.5);
            y = rotate(y, flopAxis, 0.5);
            z = rotate(z, flopAxis, 0.5);
            earAxisX[side] = x;
            earAxisY[side] = y;
            earAxisZ[side] = z;
        }
    }

    double tailDistance(P p) const {
        double best = 1e9;
        if (p.y < 0.85 || p.y > 1.2 || p.z > 0.1 || p.z < -0.32 || std::fabs(p.x) > 0.16) return best;
        for (size_t s = 0; s + 1 < tail.size(); ++s) {
            double t0 = static_cast<double>(s) / static_cast<double>(tail.size() - 1);
            double t1 = static_cast<double>(s + 1) / static_cast<double>(tail.size() - 1);
            best = std::min(best, capsule(p, tail[s], tail[s + 1], 0.044 - 0.014 * t0, 0.044 - 0.014 * t1));
        }
        return best;
    }

    double earDistance(P p, int side) const {
        P q = p - earCentre[side];
        P local{dot(q, earAxisX[side]), dot(q, earAxisY[side]), dot(q, earAxisZ[side])};
        // Wider at the base, pointed at the tip: shrink x with height.
        double taper = 1.0 - std::clamp(local.y / 0.2, -1.0, 1.0) * 0.35;
        return ellipsoid(local, P{}, P{0.12 * taper, 0.2, 0.045});
    }

    // The surface's distance, with the distances of its parts for partTests.
    struct Parts {
        double d = 0.0;
        double beforeEyes = 0.0;  // the surface without the eyeballs
        double skin = 0.0, legs = 0.0, snout = 0.0, eyes = 0.0, nostrils = 0.0;
    };
    Parts parts(P p) const {
        Parts s;
        double body = smin(ellipsoid(p, {0, 0.78, 0.52}, {0.5, 0.5, 0.56}), ellipsoid(p, {0, 0.8, 1.18}, {0.48, 0.47, 0.55}), 0.2);
        double head = ellipsoid(p, {0, 0.98, 1.82}, {0.34, 0.33, 0.34});
        double jowl = ellipsoid(p, {0, 0.84, 1.88}, {0.28, 0.2, 0.28});
        s.snout = roundedCylinderZ(p, 0.0, 0.9, 1.98, 2.3, 0.165, 0.04);
        double ears = std::min(earDistance(p, 0), earDistance(p, 1));
        double curl = tailDistance(p);
        s.legs = 1e9;
        for (const PigLeg& leg : kPigLegs) s.legs = std::min(s.legs, roundedCylinderY(p, leg.x, leg.z, 0.0, 0.64, 0.1, 0.03));
        s.eyes = std::min(sphere(p, {-0.185, 1.085, 2.11}, 0.052), sphere(p, {0.185, 1.085, 2.11}, 0.052));
        s.nostrils = std::min(sphere(p, {-0.06, 0.92, 2.31}, 0.036), sphere(p, {0.06, 0.92, 2.31}, 0.036));
        s.skin = std::min({body, head, jowl, ears, curl});

        double d = smin(body, head, 0.16);
        d = smin(d, jowl, 0.1);
        d = smin(d, s.snout, 0.07);
        d = smin(d, ears, 0.04);
        d = smin(d, curl, 0.04);
        d = smin(d, s.legs, 0.12);
        s.beforeEyes = d;
        d = std::min(d, s.eyes);
        s.d = std::max(d, -s.nostrils);
        return s;
    }

    double distance(P p) const { return parts(p).d; }

    // The part tests: signed functions of the position whose signs tell the parts apart (see
    // kPartRegions). Each varies smoothly over the surface, so a triangle that two parts share
    // is cut where its corners' values, interpolated linearly, change sign: the parts' borders
    // run across the triangles instead of along their edges.
    PartTests partTests(P p) const {
        const Parts s = parts(p);
        return {
            std::min(s.beforeEyes - s.eyes, 0.01 - s.eyes),  // > 0: on an eyeball
            0.012 - std::fabs(s.nostrils),                    // > 0: inside a nostril
            s.skin - s.snout,                                 // > 0: the snout is nearer than the skin
            s.legs - s.snout,                                 // > 0: the snout is nearer than the legs
            s.skin - s.legs,                                  // > 0: a leg is nearer than the skin
            0.12 - p.y,                                       // > 0: low enough for a hoof
        };
    }
};

// Each part as the signs its part tests must have: +1 above zero, -1 at or below, 0 either.
// The regions cover the surface without overlap: an eyeball first, then a nostril, then the
// nearest of skin, leg and snout, a leg's lowest band being its hoof.
struct PartRegion {
    PigPart part;
    std::array<int, kPartTestCount> sign;
};
const PartRegion kPartRegions[] = {
    {PigPart::Eye, {+1, 0, 0, 0, 0, 0}},
    {PigPart::Nostril, {-1, +1, 0, 0, 0, 0}},
    {PigPart::Snout, {-1, -1, +1, +1, 0, 0}},
    {PigPart::Hoof, {-1, -1, 0, -1, +1, +1}},
    {PigPart::Leg, {-1, -1, 0, -1, +1, -1}},
    {PigPart::Body, {-1, -1, -1, 0, -1, 0}},
};

// ---------------------------------------------------------------------------------------------
// [SECTION] The figure
// ---------------------------------------------------------------------------------------------

// A standing figure, 1.82 tall, facing +z, feet on y = 0, arms a little away from the body.
double figureDistance(P p) {
    double head = ellipsoid(p, {0, 1.665, 0.01}, {0.092, 0.118, 0.108});
    double jaw = ellipsoid(p, {0, 1.6, 0.035}, {0.07, 0.06, 0.07});
    double neck = capsule(p, {0, 1.47, 0}, {0, 1.58, 0.0}, 0.052, 0.047);
    double chest = ellipsoid(p, {0, 1.31, 0}, {0.19, 0.17, 0.115});
    double belly = ellipsoid(p, {0, 1.1, 0.005}, {0.155, 0.17, 0.105});
    double hips = ellipsoid(p, {0, 0.93, 0}, {0.165, 0.12, 0.105});
    double shoulders = capsule(p, {-0.17, 1.41, 0}, {0.17, 1.41, 0}, 0.06, 0.06);
    double d = smin(chest, belly, 0.08);
    d = smin(d, hips, 0.07);
    d = smin(d, shoulders, 0.06);
    d = smin(d, neck, 0.05);
    d = smin(d, smin(head, jaw, 0.05), 0.04);
    for (int side = 0; side < 2; ++side) {
        double s = side == 0 ? -1.0 : 1.0;
        P shoulder{0.205 * s, 1.41, 0}, elbow{0.31 * s, 1.13, -0.02}, wrist{0.37 * s, 0.88, 0.07};
        double arm = smin(capsule(p, shoulder, elbow, 0.058, 0.045), capsule(p, elbow, wrist, 0.045, 0.036), 0.03);
        double hand = ellipsoid(p, {0.385 * s, 0.8, 0.085}, {0.032, 0.075, 0.048});
        P hip{0.095 * s, 0.9, 0}, knee{0.11 * s, 0.49, 0.025}, ankle{0.115 * s, 0.085, -0.01};
        double leg = smin(capsule(p, hip, knee, 0.082, 0.058), capsule(p, knee, ankle, 0.058, 0.04), 0.03);
        double foot = ellipsoid(p, {0.12 * s, 0.045, 0.06}, {0.048, 0.045, 0.115});
        d = smin(d, smin(arm, hand, 0.02), 0.05);
        d = smin(d, smin(leg, foot, 0.03), 0.05);
    }
    return d;
}

// Fixed xorshift generator for the fragment seeds and offsets.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed) {}
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 4294967296.0;
    }
    double signedNext() { return next() * 2.0 - 1.0; }
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Records
// ---------------------------------------------------------------------------------------------

Vec3 toVec3(P p) { return Vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)); }

Matrix4 translation(P t) {
    Matrix4 m;
    m[12] = static_cast<float>(t.x);
    m[13] = static_cast<float>(t.y);
    m[14] = static_cast<float>(t.z);
    return m;
}

// One scene database directory: owns the records until they are written.
class SceneWriter {
public:
    SceneWriter(std::string dataDir, std::string source) : source_(std::move(source)) {
        dir_ = dataDir + "/" + source_;
        sceneFile_ = dir_ + "/scene.txt";
    }

    std::string name(const std::string& id) const { return source_ + "/" + id; }

    ks::Transform* transform(const std::string& id, const Matrix4& m) {
        auto* t = new ks::Transform();
        t->name = name(id);
        t->matrix = m;
        transforms_.emplace_back(t);
        return t;
    }
    ks::Light* light(const std::string& id, Vec4 colour, float intensity) {
        auto* l = new ks::Light();
        l->name = name(id);
        l->firstInt = 1;
        l->colour = colour;
        l->intensity = intensity;
        lights_.emplace_back(l);
        return l;
    }
    ks::Camera* camera(const std::string& id) {
        auto* c = new ks::Camera();
        c->name = name(id);
        c->params[0] = 0.785398f;  // vertical field of view in radians, as exported
        c->params[1] = 0.1f;
        c->params[2] = 100.0f;
        cameras_.emplace_back(c);
        return c;
    }
    ks::Material* material(const std::string& id, const std::string& diffuseMap) {
        auto* m = new ks::Material();
        m->name = name(id);
        m->colours[0] = Vec4(0.1f, 0.1f, 0.1f, 1.0f);
        m->colours[1] = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
        m->colours[2] = Vec4(0.3f, 0.3f, 0.3f, 1.0f);
        m->colours[3] = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
        m->scalar = 20.0f;
        m->diffuseMap() = diffuseMap;
        materials_.emplace_back(m);
        return m;
    }
    ks::Mesh* mesh(const std::string& id) {
        auto* m = new ks::Mesh();
        m->name = name(id);
        meshes_.emplace_back(m);
        return m;
    }

    static ks::Node node(const std::string& nodeName, ks::Transform* t, ks::Mesh* m, ks::Light* l, ks::Camera* c) {
        ks::Node n;
        n.name = nodeName;
        n.transform = t;
        n.mesh = m;
        n.light = l;
        n.camera = c;
        return n;
    }

    bool write(const ks::Scene& scene) const {
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        bool ok = KiroSerialize::writeRecordFile(sceneFile_, scene);
        auto put = [&](const auto& list) {
            for (const auto& r : list) {
                // The mesh's materials are looked up relative to the mesh file, which lives in
                // the same directory, so every path follows from the scene file.
                const std::string path = ks::Database::resourcePath(sceneFile_, r->name);
                if (!KiroSerialize::writeRecordFile(path, *r)) {
                    logMessage("make_scenes", "cannot write (%s)", path.c_str());
                    ok = false;
                }
            }
        };
        put(transforms_);
        put(lights_);
        put(cameras_);
        put(materials_);
        put(meshes_);
        return ok;
    }

private:
    std::string source_, dir_, sceneFile_;
    std::vector<std::unique_ptr<ks::Transform>> transforms_;
    std::vector<std::unique_ptr<ks::Light>> lights_;
    std::vector<std::unique_ptr<ks::Camera>> cameras_;
    std::vector<std::unique_ptr<ks::Material>> materials_;
    std::vector<std::unique_ptr<ks::Mesh>> meshes_;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Pig.dae
// ---------------------------------------------------------------------------------------------

// The pig model is built with its hind feet around z = 0.25; the node's transform moves them
// onto the origin, the pivot of the layer's swing and tip.
const P kPigOffset{0.0, 0.0, -0.25};

// A corner of a piece cut from a pig triangle. Corners on the triangle's edges remember the
// edge's two vertices (lo < hi; a vertex itself has lo == hi), so that the two triangles on
// either side of an edge cut it at bitwise the same point.
struct PieceCorner {
    P p;
    PartTests g{};
    int lo = -1, hi = -1;  // -1: inside the triangle
};

// Cuts a convex polygon to where sign * g[test] >= 0, interpolating linearly between corners.
std::vector<PieceCorner> cutPiece(const std::vector<PieceCorner>& in, size_t test, int sign,
                                  const std::vector<PartTests>& vertexTests, const std::vector<P>& vertices) {
    std::vector<PieceCorner> out;
    for (size_t i = 0; i < in.size(); ++i) {
        const PieceCorner& a = in[i];
        const PieceCorner& b = in[(i + 1) % in.size()];
        const double ga = sign * a.g[test], gb = sign * b.g[test];
        if (ga >= 0.0) out.push_back(a);
        if ((ga >= 0.0) == (gb >= 0.0)) continue;
        // The two corners' vertices: on one edge of the triangle if they share it.
        int ends[4] = {a.lo, a.hi, b.lo, b.hi};
        std::sort(std::begin(ends), std::end(ends));
        const int lo = ends[0], hi = *std::max_element(std::begin(ends), std::end(ends));
        const bool onEdge = lo >= 0 && std::all_of(std::begin(ends), std::end(ends), [&](int e) { return e == lo || e == hi; });
        PieceCorner c;
        if (onEdge) {
            const PartTests& gl = vertexTests[static_cast<size_t>(lo)];
            const PartTests& gh = vertexTests[static_cast<size_t>(hi)];
            const double t = gl[test] / (gl[test] - gh[test]);
            const P pl = vertices[static_cast<size_t>(lo)], ph = vertices[static_cast<size_t>(hi)];
            c.p = pl + (ph - pl) * t;
            for (size_t k = 0; k < kPartTestCount; ++k) c.g[k] = gl[k] + (gh[k] - gl[k]) * t;
            c.lo = lo;
            c.hi = hi;
        } else {
            const double t = ga / (ga - gb);
            c.p = a.p + (b.p - a.p) * t;
            for (size_t k = 0; k < kPartTestCount; ++k) c.g[k] = a.g[k] + (b.g[k] - a.g[k]) * t;
        }
        out.push_back(c);
    }
    return out;
}

// The skin's cylinder mapping at p for a body or leg piece (u before the seam is closed).
Vec2 skinUv(PigPart part, P p, const PigLeg& leg) {
    if (part == PigPart::Body) {
        // Cylinder around the body's long axis; the seam runs along the belly.
        const double angle = std::atan2(p.x, p.y - 0.8);
        return Vec2(static_cast<float>((angle / (2.0 * kPi) + 0.5) * kSkinU), static_cast<float>((p.z + 0.4) / 2.8));
    }
    // Cylinder around the leg; the seam runs down its back.
    const double angle = std::atan2(p.x - leg.x, p.z - leg.z);
    return Vec2(static_cast<float>((angle / (2.0 * kPi) + 0.5) * kSkinU), static_cast<float>(p.y / 2.8));
}

// Appends a quad as two triangles, corners in order around it, each with its normal.
void addQuad(ks::Mesh* mesh, ks::Surface& surface, const std::array<P, 4>& corners, const std::array<Vec2, 4>& uvs,
             const std::array<P, 4>& normals) {
    const int first = static_cast<int>(mesh->positions.size());
    for (size_t i = 0; i < 4; ++i) {
        mesh->positions.push_back(toVec3(corners[i]));
        mesh->normals.push_back(toVec3(normals[i]));
        mesh->uvs.push_back(uvs[i]);
    }
    for (int i : {0, 1, 2, 0, 2, 3}) {
        surface.positionIndices.push_back(first + i);
        surface.normalIndices.push_back(first + i);
        surface.uvIndices.push_back(first + i);
    }
}

// The stage floor (see pig_stage.h): the tiles in front of the camera out to the backdrop.
ks::Mesh* floorMesh(SceneWriter& w) {
    namespace st = pig_stage;
    ks::Mesh* mesh = w.mesh("Floor-Mesh");
    ks::Surface surface;
    surface.primitive = ks::kPrimitiveTriangles;
    surface.material = w.material("Floor-Material", "ground.jpg");
    const int cells = static_cast<int>(st::kFloorSpan / st::kTile);
    auto uv = [&](double x, double z) {
        // The picture's first row is the far edge z0; the scene sends v flipped (1 - v).
        return Vec2(static_cast<float>((x - st::kFloorX0) / st::kFloorSpan), static_cast<float>(1.0 - (z - st::kFloorZ0) / st::kFloorSpan));
    };
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            const double x0 = st::kFloorX0 + i * st::kTile, z0 = st::kFloorZ0 + j * st::kTile;
            const double cx = x0 + st::kTile * 0.5 - st::kCameraX, cz = z0 + st::kTile * 0.5 - st::kCameraZ;
            // Only what the camera can see: ahead of it and inside the backdrop.
            if (std::hypot(cx, cz) > st::kWallRadius - 0.4 || cx * st::kViewX + cz * st::kViewZ < 0.5) continue;
            const double ring = std::hypot(x0 + st::kTile * 0.5 - st::kRingX, z0 + st::kTile * 0.5 - st::kRingZ);
            const double seam = st::kSeam * 0.5 * std::clamp((st::kSeamsGoneAt - ring) / (st::kSeamsGoneAt - st::kSeamsFullTo), 0.0, 1.0);
            const double y = st::kFloorLift;
            const double xa = x0 + seam, xb = x0 + st::kTile - seam, za = z0 + seam, zb = z0 + st::kTile - seam;
            // Counter-clockwise seen from above, so the front face looks up.
            addQuad(mesh, surface, {P{xa, y, za}, P{xa, y, zb}, P{xb, y, zb}, P{xb, y, za}}, {uv(xa, za), uv(xa, zb), uv(xb, zb), uv(xb, za)},
                    {P{0, 1, 0}, P{0, 1, 0}, P{0, 1, 0}, P{0, 1, 0}});
        }
    }
    mesh->surfaces.push_back(surface);
    return mesh;
}

// The backdrop (see pig_stage.h): bands of an upright cylinder around the camera, facing it.
ks::Mesh* backdropMesh(SceneWriter& w) {
    namespace st = pig_stage;
    ks::Mesh* mesh = w.mesh("Backdrop-Mesh");
    ks::Surface surface;
    surface.primitive = ks::kPrimitiveTriangles;
    surface.material = w.material("Backdrop-Material", "backdrop.jpg");
    const double view = std::atan2(st::kViewZ, st::kViewX);
    const int columns = 48;
    // Rows closer together low down, where the lights' angle to the wall changes fastest.
    const double heights[] = {st::kWallBottom, 0.6, 1.6, 3.0, 5.0, 8.0, st::kWallTop};
    auto at = [&](int column, double y) {
        const double a = view - st::kWallHalfAngle + 2.0 * st::kWallHalfAngle * column / columns;
        return P{st::kCameraX + st::kWallRadius * std::cos(a), y, st::kCameraZ + st::kWallRadius * std::sin(a)};
    };
    auto uv = [&](int column, double y) {
        return Vec2(static_cast<float>(static_cast<double>(column) / columns), static_cast<float>((y - st::kWallBottom) / (st::kWallTop - st::kWallBottom)));
    };
    // Facing the camera, which stands on the cylinder's axis.
    auto inward = [&](int column) {
        const P p = at(column, 0.0);
        return normalize(P{st::kCameraX - p.x, 0.0, st::kCameraZ - p.z});
    };
    for (int c = 0; c < columns; ++c) {
        for (size_t r = 0; r + 1 < std::size(heights); ++r) {
            const double y0 = heights[r], y1 = heights[r + 1];
            addQuad(mesh, surface, {at(c, y0), at(c + 1, y0), at(c + 1, y1), at(c, y1)}, {uv(c, y0), uv(c + 1, y0), uv(c + 1, y1), uv(c, y1)},
                    {inward(c), inward(c + 1), inward(c + 1), inward(c)});
        }
    }
    mesh->surfaces.push_back(surface);
    return mesh;
}

bool writePig(const std::string& dataDir, size_t* triangleCount) {
    PigModel pig;
    auto field = [&](P p) { return pig.distance(p); };
    Polygonized poly = surfaceNets(field, P{-0.62, -0.06, -0.4}, P{0.62, 1.62, 2.42}, 0.026);

    SceneWriter w(dataDir, "Pig.dae");
    ks::Material* skin = w.material("PigSkin-Material", "piggy.jpg");
    ks::Mesh* mesh = w.mesh("ZBrushPolyMesh3D_defa-Mesh");
    ks::Surface surface;
    surface.primitive = ks::kPrimitiveTriangles;
    surface.material = skin;

    std::vector<PartTests> vertexTests;
    vertexTests.reserve(poly.vertices.size());
    for (const P& v : poly.vertices) vertexTests.push_back(pig.partTests(v));

    // Every part has vertices of its own: a vertex on a border is written once per part, with
    // that part's uv, so no texture coordinate is ever interpolated from one part into another.
    std::map<std::tuple<int, float, float, float, float, float>, int> vertexIndex;
    auto emitCorner = [&](PigPart part, P p, Vec2 uv) {
        const Vec3 pos = toVec3(p);
        const auto key = std::make_tuple(static_cast<int>(part), pos.x, pos.y, pos.z, uv.x, uv.y);
        auto it = vertexIndex.find(key);
        if (it == vertexIndex.end()) {
            it = vertexIndex.emplace(key, static_cast<int>(mesh->positions.size())).first;
            mesh->positions.push_back(pos);
            mesh->normals.push_back(toVec3(gradient(field, p, 0.004)));
            mesh->uvs.push_back(uv);
        }
        surface.positionIndices.push_back(it->second);
        surface.normalIndices.push_back(it->second);
        surface.uvIndices.push_back(it->second);
    };
    auto emitPiece = [&](PigPart part, const std::vector<PieceCorner>& piece) {
        if (piece.size() < 3) return;
        P centre;
        for (const PieceCorner& c : piece) centre = centre + c.p;
        centre = centre * (1.0 / static_cast<double>(piece.size()));
        const PigLeg* leg = &kPigLegs[0];
        for (const PigLeg& l : kPigLegs) {
            if (std::hypot(centre.x - l.x, centre.z - l.z) < std::hypot(centre.x - leg->x, centre.z - leg->z)) leg = &l;
        }
        std::vector<Vec2> uvs;
        for (const PieceCorner& c : piece) {
            switch (part) {
            case PigPart::Body:
            case PigPart::Leg: uvs.push_back(skinUv(part, c.p, *leg)); break;
            case PigPart::Snout: uvs.push_back(Vec2(static_cast<float>(kSnoutU), 0.5f)); break;
            case PigPart::Hoof:
            case PigPart::Nostril: uvs.push_back(Vec2(static_cast<float>(kHoofU), 0.5f)); break;
            case PigPart::Eye: uvs.push_back(Vec2(static_cast<float>(kEyeU), 0.5f)); break;
            }
        }
        if (part == PigPart::Body || part == PigPart::Leg) {
            // A piece across the seam: bring its corners to the same side, kept on the skin.
            float hi = 0.0f;
            for (const Vec2& uv : uvs) hi = std::max(hi, uv.x);
            for (Vec2& uv : uvs) {
                if (hi - uv.x > static_cast<float>(kSkinU * 0.5)) uv.x = std::min(uv.x + static_cast<float>(kSkinU), static_cast<float>(kSkinU - 0.002));
            }
        }
        // A fan over the convex piece, leaving out slivers where a cut ran through a corner.
        for (size_t i = 1; i + 1 < piece.size(); ++i) {
            const P& a = piece[0].p;
            const P& b = piece[i].p;
            const P& c = piece[i + 1].p;
            if (length(crossP(b - a, c - a)) < 1e-10) continue;
            emitCorner(part, a, uvs[0]);
            emitCorner(part, b, uvs[i]);
            emitCorner(part, c, uvs[i + 1]);
        }
    };

    for (const auto& tri : poly.triangles) {
        std::vector<PieceCorner> corners;
        for (int v : tri) corners.push_back({poly.vertices[static_cast<size_t>(v)], vertexTests[static_cast<size_t>(v)], v, v});
        // Whole triangles where no test changes sign across the corners.
        bool uniform = true;
        for (size_t k = 0; k < kPartTestCount && uniform; ++k) {
            const bool above = corners[0].g[k] > 0.0;
            uniform = (corners[1].g[k] > 0.0) == above && (corners[2].g[k] > 0.0) == above;
        }
        for (const PartRegion& region : kPartRegions) {
            std::vector<PieceCorner> piece = corners;
            for (size_t k = 0; k < kPartTestCount && piece.size() >= 3; ++k) {
                if (region.sign[k] == 0) continue;
                if (uniform) {
                    if ((corners[0].g[k] > 0.0) != (region.sign[k] > 0)) piece.clear();
                } else {
                    piece = cutPiece(piece, k, region.sign[k], vertexTests, poly.vertices);
                }
            }
            emitPiece(region.part, piece);
        }
    }
    mesh->surfaces.push_back(surface);
    *triangleCount = surface.positionIndices.size() / 3;

    ks::Scene scene;
    scene.name = w.name("Scene");
    ks::Node root = SceneWriter::node(w.name("Scene"), nullptr, nullptr, nullptr, nullptr);
    root.children.push_back(SceneWriter::node(w.name("ZBrushPolyMesh3D_defa"),
                                              w.transform("ZBrushPolyMesh3D_defa-Transform", translation(kPigOffset)),
                                              mesh, nullptr, nullptr));
    // A three-quarter view from the front, from above the pig's back, aimed well over its
    // middle: the pig stands in the lower middle of the frame, small enough that the overlays'
    // titles fit above it and their columns beside it, wherever it swings and however far it
    // rears up (see make_images).
    root.children.push_back(SceneWriter::node(w.name("Camera"), w.transform("Camera-Transform", translation({3.93, 2.87, 5.58})),
                                              nullptr, nullptr, w.camera("Camera-Camera")));
    root.children.push_back(SceneWriter::node(w.name("Camera_aim"),
                                              w.transform("Camera_aim-Transform", translation({-0.09, 2.25, 0.98})),
                                              nullptr, nullptr, nullptr));
    // Key light warm, high at the front right; fill light cool, low at the left.
    root.children.push_back(SceneWriter::node(w.name("Lamp1"), w.transform("Lamp1-Transform", translation({4.0, 5.0, 4.5})),
                                              nullptr, w.light("Lamp1-Light", Vec4(1.0f, 0.94f, 0.86f, 1.0f), 1.0f), nullptr));
    root.children.push_back(SceneWriter::node(w.name("Lamp2"), w.transform("Lamp2-Transform", translation({-5.0, 2.0, 1.5})),
                                              nullptr, w.light("Lamp2-Light", Vec4(0.55f, 0.65f, 1.0f, 1.0f), 0.6f), nullptr));
    root.children.push_back(SceneWriter::node(w.name("Floor"), nullptr, floorMesh(w), nullptr, nullptr));
    root.children.push_back(SceneWriter::node(w.name("Backdrop"), nullptr, backdropMesh(w), nullptr, nullptr));
    scene.nodes.push_back(root);
    return w.write(scene);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] ManScattered.dae
// ---------------------------------------------------------------------------------------------

// Where the figure stands: the opening's bursts spray from (-0.378, -0.466, -2.293), just in
// front of its chest. It is modelled 1.82 units tall and stored 1.55 times larger, so that it
// fills the frame from a camera far enough back that the sprites stay cheap.
const P kBurst{-0.378, -0.466, -2.293};
constexpr double kFigureScale = 1.55;
const P kFigureOffset{-0.378, -0.466 - 1.31 * kFigureScale, -2.293 - 0.2 * kFigureScale};

bool writeMan(const std::string& dataDir, size_t* triangleCount, size_t* fragmentCount) {
    Polygonized poly = surfaceNets(figureDistance, P{-0.48, -0.05, -0.2}, P{0.48, 1.83, 0.25}, 0.0135);

    // Voronoi fragments: every triangle belongs to the seed nearest to its centre.
    Random rng(0x5eed1234u);
    const int seedCount = 420;
    std::vector<P> seeds;
    while (static_cast<int>(seeds.size()) < seedCount) {
        P s{rng.signedNext() * 0.45, rng.next() * 1.8, rng.signedNext() * 0.2};
        if (std::fabs(figureDistance(s)) < 0.05) seeds.push_back(s);
    }
    struct Fragment {
        P centre, offset, axis;
        double angle = 0.0;
    };
    std::vector<Fragment> fragments(seeds.size());
    const P chest{0.0, 1.31, 0.05};
    const P driftDir = normalize({-1.0, 0.55, 0.45});
    for (size_t i = 0; i < seeds.size(); ++i) {
        Fragment& f = fragments[i];
        f.centre = seeds[i];
        P radial = normalize(seeds[i] - chest);
        // Cracks everywhere, growing towards the chest ...
        double crack = 0.012 + 0.03 * std::exp(-length(seeds[i] - chest) * 2.5);
        // ... and the upper left coming apart: the further along the drift direction, the
        // further the fragment has flown.
        double along = dot(seeds[i] - chest, driftDir);
        double drift = std::pow(std::clamp((along + 0.05) / 0.4, 0.0, 1.0), 1.6) * (0.7 + 0.6 * rng.next());
        P jitter{rng.signedNext(), rng.signedNext(), rng.signedNext()};
        f.offset = radial * crack + driftDir * (drift * 0.9) + jitter * (drift * 0.25) + radial * (drift * 0.2);
        f.axis = normalize({rng.signedNext(), rng.signedNext(), rng.signedNext()});
        f.angle = drift * rng.signedNext() * 1.1;
    }
    std::vector<int> owner(poly.triangles.size());
    for (size_t t = 0; t < poly.triangles.size(); ++t) {
        const auto& tri = poly.triangles[t];
        P c = (poly.vertices[static_cast<size_t>(tri[0])] + poly.vertices[static_cast<size_t>(tri[1])] +
               poly.vertices[static_cast<size_t>(tri[2])]) *
              (1.0 / 3.0);
        size_t best = 0;
        double bestDist = 1e9;
        for (size_t s = 0; s < seeds.size(); ++s) {
            P dd = c - seeds[s];
            double dist = dot(dd, dd);
            if (dist < bestDist) {
                bestDist = dist;
                best = s;
            }
        }
        owner[t] = static_cast<int>(best);
    }

    SceneWriter w(dataDir, "ManScattered.dae");
    ks::Material* material = w.material("Figure-Material", "null");
    ks::Mesh* mesh = w.mesh("ZBrushPolyMesh3D_None-Mesh");
    ks::Surface surface;
    surface.primitive = ks::kPrimitiveTriangles;
    surface.material = material;
    // Each fragment has its own copies of its vertices, moved and turned with it.
    std::map<std::pair<int, int>, int> copies;
    for (size_t t = 0; t < poly.triangles.size(); ++t) {
        const Fragment& f = fragments[static_cast<size_t>(owner[t])];
        for (int c = 0; c < 3; ++c) {
            int v = poly.triangles[t][static_cast<size_t>(c)];
            auto key = std::make_pair(owner[t], v);
            auto it = copies.find(key);
            int index;
            if (it == copies.end()) {
                P p = poly.vertices[static_cast<size_t>(v)];
                P n = gradient(figureDistance, p, 0.003);
                p = rotate(p - f.centre, f.axis, f.angle) + f.centre + f.offset;
                n = rotate(n, f.axis, f.angle);
                index = static_cast<int>(mesh->positions.size());
                mesh->positions.push_back(toVec3(p * kFigureScale));
                mesh->normals.push_back(toVec3(n));
                copies.emplace(key, index);
            } else {
                index = it->second;
            }
            surface.positionIndices.push_back(index);
            surface.normalIndices.push_back(index);
        }
    }
    mesh->surfaces.push_back(surface);
    *triangleCount = poly.triangles.size();
    *fragmentCount = seeds.size();

    ks::Scene scene;
    scene.name = w.name("Scene");
    ks::Node root = SceneWriter::node(w.name("Scene"), nullptr, nullptr, nullptr, nullptr);
    root.children.push_back(SceneWriter::node(w.name("ZBrushPolyMesh3D_None"),
                                              w.transform("ZBrushPolyMesh3D_None-Transform", translation(kFigureOffset)),
                                              mesh, nullptr, nullptr));
    // In front of the figure, to its left and a little above; the layer drifts the camera along
    // +x by about a unit over the scene, which turns the view slowly towards the front. Far
    // enough back that the plane z = 0, where the two pictures glide at y = +1 and -1, is seen
    // from y = -1.8 to 1.4.
    const P eye{-1.32, 0.35, 3.9};
    const P aim{kBurst.x + 0.05, kBurst.y - 0.1, kBurst.z};
    root.children.push_back(SceneWriter::node(w.name("Camera"), w.transform("Camera-Transform", translation(eye)), nullptr,
                                              nullptr, w.camera("Camera-Camera")));
    root.children.push_back(SceneWriter::node(w.name("Camera_aim"), w.transform("Camera_aim-Transform", translation(aim)),
                                              nullptr, nullptr, nullptr));
    // Key light warm from the upper left front, second light cold from the right.
    root.children.push_back(SceneWriter::node(w.name("Lamp1"), w.transform("Lamp1-Transform", translation({-3.0, 2.5, 1.0})),
                                              nullptr, w.light("Lamp1-Light", Vec4(1.0f, 0.9f, 0.8f, 1.0f), 1.0f), nullptr));
    root.children.push_back(SceneWriter::node(w.name("Lamp2"), w.transform("Lamp2-Transform", translation({3.0, 0.5, 0.5})),
                                              nullptr, w.light("Lamp2-Light", Vec4(0.45f, 0.6f, 1.0f, 1.0f), 0.8f), nullptr));
    scene.nodes.push_back(root);
    return w.write(scene);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] main
// ---------------------------------------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_scenes <data directory>\n");
        return 2;
    }
    size_t pigTriangles = 0, manTriangles = 0, fragments = 0;
    bool ok = writePig(argv[1], &pigTriangles);
    ok = writeMan(argv[1], &manTriangles, &fragments) && ok;
    std::printf("make_scenes: Pig.dae %zu triangles; ManScattered.dae %zu triangles in %zu fragments\n", pigTriangles,
                manTriangles, fragments);
    return ok ? 0 : 1;
}
