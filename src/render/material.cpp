/*
 * Keeps a material's passes and variables in insertion order and deletes them with the material,
 * so whatever is added must come from new and have no other owner.
 */
#include "render/material.h"

#include <algorithm>

// A pure virtual destructor still needs a body, since derived destructors call it.
MaterialVariable::~MaterialVariable() = default;

MaterialShader::~MaterialShader()
{
    for (MaterialVariable*& variable : variables_) {
        delete variable;
        variable = nullptr;
    }
    variables_.clear();
    // The derived material's part is already destroyed here, so a pass's destructor must not rely
    // on it through owner().
    for (MaterialPass*& pass : passes_) {
        delete pass;
        pass = nullptr;
    }
    passes_.clear();
}

void MaterialShader::addPass(MaterialPass* pass)
{
    // A pass held twice would be deleted twice.
    if (pass != nullptr && std::find(passes_.begin(), passes_.end(), pass) == passes_.end())
        passes_.push_back(pass);
}

void MaterialShader::addVariable(MaterialVariable* variable)
{
    if (variable != nullptr && std::find(variables_.begin(), variables_.end(), variable) == variables_.end())
        variables_.push_back(variable);
}

MaterialPass* MaterialShader::getPass(int32_t index) const
{
    if (index < 0 || index >= passCount())
        return nullptr;
    return passes_[static_cast<size_t>(index)];
}

MaterialVariable* MaterialShader::getVariable(int32_t index) const
{
    if (index < 0 || index >= variableCount())
        return nullptr;
    return variables_[static_cast<size_t>(index)];
}
