/*
 * Draws the timeline strip along the window's bottom edge and turns mouse work on it into
 * requests. For each picture, draw finds the tracks in use, computes the layout from the display
 * size, then paints the slider and meter, the entry rows, the music columns, the loop region and
 * the playhead. hudStripTimeAt and hudStripXAt are the two directions of one time axis, so what is
 * painted and what is clicked agree. The slider acts on the controller at once, while seeks and
 * loop regions wait for applyRequests. release has to run when drawing stops, because only
 * drawSlider notices that the slider was let go.
 */
#include "app/hud_strip.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "controllers/music_value_track.h"
#include "controllers/spectrum_analyzer.h"

namespace {

// The strip's measures, in pixels.
constexpr float kMargin = 8.0f;         // from the window's edges
constexpr float kPadding = 6.0f;        // inside the strip's own window
constexpr float kSliderWidth = 240.0f;
constexpr float kSliderHeight = 19.0f;  // ImGui's frame height with its default font and padding
constexpr float kMeterWidth = 120.0f;
constexpr float kGap = 6.0f;
constexpr float kRowHeight = 18.0f;
constexpr float kMusicHeight = 36.0f;

// One colour per registered layer, by its place in the engine's list.
constexpr ImU32 kBandColours[] = {
    IM_COL32(70, 110, 180, 255), IM_COL32(170, 90, 60, 255),  IM_COL32(80, 150, 90, 255),
    IM_COL32(150, 80, 150, 255), IM_COL32(160, 140, 60, 255), IM_COL32(60, 140, 150, 255),
    IM_COL32(150, 70, 90, 255),  IM_COL32(110, 110, 110, 255),
};
constexpr ImU32 kMusicColour = IM_COL32(120, 200, 255, 200);
constexpr ImU32 kMeterColour = IM_COL32(120, 200, 255, 255);
constexpr ImU32 kPlayheadColour = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kRegionOnColour = IM_COL32(255, 210, 80, 70);
constexpr ImU32 kRegionOffColour = IM_COL32(255, 210, 80, 30);
constexpr ImU32 kRegionEdgeColour = IM_COL32(255, 210, 80, 220);
constexpr ImU32 kAxisColour = IM_COL32(30, 30, 36, 255);

// The layer's place among the registered ones (for its colour) and its name; null when unknown.
const std::string* layerName(const DemoEngine& engine, const Layer_Base* layer, size_t* index)
{
    const std::vector<DemoEngine::layer_info>& layers = engine.layers();
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].layer == layer) {
            *index = i;
            return &layers[i].name;
        }
    }
    *index = 0;
    return nullptr;
}

// M:SS.mmm
void formatTime(uint32_t ms, char (&text)[24])
{
    std::snprintf(text, sizeof text, "%u:%02u.%03u", ms / 60000u, ms / 1000u % 60u, ms % 1000u);
}

}  // namespace

// Works from its arguments alone. For a 1280 by 720 display and 2 rows the content is 19 + 6 + 36
// + 6 + 36 = 103 high, the window 115, and its top lies at 720 - 8 - 115 = 597. The time axis then
// runs from x 14 to 1266, and the bottom is at 706.
HudStripLayout hudStripLayout(float width, float height, size_t rows)
{
    HudStripLayout layout;
    const float content =
        kSliderHeight + kGap + static_cast<float>(rows) * kRowHeight + kGap + kMusicHeight;
    // The lower bound of 24 pixels leaves 12 between timeLeft and timeRight in the narrowest
    // window, so the axis never has zero or negative width.
    layout.windowWidth = std::max(width - 2.0f * kMargin, 4.0f * kPadding);
    layout.windowHeight = content + 2.0f * kPadding;
    layout.windowX = kMargin;
    // In a window too low for the strip, the strip starts at the top edge and runs off the bottom,
    // which keeps the slider in view.
    layout.windowY = std::max(height - kMargin - layout.windowHeight, 0.0f);
    layout.sliderX = layout.windowX + kPadding;
    layout.sliderY = layout.windowY + kPadding;
    layout.sliderWidth = kSliderWidth;
    layout.sliderHeight = kSliderHeight;
    layout.meterX = layout.sliderX + kSliderWidth + kGap;
    layout.meterWidth = kMeterWidth;
    layout.timeLeft = layout.windowX + kPadding;
    layout.timeRight = layout.windowX + layout.windowWidth - kPadding;
    layout.rowsTop = layout.sliderY + kSliderHeight + kGap;
    layout.rowHeight = kRowHeight;
    layout.musicTop = layout.rowsTop + static_cast<float>(rows) * kRowHeight + kGap;
    layout.musicHeight = kMusicHeight;
    layout.bottom = layout.musicTop + kMusicHeight;
    return layout;
}

uint32_t hudStripTimeAt(const HudStripLayout& layout, float x, uint32_t firstMs, uint32_t lastMs)
{
    // Guards the unsigned subtraction and the division below; an empty timeline or axis maps every
    // x to its start.
    if (lastMs <= firstMs || layout.timeRight <= layout.timeLeft)
        return firstMs;
    // The clamp lets a drag leave the strip and still name the first or last time. On an axis from
    // 14 to 1266 over 0 to 120000 ms, x 640 gives the share 626 / 1252 = 0.5, so 60000 ms.
    const double share = std::clamp((static_cast<double>(x) - layout.timeLeft) / (layout.timeRight - layout.timeLeft),
                                    0.0, 1.0);
    return firstMs + static_cast<uint32_t>(std::lround(share * static_cast<double>(lastMs - firstMs)));
}

float hudStripXAt(const HudStripLayout& layout, uint32_t ms, uint32_t firstMs, uint32_t lastMs)
{
    if (lastMs <= firstMs)
        return layout.timeLeft;
    // Clamped before subtracting, so a time outside the timeline lands on an edge of the axis. On
    // the axis from 14 to 1266, 30000 of 120000 ms gives 14 + 0.25 * 1252 = 327. The result is not
    // rounded; callers that want whole pixels floor it.
    const double share =
        (static_cast<double>(std::clamp(ms, firstMs, lastMs)) - firstMs) / static_cast<double>(lastMs - firstMs);
    return static_cast<float>(layout.timeLeft + share * (layout.timeRight - layout.timeLeft));
}

HudStrip::HudStrip()
{
    // fitColumns caps its count at the same kMaxColumns; the two have to change together.
    columns_.reserve(kMaxColumns);
}

void HudStrip::setSources(const DemoEngine* engine, Controller_SpectrumAnalyzer* musicman)
{
    // Must precede the change of musicman_, or a held override would stay on the old controller
    // with nobody left to clear it.
    release();
    engine_ = engine;
    musicman_ = musicman;
}

void HudStrip::setMusicValues(const MusicValueTrack* musicValues)
{
    musicValues_ = musicValues;
    // A layout's timeLeft is never below 14, so -1 matches none and the next fitColumns works the
    // columns out again.
    columnsLeft_ = columnsRight_ = -1.0f;
}

void HudStrip::setControlsLive(bool seeking, bool overriding)
{
    seeking_ = seeking;
    // Once overriding is off the slider is disabled, so an override still held is ended here.
    if (!overriding)
        release();
    overriding_ = overriding;
}

void HudStrip::release()
{
    // Clears only an override this strip has set. The flag makes repeated calls harmless.
    if (overrideHeld_ && musicman_ != nullptr)
        musicman_->clearOverride();
    overrideHeld_ = false;
}

void HudStrip::findRows()
{
    // The tracks in use, highest first: the top row is the track drawn last, over the others.
    rowCount_ = 0;
    for (const DemoEngine::demo_info& entry : engine_->entries()) {
        const uint32_t track = entry.track;
        if (std::find(rowTracks_, rowTracks_ + rowCount_, track) != rowTracks_ + rowCount_)
            continue;
        // Once all rows are taken, further tracks get none, in the order the entries name them;
        // drawRows leaves their entries out.
        if (rowCount_ == kMaxRows)
            continue;
        // Insertion into a descending list: lower tracks move down one place until the new one
        // fits. Track 0 followed by track 1 gives {0}, then {1, 0}.
        size_t at = rowCount_++;
        for (; at > 0 && rowTracks_[at - 1] < track; --at)
            rowTracks_[at] = rowTracks_[at - 1];
        rowTracks_[at] = track;
    }
}

void HudStrip::draw(uint32_t timeMs)
{
    if (engine_ == nullptr)
        return;
    // Comes first because the layout's height depends on rowCount_, and drawRows looks tracks up
    // in rowTracks_.
    findRows();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const HudStripLayout layout = hudStripLayout(display.x, display.y, rowCount_);
    // Position and size are set for every picture, so the strip follows a resized window.
    ImGui::SetNextWindowPos(ImVec2(layout.windowX, layout.windowY), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(layout.windowWidth, layout.windowHeight), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding, kPadding));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse |
                                   // The HUD's own window keeps the focus it opens with.
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("timeline", nullptr, flags);
    // Begin has already read the padding, so it is popped here and does not reach windows opened
    // later, such as tooltips.
    ImGui::PopStyleVar();

    // Drawn before the timeline is checked, so the slider and meter work even when there are no
    // entries.
    drawSlider(layout);
    const uint32_t firstMs = engine_->firstStart();
    const uint32_t lastMs = engine_->lastEnd();
    if (lastMs > firstMs) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(ImVec2(layout.timeLeft, layout.rowsTop), ImVec2(layout.timeRight, layout.bottom),
                            kAxisColour);
        drawRows(layout, firstMs, lastMs);
        drawMusic(layout, firstMs, lastMs);
        // Runs before the loop region is drawn, so a drag shows this picture's mouse position, not
        // the last one's. The playhead comes after both and stays on top.
        handleMouse(layout, firstMs, lastMs);
        drawLoopRegion(layout, firstMs, lastMs);
        const float x = std::floor(hudStripXAt(layout, timeMs, firstMs, lastMs));
        draw->AddLine(ImVec2(x + 0.5f, layout.rowsTop - 2.0f), ImVec2(x + 0.5f, layout.bottom + 2.0f),
                      kPlayheadColour, 2.0f);
    } else {
        ImGui::SetCursorScreenPos(ImVec2(layout.timeLeft, layout.rowsTop));
        ImGui::TextUnformatted("no timeline");
    }
    // ImGui wants an End for each Begin, so both branches above lead here.
    ImGui::End();
}

void HudStrip::drawSlider(const HudStripLayout& layout)
{
    ImGui::SetCursorScreenPos(ImVec2(layout.sliderX, layout.sliderY));
    ImGui::PushItemWidth(layout.sliderWidth);
    // Without permission or a controller the slider is still drawn, but greyed out and without
    // effect.
    const bool live = overriding_ && musicman_ != nullptr;
    ImGui::BeginDisabled(!live);
    ImGui::SliderFloat("##music value", &sliderValue_, 0.0f, 1.0f, "music value %.2f (hold)");
    const bool held = live && ImGui::IsItemActive();
    ImGui::EndDisabled();
    ImGui::PopItemWidth();
    // The value is set again in each picture while the slider is held, and cleared in the first
    // one after it is let go. The second branch needs no null check: overrideHeld_ becomes true
    // only with a controller, and setSources releases before it swaps controllers.
    if (held)
        musicman_->setOverride(sliderValue_);
    else if (overrideHeld_)
        musicman_->clearOverride();
    overrideHeld_ = held;

    // The meter: musicman's component 0 as the layers read it.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 meterFrom(layout.meterX, layout.sliderY);
    const ImVec2 meterTo(layout.meterX + layout.meterWidth, layout.sliderY + layout.sliderHeight);
    draw->AddRectFilled(meterFrom, meterTo, kAxisColour);
    if (musicman_ != nullptr) {
        // Clamped for drawing only, so the bar stays inside its frame: 0.5 fills 60 of the 120
        // pixels.
        const float value = std::clamp(musicman_->value()->components[0], 0.0f, 1.0f);
        draw->AddRectFilled(meterFrom, ImVec2(meterFrom.x + value * layout.meterWidth, meterTo.y), kMeterColour);
    }
    // Text has no frame of its own; adding the frame padding lines it up with the slider's label.
    ImGui::SetCursorScreenPos(ImVec2(meterTo.x + kGap, layout.sliderY + ImGui::GetStyle().FramePadding.y));
    if (engine_->hasLoopRegion()) {
        char from[24], to[24];
        formatTime(engine_->loopRegionStart(), from);
        formatTime(engine_->loopRegionEnd(), to);
        ImGui::Text("loop %s to %s%s", from, to, engine_->slotLoop() ? " (on, L)" : " (off, L)");
    } else {
        ImGui::TextUnformatted(engine_->slotLoop() ? "loop: the slot (on, L)" : "loop: the slot (off, L)");
    }
    if (!seeking_) {
        ImGui::SameLine();
        ImGui::TextDisabled("(fixed step: no seeking)");
    }
}

void HudStrip::drawRows(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    for (const DemoEngine::demo_info& entry : engine_->entries()) {
        const uint32_t* row = std::find(rowTracks_, rowTracks_ + rowCount_, entry.track);
        // Leaves out entries whose track got no row, and entries without a length.
        if (row == rowTracks_ + rowCount_ || entry.end <= entry.start)
            continue;
        const float top = layout.rowsTop + static_cast<float>(row - rowTracks_) * layout.rowHeight;
        const float left = std::floor(hudStripXAt(layout, entry.start, firstMs, lastMs));
        const float right = std::floor(hudStripXAt(layout, entry.end, firstMs, lastMs));
        size_t index = 0;
        const std::string* name = layerName(*engine_, entry.layer, &index);
        const ImVec2 from(left, top + 1.0f);
        // The band ends a pixel early, so neighbours on a track stay apart, yet is at least one
        // pixel wide. On a 1280 wide display with a timeline of 0 to 120000 ms, an entry from 0 to
        // 10500 covers 14 to 122 and the next starts at 123.
        const ImVec2 to(std::max(right - 1.0f, left + 1.0f), top + layout.rowHeight - 1.0f);
        // The colours repeat after the eighth layer, so index 8 looks like index 0. An unknown
        // layer gets index 0 and no text.
        draw->AddRectFilled(from, to, kBandColours[index % std::size(kBandColours)]);
        if (name != nullptr) {
            // Cuts a long name off at the band's end, so that it does not run into the next entry.
            const ImVec4 clip(from.x + 2.0f, from.y, to.x - 1.0f, to.y);
            draw->AddText(font, fontSize, ImVec2(from.x + 3.0f, top + (layout.rowHeight - fontSize) * 0.5f),
                          IM_COL32(255, 255, 255, 255), name->c_str(), name->c_str() + name->size(), 0.0f, &clip);
        }
    }
}

void HudStrip::fitColumns(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs)
{
    // The peaks depend on the axis's edges and the time range, so they are worked out again only
    // when one of these changes, not for each picture. Callers must have checked musicValues_ for
    // null.
    if (layout.timeLeft == columnsLeft_ && layout.timeRight == columnsRight_ && firstMs == columnsFirst_ &&
        lastMs == columnsLast_)
        return;
    columnsLeft_ = layout.timeLeft;
    columnsRight_ = layout.timeRight;
    columnsFirst_ = firstMs;
    columnsLast_ = lastMs;
    // One column per pixel, up to kMaxColumns. On a wider axis the step below grows beyond one
    // pixel, so the columns still span all of it.
    const size_t count =
        std::min(static_cast<size_t>(std::max(layout.timeRight - layout.timeLeft, 0.0f)), kMaxColumns);
    // Within the capacity reserved at construction: no allocation.
    columns_.resize(count);
    const float step = (layout.timeRight - layout.timeLeft) / static_cast<float>(std::max<size_t>(count, 1));
    for (size_t c = 0; c < count; ++c) {
        const float x = layout.timeLeft + static_cast<float>(c) * step;
        // Taking the peak over the column's whole time span keeps a short hit visible that a
        // single sample could miss.
        columns_[c] = musicValues_->peakIn(hudStripTimeAt(layout, x, firstMs, lastMs),
                                           hudStripTimeAt(layout, x + step, firstMs, lastMs));
    }
}

void HudStrip::drawMusic(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (musicValues_ == nullptr || musicValues_->empty()) {
        draw->AddText(ImVec2(layout.timeLeft + 4.0f, layout.musicTop + 4.0f), IM_COL32(160, 160, 160, 255),
                      "no music values");
        return;
    }
    fitColumns(layout, firstMs, lastMs);
    const float step = (layout.timeRight - layout.timeLeft) / static_cast<float>(std::max<size_t>(columns_.size(), 1));
    for (size_t c = 0; c < columns_.size(); ++c) {
        const float height = columns_[c] * layout.musicHeight;
        // Columns under half a pixel high would hardly show, so no rectangle is spent on them.
        if (height < 0.5f)
            continue;
        const float x = layout.timeLeft + static_cast<float>(c) * step;
        draw->AddRectFilled(ImVec2(x, layout.bottom - height), ImVec2(x + step, layout.bottom), kMusicColour);
    }
}

void HudStrip::drawLoopRegion(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs)
{
    // While a Shift drag is held, the region it makes (a line where it began, at first); the
    // engine has it from the next round.
    const bool dragged = regionDrag_ && mouseHeld_;
    if (!dragged && !engine_->hasLoopRegion())
        return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float left = hudStripXAt(layout, dragged ? regionStart_ : engine_->loopRegionStart(), firstMs, lastMs);
    // At least one pixel wide, so a drag that has not moved yet shows as a line. hudStripXAt has
    // already pulled times outside the timeline to its edges.
    const float right = std::max(
        hudStripXAt(layout, dragged ? regionEnd_ : engine_->loopRegionEnd(), firstMs, lastMs), left + 1.0f);
    draw->AddRectFilled(ImVec2(left, layout.rowsTop), ImVec2(right, layout.bottom),
                        engine_->slotLoop() ? kRegionOnColour : kRegionOffColour);
    draw->AddLine(ImVec2(left, layout.rowsTop), ImVec2(left, layout.bottom), kRegionEdgeColour);
    draw->AddLine(ImVec2(right, layout.rowsTop), ImVec2(right, layout.bottom), kRegionEdgeColour);
}

void HudStrip::handleMouse(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs)
{
    ImGui::SetCursorScreenPos(ImVec2(layout.timeLeft, layout.rowsTop));
    ImGui::BeginDisabled(!seeking_);
    // One unseen button over the rows and the music lets ImGui keep track of press, hold and
    // release. It stays active when the pointer leaves it with the button down, so a drag can go
    // past the ends.
    ImGui::InvisibleButton("##timeline", ImVec2(layout.timeRight - layout.timeLeft, layout.bottom - layout.rowsTop));
    const bool activated = seeking_ && ImGui::IsItemActivated();
    const bool active = seeking_ && ImGui::IsItemActive();
    // ImGui reports a disabled item as not hovered, so the time tooltip is also missing when
    // seeking is off.
    const bool hovered = ImGui::IsItemHovered();
    ImGui::EndDisabled();

    mouseHeld_ = active;
    const uint32_t t = hudStripTimeAt(layout, ImGui::GetIO().MousePos.x, firstMs, lastMs);
    if (hovered || active) {
        char text[24];
        formatTime(t, text);
        ImGui::SetTooltip("%s", text);
    }
    // Shift is read only at the press, which fixes what the whole drag does; pressing or letting
    // go of it midway changes nothing.
    if (activated) {
        regionDrag_ = ImGui::GetIO().KeyShift;
        anchorMs_ = t;
    } else if (!active || t == lastAskedMs_) {
        return;
    }
    // Remembered so that a mouse held still asks once: without it, each picture would seek to the
    // same time again and the demo could not move on.
    lastAskedMs_ = t;
    if (regionDrag_) {
        // A Shift click (no width yet) asks for no region: it clears the one there is.
        regionAsked_ = true;
        // Ordered here because a drag may go left: from an anchor at 60000 back to 45000 the
        // region is 45000 to 60000.
        regionStart_ = std::min(anchorMs_, t);
        regionEnd_ = std::max(anchorMs_, t);
    } else {
        seekAsked_ = true;
        seekMs_ = t;
    }
}

void HudStrip::applyRequests(DemoEngine& engine)
{
    // Only the latest request of each kind is kept, so several pictures between two calls lead to
    // one seek at most. A region goes in before a seek, and clearing both flags makes a second
    // call do nothing.
    if (regionAsked_)
        engine.setLoopRegion(regionStart_, regionEnd_);
    if (seekAsked_)
        engine.seek(seekMs_);
    regionAsked_ = seekAsked_ = false;
}
