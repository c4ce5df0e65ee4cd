/*
 * Books elapsed time to the innermost open span at each boundary. enter and leave both settle the
 * time since the last mark before they change the stack, so the order of those steps decides who
 * pays. The readers see settled time only: a span still open lacks what has passed since the last
 * boundary.
 */
#include "services/load_profile.h"

#include "services/log.h"

const char* loadKindName(LoadKind kind)
{
    switch (kind) {
    case LoadKind::Texture: return "textures";
    case LoadKind::Shader: return "shaders";
    case LoadKind::Scene: return "scenes";
    case LoadKind::Tube: return "tubes";
    case LoadKind::Music: return "music";
    case LoadKind::WarmUp: return "warm-up";
    case LoadKind::Count: break;
    }
    return "?";
}

void LoadProfile::charge(Clock::time_point now)
{
    if (depth_ > 0) {
        // Kinds beyond kMaxDepth are not stored: at depth 20 the index is 15, the deepest kind
        // kept.
        const size_t top = (depth_ < kMaxDepth ? depth_ : kMaxDepth) - 1;
        seconds_[group_][static_cast<size_t>(stack_[top])] += std::chrono::duration<double>(now - mark_).count();
    }
    // Moved even with no span open, so the gap before the next enter is charged to no kind.
    mark_ = now;
}

void LoadProfile::enter(LoadKind kind)
{
    charge(Clock::now());
    if (depth_ < kMaxDepth)
        stack_[depth_] = kind;
    ++depth_;
    ++spans_[group_][static_cast<size_t>(kind)];
}

void LoadProfile::leave()
{
    KIRO_ASSERT(depth_ > 0, "LoadProfile::leave without the enter it closes");
    charge(Clock::now());
    --depth_;
}

double LoadProfile::seconds(size_t group, LoadKind kind) const
{
    return group < kMaxGroups ? seconds_[group][static_cast<size_t>(kind)] : 0.0;
}

double LoadProfile::totalSeconds(LoadKind kind) const
{
    double sum = 0.0;
    for (size_t g = 0; g < kMaxGroups; ++g)
        sum += seconds_[g][static_cast<size_t>(kind)];
    return sum;
}

size_t LoadProfile::spans(size_t group, LoadKind kind) const
{
    return group < kMaxGroups ? spans_[group][static_cast<size_t>(kind)] : 0;
}
