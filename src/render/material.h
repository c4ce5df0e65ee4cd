// MaterialShader, MaterialPass and MaterialVariable: a material as an ordered list of passes,
// each setting up GL state before the geometry is drawn and undoing it afterwards.
//
// Concrete materials (the blur, the pig and the lighting materials) derive from MaterialShader,
// create their passes in their constructor and add them in pass order; the material owns its
// passes and variables and deletes them when it is destroyed. Layers and the scene renderer
// draw through a material by running, for every pass in order, begin, the geometry, end.
//
// GL state: none of its own. The contract of every concrete pass is that end leaves the GL as
// begin found it (2D texturing, bound textures, the bound render target with its viewport, the
// current program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class MaterialShader;

class MaterialPass {
public:
    // The owner is set through setOwner, so a pass handed a null owner can be given one later.
    explicit MaterialPass(MaterialShader* owner) { setOwner(owner); }
    virtual ~MaterialPass() = default;
    MaterialPass(const MaterialPass&) = delete;
    MaterialPass& operator=(const MaterialPass&) = delete;

    // Establishes the state of the pass.
    virtual void begin() = 0;
    // Undoes exactly what begin did.
    virtual void end() = 0;

    // Stores the owner unless one is already set or the argument is null: a pass's owner never
    // changes.
    void setOwner(MaterialShader* owner)
    {
        if (owner_ == nullptr && owner != nullptr)
            owner_ = owner;
    }
    MaterialShader* owner() const { return owner_; }

private:
    MaterialShader* owner_ = nullptr;
};

// A per-material parameter object. No material of the system holds one; the class exists so
// that a material can own such objects alongside its passes.
class MaterialVariable {
public:
    MaterialVariable() = default;
    virtual ~MaterialVariable() = 0;
    MaterialVariable(const MaterialVariable&) = delete;
    MaterialVariable& operator=(const MaterialVariable&) = delete;
};

class MaterialShader {
public:
    MaterialShader() = default;
    // Deletes every variable, then every pass, each in the order they were added.
    virtual ~MaterialShader();
    MaterialShader(const MaterialShader&) = delete;
    MaterialShader& operator=(const MaterialShader&) = delete;

    // Appends the pass, which the material owns from then on; null, or a pass already held, is
    // ignored.
    void addPass(MaterialPass* pass);
    // The same for variables.
    void addVariable(MaterialVariable* variable);

    int32_t passCount() const { return static_cast<int32_t>(passes_.size()); }
    // Null when index is negative or not below passCount.
    MaterialPass* getPass(int32_t index) const;
    int32_t variableCount() const { return static_cast<int32_t>(variables_.size()); }
    // Null when index is negative or not below variableCount.
    MaterialVariable* getVariable(int32_t index) const;

    // For every pass in order: begin, draw(), end. Returns the number of passes run.
    template <typename Draw>
    int32_t renderPasses(Draw&& draw)
    {
        const int32_t count = passCount();
        for (int32_t i = 0; i < count; ++i) {
            MaterialPass* const pass = passes_[static_cast<size_t>(i)];
            pass->begin();
            draw();
            pass->end();
        }
        return count;
    }

private:
    std::vector<MaterialPass*> passes_;          // owned, in pass order
    std::vector<MaterialVariable*> variables_;   // owned
};
