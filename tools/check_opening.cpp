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
// Usage: check_opening <data directory> [fps]     (fps defaults to 60)
//   exit status 0 when the mean over the loud frames stays at or below 5 window areas.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "math/mt19937.h"
#include "music_levels.h"
#include "scenegraph/archive.h"
#include "scenegraph/database.h"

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
        std::fprintf(stderr, "check_opening: no camera with an aim in %s/ManScattered.dae/scene.txt\n", data.c_str());
        return 1;
    }
    music_levels::BandMeter meter(data + "/olv.mp3");
    if (!meter.ok()) {
        std::fprintf(stderr, "check_opening: cannot decode (%s/olv.mp3)\n", data.c_str());
        return 1;
    }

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
    double sum = 0.0, loudSum = 0.0, maxCover = 0.0, sparkSum = 0.0;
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
        double cover = 0.0, sparkCover = 0.0;
        size_t alive = 0;
        for (size_t i = 0; i < particles.size(); ++i) {
            Sprite& s = particles[i];
            double before = s.w;
            s.w -= dt;
            if (s.w > 0.0) {
                s.p.y -= dt * 2.0;
                s.p.z += 0.2 * dt * 2.0;
                cover += view.coverage(s.p, 0.3);
                ++alive;
            } else if (before > 0.0) {
                freeList.push_back(i);
            }
        }
        for (const Sprite& s : sparks) sparkCover += view.coverage(s.p, 0.5);
        cover += sparkCover;
        sum += cover;
        sparkSum += sparkCover;
        ++frames;
        maxCover = std::max(maxCover, cover);
        maxAlive = std::max(maxAlive, alive);
        // A loud frame: bursts are in the air (one spawned within the last two seconds).
        if (t - lastBurst < 2.0) {
            loudSum += cover;
            ++loudFrames;
        }
    }
    const double loudMean = loudFrames ? loudSum / loudFrames : 0.0;
    std::printf("check_opening: at %.0f fps, sprites cover %.2f window areas on a loud frame (mean of %d), "
                "%.2f at most, %.2f over all frames; sparks alone %.2f; at most %zu particles alive\n",
                fps, loudMean, loudFrames, maxCover, sum / frames, sparkSum / frames, maxAlive);
    return loudMean <= 5.0 ? 0 : 1;
}
