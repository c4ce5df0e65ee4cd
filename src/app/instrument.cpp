/*
 * Joins the engine's plain function hooks to the run's instruments. The engine calls each hook
 * with one user pointer, which is the list itself; the free functions turn it back into the list
 * and call the matching method on every instrument in the order of add. The methods of
 * InstrumentList are loops of the same kind for the phases outside the engine's rounds. Answers
 * are merged on the way back: one yes is enough for a wanted picture or for the end of the run,
 * one no fails prepare, and finish keeps a single status.
 */
#include "app/instrument.h"

#include "services/log.h"

namespace {

// user must be the pointer frameHooks stored, an InstrumentList and nothing else: the cast from
// void* checks nothing.
const std::vector<Instrument*>& listOf(void* user)
{
    return static_cast<const InstrumentList*>(user)->instruments();
}

void onLoadingPictureBegins(void* user, size_t picture)
{
    for (Instrument* instrument : listOf(user))
        instrument->loadingPictureBegins(picture);
}

void onLoadingPicturePresented(void* user, size_t picture)
{
    for (Instrument* instrument : listOf(user))
        instrument->loadingPicturePresented(picture);
}

void onRunStarted(void* user)
{
    for (Instrument* instrument : listOf(user))
        instrument->firstRound();
}

void onEventsHandled(void* user)
{
    for (Instrument* instrument : listOf(user))
        instrument->eventsHandled();
}

void onFrameDrawn(void* user, const DemoFrame& frame)
{
    for (Instrument* instrument : listOf(user))
        instrument->frameDrawn(frame);
}

void onFramePresented(void* user, const DemoFrame& frame)
{
    for (Instrument* instrument : listOf(user))
        instrument->framePresented(frame);
}

void onRoundWithoutPicture(void* user, const DemoFrame& frame)
{
    for (Instrument* instrument : listOf(user))
        instrument->roundWithoutPicture(frame);
}

bool onPictureWanted(void* user)
{
    // The first yes ends the loop, so later instruments may not be asked; an answer must not count
    // on being fetched every round.
    for (const Instrument* instrument : listOf(user)) {
        if (instrument->pictureWanted())
            return true;
    }
    return false;
}

void onTimelineMoved(void* user, uint32_t ms)
{
    for (Instrument* instrument : listOf(user))
        instrument->timelineMoved(ms);
}

bool onStopWanted(void* user)
{
    return static_cast<const InstrumentList*>(user)->endRequested();
}

}  // namespace

void InstrumentList::add(Instrument* instrument)
{
    KIRO_ASSERT(instrument != nullptr, "InstrumentList::add needs an instrument");
    instruments_.push_back(instrument);
}

DemoFrameHooks InstrumentList::frameHooks()
{
    DemoFrameHooks hooks;
    // The hooks read the list at each call, so an instrument added after this still gets them.
    hooks.user = this;
    hooks.loadingPictureBegins = onLoadingPictureBegins;
    hooks.loadingPicturePresented = onLoadingPicturePresented;
    hooks.runStarted = onRunStarted;
    hooks.eventsHandled = onEventsHandled;
    hooks.frameDrawn = onFrameDrawn;
    hooks.framePresented = onFramePresented;
    hooks.roundWithoutPicture = onRoundWithoutPicture;
    hooks.pictureWanted = onPictureWanted;
    hooks.timelineMoved = onTimelineMoved;
    hooks.stopWanted = onStopWanted;
    return hooks;
}

bool InstrumentList::prepare()
{
    // Instruments after the first one that fails are not prepared at all.
    for (Instrument* instrument : instruments_) {
        if (!instrument->prepare())
            return false;
    }
    return true;
}

void InstrumentList::loadBegins(LoadStep step)
{
    for (Instrument* instrument : instruments_)
        instrument->loadBegins(step);
}

void InstrumentList::loadEnds(LoadStep step, bool ok)
{
    for (Instrument* instrument : instruments_)
        instrument->loadEnds(step, ok);
}

void InstrumentList::windowReady()
{
    for (Instrument* instrument : instruments_)
        instrument->windowReady();
}

void InstrumentList::runBegins(const RunStart& start)
{
    for (Instrument* instrument : instruments_)
        instrument->runBegins(start);
}

void InstrumentList::runEnds(const RunEnd& end)
{
    for (Instrument* instrument : instruments_)
        instrument->runEnds(end);
}

int InstrumentList::finish()
{
    int status = 0;
    for (auto it = instruments_.rbegin(); it != instruments_.rend(); ++it) {
        // Every instrument finishes, even after another one failed. With statuses 0, 2, 3 in list
        // order, 3 comes first and is kept, and 2 is dropped.
        const int own = (*it)->finish();
        if (status == 0)
            status = own;
    }
    return status;
}

bool InstrumentList::endRequested() const
{
    for (const Instrument* instrument : instruments_) {
        if (instrument->endRequested())
            return true;
    }
    return false;
}
