// LoadProfile: where the loading phase spends its time, by kind of work and by layer.
//
// The loaders mark their work with a LoadSpan (textures, shader programs, scenes, tubes, the
// music file, the warm-up draws). While no profile is active, which is every run of the demo
// itself, a span costs one read of a null pointer; `kiro --bench` activates a profile for its
// loading phase and reads it afterwards. Spans nest: time is charged to the innermost open span
// only (a scene that loads its pictures is charged for its own parsing, the pictures to
// textures). Load time on the program thread only, never per frame. No GL state.
#pragma once

#include <chrono>
#include <cstddef>

enum class LoadKind : int { Texture = 0, Shader, Scene, Tube, Music, WarmUp, Count };

// The kind's name as the bench report prints it ("textures", "shaders", ...).
const char* loadKindName(LoadKind kind);

class LoadProfile {
public:
    static constexpr size_t kMaxGroups = 32;
    static constexpr size_t kKinds = static_cast<size_t>(LoadKind::Count);

    // The profile spans report to; null (the default) = none.
    static LoadProfile* active() { return active_; }
    static void setActive(LoadProfile* profile) { active_ = profile; }

    // The group (a layer's index in loading order) the next spans are charged to; groups past
    // kMaxGroups share the last one.
    void setGroup(size_t group) { group_ = group < kMaxGroups ? group : kMaxGroups - 1; }

    // Opens a span of kind; leave closes the innermost one open (each leave has its enter).
    void enter(LoadKind kind);
    void leave();

    // Seconds charged to a kind, in one group or in all of them.
    double seconds(size_t group, LoadKind kind) const;
    double totalSeconds(LoadKind kind) const;
    // Spans opened, in one group and kind.
    size_t spans(size_t group, LoadKind kind) const;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxDepth = 16;

    void charge(Clock::time_point now);

    inline static LoadProfile* active_ = nullptr;

    double seconds_[kMaxGroups][kKinds] = {};
    size_t spans_[kMaxGroups][kKinds] = {};
    LoadKind stack_[kMaxDepth] = {};
    size_t depth_ = 0;          // may exceed kMaxDepth; deeper spans charge the deepest kept one
    size_t group_ = 0;
    Clock::time_point mark_;
};

// Marks one piece of load work of a kind for the active profile, from construction to
// destruction.
class LoadSpan {
public:
    explicit LoadSpan(LoadKind kind) : profile_(LoadProfile::active())
    {
        if (profile_)
            profile_->enter(kind);
    }
    ~LoadSpan()
    {
        if (profile_)
            profile_->leave();
    }
    LoadSpan(const LoadSpan&) = delete;
    LoadSpan& operator=(const LoadSpan&) = delete;

private:
    LoadProfile* profile_;
};
