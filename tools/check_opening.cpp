// check_opening: how much screen the opening scene's sprites cover, frame by frame.
//
// On a CPU renderer every blended sprite pixel costs, so the opening's camera must not let its
// 1000 sparks and the particle bursts fill the screen many times over. This replays the
// scattered-man layer's sprite motion without drawing: the same generator seed and draw order
// for the sparks and the bursts, the music's band value per frame (a burst of 50 particles on
// every frame above 0.5), the camera drifting along x, and for every frame it sums the screen
// area of all sprites in view (billboards of side 1.0 for sparks and 0.6 for particles, under
// the window's 45 degree, 4:3 projection, clipped to the window), in window areas.
//
// The budget holds for whole squares, what the per-sprite path fills. The batched path the layer
// uses by default draws each sprite as the octagon around its picture's disc of colour (see
// render/sprite_batch.h), so the line also gives the area of those octagons, measured from the
// pictures in the data directory by the same rule as spriteFootprint: what a change of the ring
// or spark picture saves or costs in fill.
//
// Usage: check_opening <data directory> [fps]     (fps defaults to 60)
//   exit status 0 when the mean over the loud frames stays at or below 5 window areas.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <IL/il.h>

#include "math/mt19937.h"
#include "music_levels.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"
#include "services/log.h"

namespace ks = KiroSceneGraph;

namespace {

struct V {
    double x = 0.0, y = 0.0, z = 0.0;
};
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V normalize(V a) {
    double l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// The view of gluLookAt(eye, centre, up = +y), as three axes.
struct View {
    V eye, right, up, back;
    View(V e, V centre) : eye(e) {
        V f = normalize(centre - e);
        right = normalize(cross(f, V{0, 1, 0}));
        up = cross(right, f);
        back = {-f.x, -f.y, -f.z};
    }
    // Window area covered by a view-facing square of half side `size` at p, in window areas.
    double coverage(V p, double size) const {
        V d = p - eye;
        double depth = -dot(d, back);
        if (depth < 0.1) return 0.0;  // behind the near plane
        const double t = std::tan(22.5 * 3.14159265358979 / 180.0), aspect = 1024.0 / 768.0;
        double cx = dot(d, right) / (depth * t * aspect), cy = dot(d, up) / (depth * t);
        double hx = size / (depth * t * aspect), hy = size / (depth * t);
        double w = std::max(0.0, std::min(1.0, cx + hx) - std::max(-1.0, cx - hx));
        double h = std::max(0.0, std::min(1.0, cy + hy) - std::max(-1.0, cy - hy));
        return w * h / 4.0;
    }
};

// The apothem, in units of the sprite's half side, of the octagon the batched path draws for a
// picture: its farthest texel that is not black, plus the reach of the filter; 1 (the whole
// square) when colour reaches the edge or the picture cannot be read, as the layer does.
double footprintOf(const std::string& path) {
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    double apothem = 1.0;
    if (ilLoadImage(path.c_str()) && ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE)) {
        const int w = ilGetInteger(IL_IMAGE_WIDTH), h = ilGetInteger(IL_IMAGE_HEIGHT);
        const ILubyte* texels = ilGetData();
        double farthest = 0.0;
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                const ILubyte* t = texels + 3 * (static_cast<size_t>(j) * static_cast<size_t>(w) + static_cast<size_t>(i));
                if ((t[0] | t[1] | t[2]) == 0) continue;
                const double u = (i + 0.5) / w * 2.0 - 1.0, v = (j + 0.5) / h * 2.0 - 1.0;
                farthest = std::max(farthest, u * u + v * v);
            }
        }
        apothem = std::min(1.0, std::sqrt(farthest) + 2.0 * std::hypot(1.0 / w, 1.0 / h));
    } else {
        logMessage("check_opening", "cannot read the picture, counted as whole squares (%s)", path.c_str());
    }
    ilDeleteImages(1, &image);
    return apothem;
}

// The share of the square that the octagon of that apothem covers (8 a^2 tan 22.5 deg / 4).
double octagonShare(double apothem) {
    return apothem >= 1.0 ? 1.0 : 2.0 * apothem * apothem * std::tan(22.5 * 3.14159265358979 / 180.0);
}

V translationOf(const ks::Node& n) {
    if (!n.transform) return {};
    return {n.transform->matrix[12], n.transform->matrix[13], n.transform->matrix[14]};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: check_opening <data directory> [fps]\n");
        return 2;
    }
    const std::string data = argv[1];
    const double fps = argc == 3 ? std::atof(argv[2]) : 60.0;
    const double dt = 1.0 / fps;

    ks::Database::instance()->setDataDirectory(data);
    ks::Scene scene;
    {
        KiroSerialize::TextArchive archive(data + "/ManScattered.dae/scene.txt", false);
        KiroSerialize::InputSerializer(archive).read(scene);
    }
    const ks::Node* camera = nullptr;
    const ks::Node* aim = nullptr;
    for (const ks::Node& root : scene.nodes) {
        for (const ks::Node& child : root.children) {
            if (child.camera && child.camera->name == "ManScattered.dae/Camera-Camera") camera = &child;
        }
        for (const ks::Node& child : root.children) {
            if (camera && child.name == camera->name + "_aim") aim = &child;
        }
    }
    if (!camera || !aim) {
        logMessage("check_opening", "no camera with an aim in %s/ManScattered.dae/scene.txt", data.c_str());
        return 1;
    }
    music_levels::BandMeter meter(data + "/olv.mp3");
    if (!meter.ok()) {
        logMessage("check_opening", "cannot decode (%s/olv.mp3)", data.c_str());
        return 1;
    }

    ilInit();
    const double ringFootprint = footprintOf(data + "/ring.jpg"), sparkFootprint = footprintOf(data + "/partikel_2.jpg");
    const double ringShare = octagonShare(ringFootprint), sparkShare = octagonShare(sparkFootprint);

    // The layer's load: sparks first, from the seeded generator.
    MT19937 rng;
    rng.seed(362776);
    struct Sprite {
        V p;
        double w = 0.0;
    };
    std::vector<Sprite> sparks(1000), particles(10000);
    for (Sprite& s : sparks) {
        s.p.x = (static_cast<double>(rng.next() % 1000) - 500.0) / 500.0 * 10.0;
        s.p.y = (static_cast<double>(rng.next() % 1000) - 500.0) / 500.0 * 10.0;
        s.p.z = (static_cast<double>(rng.next() % 1000) - 500.0) / 500.0 * 2.0;
        s.w = static_cast<double>(rng.next() % 1000) / 1000.0 + 0.3;
    }
    std::vector<size_t> freeList;
    for (size_t i = 0; i < particles.size(); ++i) freeList.push_back(i);

    V eye = translationOf(*camera);
    const V centre = translationOf(*aim);
    double sum = 0.0, loudSum = 0.0, maxCover = 0.0, sparkSum = 0.0, loudDrawnSum = 0.0;
    int frames = 0, loudFrames = 0;
    size_t maxAlive = 0;
    double lastBurst = -10.0;
    for (double t = dt; t <= 10.5; t += dt) {
        const float v = meter.at(t);
        if (v > 0.5f) {
            lastBurst = t;
            for (int k = 0; k < 50 && !freeList.empty(); ++k) {
                Sprite& s = particles[freeList.back()];
                freeList.pop_back();
                auto offset = [&] { return (static_cast<double>(rng.next() % 1000) - 500.0) / 800.0; };
                s.p.x = offset() - 0.378;
                s.p.y = offset() - 0.466;
                s.p.z = offset() - 2.293;
                s.w = 2.0;
            }
        }
        eye.x += dt * 0.1;
        const View view(eye, centre);
        double cover = 0.0, sparkCover = 0.0, particleCover = 0.0;
        size_t alive = 0;
        for (size_t i = 0; i < particles.size(); ++i) {
            Sprite& s = particles[i];
            double before = s.w;
            s.w -= dt;
            if (s.w > 0.0) {
                s.p.y -= dt * 2.0;
                s.p.z += 0.2 * dt * 2.0;
                particleCover += view.coverage(s.p, 0.3);
                ++alive;
            } else if (before > 0.0) {
                freeList.push_back(i);
            }
        }
        for (const Sprite& s : sparks) sparkCover += view.coverage(s.p, 0.5);
        cover = particleCover + sparkCover;
        sum += cover;
        sparkSum += sparkCover;
        ++frames;
        maxCover = std::max(maxCover, cover);
        maxAlive = std::max(maxAlive, alive);
        // A loud frame: bursts are in the air (one spawned within the last two seconds).
        if (t - lastBurst < 2.0) {
            loudSum += cover;
            // Clipping at the window cuts octagons and squares alike, near enough.
            loudDrawnSum += particleCover * ringShare + sparkCover * sparkShare;
            ++loudFrames;
        }
    }
    const double loudMean = loudFrames ? loudSum / loudFrames : 0.0;
    const double loudDrawnMean = loudFrames ? loudDrawnSum / loudFrames : 0.0;
    std::printf("check_opening: at %.0f fps, sprites cover %.2f window areas on a loud frame (mean of %d), "
                "%.2f at most, %.2f over all frames; sparks alone %.2f; at most %zu particles alive; "
                "as the batched octagons (ring %.3f, spark %.3f) %.2f on a loud frame\n",
                fps, loudMean, loudFrames, maxCover, sum / frames, sparkSum / frames, maxAlive, ringFootprint,
                sparkFootprint, loudDrawnMean);
    return loudMean <= 5.0 ? 0 : 1;
}
