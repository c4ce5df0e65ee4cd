// Controller_Base::tick, ControllerList and the controller kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "controllers/controller.h"
#include "controllers/controller_kinds.h"

namespace {

// A controller that records what the base does to it: every update's frame time and, in the
// same list, every trigger (as a negative entry), so the order of the two shows.
class RecordingController : public Controller_Base {
public:
    // The counter behind destroyed is borrowed and may be null. When given, it must outlive the
    // controller, because the destructor writes through it.
    explicit RecordingController(std::string name, int* destroyed = nullptr)
        : Controller_Base(std::move(name)), destroyed_(destroyed)
    {
        // One component is in use, the same count the generators and the curve start with; the
        // filter starts at 0 until it has inputs.
        value_.count = 1;
    }
    ~RecordingController() override
    {
        if (destroyed_ != nullptr)
            ++*destroyed_;
    }

    void update(float dt) override
    {
        updates.push_back(dt);
        events.push_back("update");
    }
    void trigger() override { events.push_back("trigger"); }

    // Frame times exactly as update received them, so a test can compare them with the whole
    // milliseconds that elapsed() collects.
    std::vector<float> updates;
    // Updates and triggers share this one list, which is what lets a test check their order within
    // a tick.
    std::vector<std::string> events;

private:
    int* destroyed_;
};

// Ticks the controller with each frame time and returns the indices of the ticks that fired.
std::vector<int> firingTicks(Controller_Base& controller, const std::vector<float>& frames)
{
    std::vector<int> fired;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Taken before the tick so that the check below ties triggered() to a rise of exactly one.
        // A tick that counted two triggers, or set the flag without counting, fails here whichever
        // test is calling.
        const uint32_t before = controller.triggerCount();
        controller.tick(frames[i]);
        EXPECT_EQ(controller.triggered(), controller.triggerCount() == before + 1) << "tick " << i;
        if (controller.triggered())
            fired.push_back(static_cast<int>(i));
    }
    return fired;
}

}  // namespace

TEST(ControllerTick, StartsZeroed)
{
    RecordingController c("c");
    EXPECT_EQ(c.name(), "c");
    EXPECT_EQ(c.elapsed(), 0u);
    EXPECT_EQ(c.triggerCount(), 0u);
    EXPECT_FALSE(c.triggered());
    const ControllerValue& v = *c.value();
    for (float component : v.components)
        EXPECT_EQ(component, 0.0f);
}

TEST(ControllerTick, ElapsedTruncatesToWholeMillisecondsButUpdateSeesTheFrameTime)
{
    RecordingController c("c");
    // 0.4 ms truncates to 0 whole milliseconds. The three such ticks add up to 1.2 ms, yet
    // elapsed() stays at 0 because no remainder is carried over.
    c.tick(0.0004f);
    EXPECT_EQ(c.elapsed(), 0u);
    ASSERT_EQ(c.updates.size(), 1u);
    EXPECT_EQ(c.updates[0], 0.0004f);

    c.tick(0.0004f);
    c.tick(0.0004f);
    EXPECT_EQ(c.elapsed(), 0u) << "fractions are dropped per tick, not collected";

    c.tick(0.016f);
    EXPECT_EQ(c.elapsed(), 16u);
    // 0.009f and 0.01f lie just below 9 and 10 ms, and the product is taken in double: 8 and 9 ms.
    c.tick(0.009f);
    EXPECT_EQ(c.elapsed(), 24u);
    c.tick(0.01f);
    EXPECT_EQ(c.elapsed(), 33u);
    // The steps so far are 16 + 8 + 9 = 33 ms, and 2500 more give 2533.
    c.tick(2.5f);
    EXPECT_EQ(c.elapsed(), 2533u);
}

TEST(ControllerTick, OutOfRangeFrameTimesAddNothingOrTheLargestStep)
{
    RecordingController c("c");
    c.tick(0.5f);
    // Neither a negative nor a NaN frame time may move elapsed() from its 500 ms, but the tick
    // still goes on to update: the three ticks leave three entries.
    c.tick(-1.0f);
    EXPECT_EQ(c.elapsed(), 500u);
    c.tick(std::nanf(""));
    EXPECT_EQ(c.elapsed(), 500u);
    EXPECT_EQ(c.updates.size(), 3u);
}

TEST(ControllerTick, TriggerTimes)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> times;
        std::vector<float> frames;
        std::vector<int> expectedFiring;
    };
    // Frame times that are exact in binary (1/8 s is 125 ms), so the truncation to whole
    // milliseconds loses nothing here.
    const float e = 0.125f;
    // Only the next time in the list is looked at, against the span from elapsed() before the tick
    // to elapsed() after it, both ends included. With {50, 100, 600} and 250 ms ticks, tick 0
    // spans 0 to 250 and fires 50. Tick 1 spans 250 to 500, so 100 is already behind it and cannot
    // fire, and it stays next. That is why 600 does not fire in tick 2, though 500 to 750 contains
    // it.
    const Case cases[] = {
        {"fires when elapsed reaches the time exactly", {250}, {e, e, e}, {1}},
        {"fires when a step crosses the time", {200}, {e, e, e}, {1}},
        {"time 0 fires on the first tick, even a zero one", {0}, {0.0f, 0.0f}, {0}},
        {"one trigger per tick when a step crosses two", {50, 100, 600}, {0.25f, 0.25f, 0.25f, 0.25f}, {0}},
        {"consecutive times fire on consecutive ticks", {125, 250, 375}, {e, e, e, e}, {0, 1, 2}},
        {"a time passed when it becomes next blocks the later ones", {50, 60, 400}, {e, e, e, e}, {0}},
        {"a later time listed below an earlier one never fires, nor any after it", {100, 50, 400}, {e, e, e, e},
         {0}},
        {"a time fires on the tick that reaches it", {500}, {e, e, e, e}, {3}},
        {"sub-millisecond frames never reach 1 ms", {1}, {0.0009f, 0.0009f, 0.0009f}, {}},
    };
    for (const Case& c : cases) {
        // Elapsed time, trigger count and position in the list of times all live in the
        // controller, so each case needs a new one.
        RecordingController controller("c");
        for (uint32_t t : c.times)
            controller.addTriggerTime(t);
        // This call does the ticking, so it has to come before the two checks of the counts that
        // follow.
        EXPECT_EQ(firingTicks(controller, c.frames), c.expectedFiring) << c.what;
        EXPECT_EQ(controller.triggerCount(), c.expectedFiring.size()) << c.what;
        EXPECT_EQ(controller.updates.size(), c.frames.size()) << c.what << ": update runs on every tick";
    }
}

TEST(ControllerTick, TriggerRunsBeforeTheUpdateOfTheSameTick)
{
    RecordingController c("c");
    c.addTriggerTime(10);
    // 12 ms crosses the time 10 on the first tick. The second tick has no time left to fire, so it
    // adds only an update and clears the flag.
    c.tick(0.012f);
    c.tick(0.012f);
    EXPECT_EQ(c.events, (std::vector<std::string>{"trigger", "update", "update"}));
    EXPECT_FALSE(c.triggered()) << "triggered holds only for the tick that fired";
}

TEST(ControllerListTest, FindReturnsTheFirstOfEqualNames)
{
    ControllerList list;
    auto* first = new RecordingController("musicman");
    auto* second = new RecordingController("musicman");
    auto* other = new RecordingController("other");
    // The differently named controller goes in first, so a search that ignored the name and
    // returned the head of the list would fail. The results are compared as pointers, since both
    // "musicman" values hold the same zeros.
    list.add(other);
    list.add(first);
    list.add(second);
    EXPECT_EQ(list.find("musicman"), first->value());
    EXPECT_EQ(list.findController("musicman"), first);
    EXPECT_EQ(list.find("other"), other->value());
    EXPECT_EQ(list.find("Musicman"), nullptr) << "names compare case-sensitively";
    EXPECT_EQ(list.find("music"), nullptr);
    EXPECT_EQ(list.find(""), nullptr);
    EXPECT_EQ(list.findController("nobody"), nullptr);
}

TEST(ControllerListTest, UpdateAllTicksEveryControllerInOrder)
{
    ControllerList list;
    std::vector<std::string> order;
    struct Ordered : RecordingController {
        Ordered(std::string n, std::vector<std::string>* o) : RecordingController(std::move(n)), log(o) {}
        void update(float dt) override
        {
            // Calling the base version keeps the frame times recorded, which the check on
            // c->updates below relies on.
            RecordingController::update(dt);
            log->push_back(name());
        }
        std::vector<std::string>* log;
    };
    auto* a = new Ordered("a", &order);
    auto* b = new Ordered("b", &order);
    auto* c = new Ordered("c", &order);
    list.add(a);
    list.add(b);
    list.add(c);
    // The result is the number of controllers ticked. That elapsed() reads 250 afterwards shows
    // the list goes through tick, not straight to update.
    EXPECT_EQ(list.updateAll(0.25f), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a->elapsed(), 250u);
    EXPECT_EQ(c->updates, (std::vector<float>{0.25f}));

    ControllerList empty;
    EXPECT_EQ(empty.updateAll(0.02f), 0u);
}

TEST(ControllerListTest, DestructionDeletesEveryControllerOnce)
{
    int destroyed = 0;
    {
        ControllerList list;
        auto* a = new RecordingController("a", &destroyed);
        list.add(a);
        list.add(new RecordingController("b", &destroyed));
        // Neither a null nor a repeated pointer joins the list: updateAll would dereference the
        // one and the destructor would delete the other twice.
        list.add(nullptr);
        list.add(a);
        EXPECT_EQ(list.size(), 2u);
        EXPECT_EQ(list.updateAll(0.01f), 2u);
        EXPECT_EQ(a->updates.size(), 1u);
        // Still 0 while the list lives; the deletes come with the closing brace, when the list
        // owning both controllers is destroyed.
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(ControllerCurve, RunsFromFirstToLastControlValueInOneSecond)
{
    Controller_Curve curve("curve");
    EXPECT_EQ(curve.value()->count, 1u);
    // With only the last of the ten control values set to 1, the degree 9 Bernstein sum reduces to
    // t^9, so mid-way gives 1/512, about 0.002.
    curve.setControlPoints(0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    curve.tick(0.0f);
    EXPECT_EQ(curve.value()->components[0], 0.0f);
    curve.tick(0.5f);
    EXPECT_GT(curve.value()->components[0], 0.0f);
    EXPECT_LT(curve.value()->components[0], 0.01f) << "(1/2)^9 at mid-way";
    curve.tick(0.5f);
    EXPECT_EQ(curve.value()->components[0], 1.0f);
    curve.tick(3.0f);
    EXPECT_EQ(curve.value()->components[0], 1.0f) << "the curve holds its last value";
}

TEST(ControllerCurve, EvenlySpacedValuesGiveALinearRamp)
{
    // Control values 0..9 make the Bernstein sum exactly 9 t.
    for (float t : {0.1f, 0.25f, 0.5f, 0.8f}) {
        // Time collects from tick to tick, so each t needs a curve that starts at 0; t = 0.25, for
        // example, should give 2.25.
        Controller_Curve curve("curve");
        curve.setControlPoints(0, 1, 2, 3, 4, 5, 6, 7, 8, 9);
        curve.tick(t);
        EXPECT_NEAR(curve.value()->components[0], 9.0f * t, 1e-5f) << "t = " << t;
    }
}

TEST(ControllerCurve, TriggerRestartsTheCurve)
{
    Controller_Curve curve("curve");
    curve.setControlPoints(2, 2, 2, 2, 2, 2, 2, 2, 2, -1);
    curve.tick(1.5f);
    EXPECT_EQ(curve.value()->components[0], -1.0f);
    // A trigger time restarts it inside tick, before the update adds the frame time.
    curve.addTriggerTime(1500);
    // A zero frame time is enough: elapsed() stands at 1500, and a time equal to it still counts
    // as reached. The restart puts the curve back at t = 0 and the update adds nothing, so the
    // first control value, 2, comes out.
    curve.tick(0.0f);
    EXPECT_TRUE(curve.triggered());
    EXPECT_EQ(curve.value()->components[0], 2.0f);
    curve.trigger();
    curve.tick(1.0f);
    EXPECT_EQ(curve.value()->components[0], -1.0f);
}

TEST(ControllerCurve, UnsetControlValuesAreZero)
{
    Controller_Curve curve("curve");
    curve.tick(0.3f);
    EXPECT_EQ(curve.value()->components[0], 0.0f);
}

TEST(ControllerFilter, MultipliesItsInputsComponentWise)
{
    ControllerValue a;
    a.count = 3;
    a.components[0] = 2.0f;
    a.components[1] = -1.5f;
    a.components[2] = 4.0f;
    a.components[3] = 9.0f;
    ControllerValue b;
    b.count = 2;
    b.components[0] = 0.5f;
    b.components[1] = 2.0f;
    b.components[2] = 0.25f;
    b.components[3] = 9.0f;

    Controller_Filter filter("filter");
    EXPECT_EQ(filter.value()->count, 0u);
    filter.setInputs(&a, &b);
    EXPECT_EQ(filter.value()->count, 3u) << "the larger of the two counts";
    filter.tick(0.01f);
    EXPECT_EQ(filter.value()->components[0], 1.0f);
    EXPECT_EQ(filter.value()->components[1], -3.0f);
    // The product runs to the larger count, so b's third component is used although b.count is 2:
    // 4 * 0.25 = 1. The fourth would be 81 if count were ignored.
    EXPECT_EQ(filter.value()->components[2], 1.0f);
    EXPECT_EQ(filter.value()->components[3], 0.0f) << "components beyond count stay untouched";

    // The filter reads its inputs live, each update.
    a.components[0] = 10.0f;
    filter.tick(0.01f);
    EXPECT_EQ(filter.value()->components[0], 5.0f);
}

TEST(ControllerFilter, WithoutInputsItStaysInert)
{
    ControllerValue a;
    a.count = 1;
    a.components[0] = 3.0f;
    Controller_Filter filter("filter");
    filter.tick(0.01f);
    EXPECT_EQ(filter.value()->components[0], 0.0f);
    // One missing input is treated like two: count remains 0 and nothing is multiplied.
    filter.setInputs(&a, nullptr);
    EXPECT_EQ(filter.value()->count, 0u);
    filter.tick(0.01f);
    EXPECT_EQ(filter.value()->components[0], 0.0f);
}

TEST(ControllerFilter, ChainsWithOtherControllersInAList)
{
    ControllerList list;
    auto* sine = new Controller_SineGenerator("sine");
    auto* saw = new Controller_SawtoothGenerator("saw");
    auto* filter = new Controller_Filter("filter");
    // Order matters here: the list updates in the order of adding, so the filter comes last to
    // read this update's sine and sawtooth. Placed first, it would multiply values one update old,
    // here still zeros.
    list.add(sine);
    list.add(saw);
    list.add(filter);
    filter->setInputs(list.find("sine"), list.find("saw"));
    EXPECT_EQ(filter->value()->count, 1u);
    list.updateAll(0.5f);
    EXPECT_FLOAT_EQ(list.find("filter")->components[0], 1.0f * 0.5f);
}

TEST(ControllerSine, HalfPeriodPerOverFrequencySeconds)
{
    struct Case {
        float phase, amplitude, frequency, time, expected;
    };
    // The expected values follow amplitude * sin(phase + pi * frequency * time), with the phase in
    // radians. For amplitude 3, frequency 2 and time 0.25 that is 3 * sin(pi / 2) = 3.
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f, 0.0f, 0.0f},          {0.0f, 1.0f, 1.0f, 0.5f, 1.0f},
        {0.0f, 1.0f, 1.0f, 1.0f, 0.0f},          {0.0f, 1.0f, 1.0f, 1.5f, -1.0f},
        {0.0f, 3.0f, 2.0f, 0.25f, 3.0f},         {1.5707964f, 2.0f, 1.0f, 0.0f, 2.0f},
        {0.0f, 1.0f, 0.5f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        Controller_SineGenerator sine("sine");
        EXPECT_EQ(sine.value()->count, 1u);
        sine.setParameters(c.phase, c.amplitude, c.frequency);
        sine.tick(c.time);
        EXPECT_NEAR(sine.value()->components[0], c.expected, 1e-6f)
            << "phase " << c.phase << ", amplitude " << c.amplitude << ", frequency " << c.frequency << ", time "
            << c.time;
    }
}

TEST(ControllerSine, TimeCollectsOverUpdates)
{
    Controller_SineGenerator sine("sine");
    for (int i = 0; i < 4; ++i)
        sine.tick(0.125f);
    EXPECT_FLOAT_EQ(sine.value()->components[0], 1.0f);
}

TEST(ControllerSawtooth, ResetsAfterTheFirstUpdatePastThePeriod)
{
    Controller_SawtoothGenerator saw("saw");
    EXPECT_EQ(saw.value()->count, 1u);
    saw.setParameters(0.7f, 1.0f, 2.0f);
    // Each value is amplitude * frequency * time, and the phase of 0.7 has no effect. The period
    // is 1 / 2 s: at time 0.6 the output is still 1.2, above the amplitude, and only afterwards
    // does time return to 0. The extra 0.1 s is dropped, so the next cycle starts at 0.4 again.
    const float expected[] = {0.4f, 0.8f, 1.2f, 0.4f, 0.8f, 1.2f};
    for (float value : expected) {
        saw.tick(0.2f);
        EXPECT_NEAR(saw.value()->components[0], value, 1e-6f);
    }
}

TEST(ControllerSawtooth, ReachingThePeriodExactlyDoesNotReset)
{
    Controller_SawtoothGenerator saw("saw");
    saw.setParameters(0.0f, 2.0f, 2.0f);
    saw.tick(0.5f);
    EXPECT_EQ(saw.value()->components[0], 2.0f);
    saw.tick(0.25f);
    EXPECT_EQ(saw.value()->components[0], 3.0f) << "time 0.5 is not past 1 / 2, so it kept running";
    saw.tick(0.25f);
    EXPECT_EQ(saw.value()->components[0], 1.0f) << "time 0.75 was past it and fell back to 0";
}

TEST(ControllerNoise, ChangesOnlyAfterMoreThanOneOverRateSeconds)
{
    Controller_NoiseGenerator noise("noise");
    EXPECT_EQ(noise.value()->count, 1u);
    noise.setParameters(1000, 1.0f, 4.0f);
    std::mt19937 reference(1000);
    auto expectedValue = [&reference](float amplitude) {
        // Every call draws one number from the reference, which must stay in step with the
        // generator's own sequence. So it is called once per expected change, and the result is
        // kept in a variable when it is compared twice.
        const uint32_t r = static_cast<uint32_t>(reference());
        return static_cast<float>((1.0 - static_cast<double>(r % 200000u) / 100000.0) * amplitude);
    };

    noise.tick(0.125f);
    EXPECT_EQ(noise.value()->components[0], 0.0f) << "0 until the first change";
    noise.tick(0.125f);
    EXPECT_EQ(noise.value()->components[0], 0.0f) << "0.25 s collected is not more than 1 / 4";
    noise.tick(0.125f);
    const float first = expectedValue(1.0f);
    EXPECT_EQ(noise.value()->components[0], first);
    // Collected time restarts at 0 after a change. Had the 0.125 s beyond the period been kept,
    // the next change would come on the second of these ticks instead of the one after them.
    noise.tick(0.125f);
    noise.tick(0.125f);
    EXPECT_EQ(noise.value()->components[0], first) << "the value holds between changes";
    noise.tick(0.125f);
    EXPECT_EQ(noise.value()->components[0], expectedValue(1.0f));
}

TEST(ControllerNoise, ConstructionSeedsWith1000AndSetParametersReseeds)
{
    std::mt19937 seed1000(1000);
    const uint32_t r1000 = static_cast<uint32_t>(seed1000());
    // No setParameters call before the first tick: the seed 1000, the amplitude 1 and a rate that
    // lets 1.5 s cause a change are the constructor's.
    Controller_NoiseGenerator noise("noise");
    noise.tick(1.5f);
    EXPECT_EQ(noise.value()->components[0], static_cast<float>(1.0 - static_cast<double>(r1000 % 200000u) / 100000.0));

    // Seed 5489 first gives 3499211612: 11612 after the modulo, so (1 - 0.11612) times 2.
    noise.setParameters(5489, 2.0f, 1.0f);
    noise.tick(1.5f);
    EXPECT_FLOAT_EQ(noise.value()->components[0], 1.76776f);
}

TEST(ControllerNoise, StaysWithinTheAmplitude)
{
    Controller_NoiseGenerator noise("noise");
    // At rate 100 a change needs more than 0.01 s, so every 0.02 s tick draws a new value, 5000 in
    // all.
    noise.setParameters(362776, 0.5f, 100.0f);
    // Both start outside the range of ±0.5, on the wrong side, so the first value replaces them.
    float lowest = 1.0f;
    float highest = -1.0f;
    for (int i = 0; i < 5000; ++i) {
        noise.tick(0.02f);
        lowest = std::min(lowest, noise.value()->components[0]);
        highest = std::max(highest, noise.value()->components[0]);
    }
    // r % 200000 / 100000 lies in [0, 2), so the output can equal the amplitude but stays above
    // its negative; hence the strict check on one side only. The two checks after these make sure
    // the values also come near both ends.
    EXPECT_GT(lowest, -0.5f);
    EXPECT_LE(highest, 0.5f);
    EXPECT_LT(lowest, -0.45f);
    EXPECT_GT(highest, 0.45f);
}
