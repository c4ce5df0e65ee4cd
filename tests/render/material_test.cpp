// The material containers: pass order, ownership and the index guards, with passes that
// record what happens to them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/material.h"

namespace {

// Runs material containers with passes and variables that write each event into a shared journal,
// so that order and ownership can be read off as a list of strings. A pass logs its begin, its end
// and its deletion, a variable just its deletion, and the tests add a draw entry from the callback
// in between. The objects hold a bare pointer to the journal and write to it from their
// destructors, so a journal has to be declared before the material that uses it.
struct Journal {
    std::vector<std::string> events;
};

class RecordingPass final : public MaterialPass {
public:
    RecordingPass(MaterialShader* owner, Journal* journal, std::string name)
        : MaterialPass(owner), journal_(journal), name_(std::move(name))
    {
    }
    // Logging the deletion makes a leak show as a missing entry and a wrong order as a misplaced
    // one.
    ~RecordingPass() override { journal_->events.push_back("delete " + name_); }
    void begin() override { journal_->events.push_back("begin " + name_); }
    void end() override { journal_->events.push_back("end " + name_); }

private:
    // Not owned, and still written to during destruction, so it has to outlive the pass.
    Journal* journal_;
    std::string name_;
};

class RecordingVariable final : public MaterialVariable {
public:
    RecordingVariable(Journal* journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    ~RecordingVariable() override { journal_->events.push_back("delete " + name_); }

private:
    Journal* journal_;
    std::string name_;
};

// A concrete material adds its passes in its constructor, as the demo's materials do.
class TwoPassMaterial final : public MaterialShader {
public:
    explicit TwoPassMaterial(Journal* journal)
    {
        // The material takes over the pass and deletes it in its own destructor; nothing here may
        // delete it.
        addPass(new RecordingPass(this, journal, "first"));
        addPass(new RecordingPass(this, journal, "second"));
    }
};

TEST(MaterialTest, PassesRunBeginDrawEndInOrder)
{
    Journal journal;
    {
        TwoPassMaterial material(&journal);
        // The callback runs once for each pass, between its begin and end, and the return value is
        // the number of passes drawn.
        EXPECT_EQ(material.renderPasses([&] { journal.events.push_back("draw"); }), 2);
        EXPECT_EQ(journal.events,
                  (std::vector<std::string>{"begin first", "draw", "end first", "begin second", "draw", "end second"}));

        // The loop the layers write themselves gives the same sequence.
        journal.events.clear();
        for (int32_t i = 0; i < material.passCount(); ++i) {
            MaterialPass* pass = material.getPass(i);
            pass->begin();
            journal.events.push_back("draw");
            pass->end();
        }
        EXPECT_EQ(journal.events,
                  (std::vector<std::string>{"begin first", "draw", "end first", "begin second", "draw", "end second"}));
        journal.events.clear();
    }
}

TEST(MaterialTest, EmptyMaterialDrawsNothing)
{
    MaterialShader material;
    int draws = 0;
    // With no passes the callback is not called at all and the count is 0; asking for pass 0 gives
    // null instead of reading past the end.
    EXPECT_EQ(material.renderPasses([&] { ++draws; }), 0);
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(material.getPass(0), nullptr);
}

TEST(MaterialTest, NullAndRepeatedPassesAreIgnored)
{
    Journal journal;
    MaterialShader material;
    material.addPass(nullptr);
    EXPECT_EQ(material.passCount(), 0);
    auto* pass = new RecordingPass(&material, &journal, "only");
    material.addPass(pass);
    // Stored twice, the same pointer would also be deleted twice when the material goes. Locals
    // are destroyed in reverse order, so the material goes before the journal it reports to.
    material.addPass(pass);
    material.addVariable(nullptr);
    EXPECT_EQ(material.passCount(), 1);
    EXPECT_EQ(material.variableCount(), 0);
}

TEST(MaterialTest, IndexGuards)
{
    Journal journal;
    TwoPassMaterial material(&journal);
    material.addVariable(new RecordingVariable(&journal, "v"));
    // With two passes the valid indices are 0 and 1, so 2 is the first one past the end.
    for (int32_t index : {-1, 2, 1000})
        EXPECT_EQ(material.getPass(index), nullptr) << index;
    EXPECT_NE(material.getPass(0), nullptr);
    EXPECT_NE(material.getPass(1), nullptr);
    EXPECT_NE(material.getPass(0), material.getPass(1));
    EXPECT_EQ(material.getVariable(-1), nullptr);
    EXPECT_EQ(material.getVariable(1), nullptr);
    EXPECT_NE(material.getVariable(0), nullptr);
}

TEST(MaterialTest, DestroyingDeletesVariablesThenPassesEachOnce)
{
    Journal journal;
    {
        TwoPassMaterial material(&journal);
        material.addVariable(new RecordingVariable(&journal, "v1"));
        material.addVariable(new RecordingVariable(&journal, "v2"));
    }
    // The inner block has ended, so the journal now holds just the deletions: variables before
    // passes, and both in the order they were added.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"delete v1", "delete v2", "delete first", "delete second"}));
}

TEST(MaterialTest, OwnerIsSetOnceAndNeverChanges)
{
    Journal journal;
    MaterialShader a;
    MaterialShader b;
    // Lives on the stack and must not be added to a material, which would delete it.
    RecordingPass orphan(nullptr, &journal, "orphan");
    EXPECT_EQ(orphan.owner(), nullptr);
    // Setting null leaves the owner open, so the next call can still fill it; the first non-null
    // owner then stays, and later calls change nothing.
    orphan.setOwner(nullptr);
    EXPECT_EQ(orphan.owner(), nullptr);
    orphan.setOwner(&a);
    EXPECT_EQ(orphan.owner(), &a);
    orphan.setOwner(&b);
    EXPECT_EQ(orphan.owner(), &a);

    TwoPassMaterial material(&journal);
    EXPECT_EQ(material.getPass(0)->owner(), &material);
}

}  // namespace
