// PigAlone: takes the stage (the floor tiles and the backdrop) out of a loaded pig scene for
// as long as it lives, so that a frame shows the pig alone on black and its silhouette can be
// found; puts the stage back when it goes out of scope.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "scenegraph/fx_scene.h"

class PigAlone {
public:
    explicit PigAlone(KiroSceneGraph::FxScene* scene)
    {
        KiroSceneGraph::FxNode* root = scene != nullptr ? scene->findNode("Pig.dae/Scene") : nullptr;
        if (root == nullptr)
            return;
        for (const char* name : {"Pig.dae/Floor", "Pig.dae/Backdrop"}) {
            KiroSceneGraph::FxNode* node = root->findChild(name);
            if (node != nullptr && node->mesh != nullptr)
                held_.emplace_back(node, std::move(node->mesh));
        }
    }
    ~PigAlone()
    {
        for (auto& [node, mesh] : held_)
            node->mesh = std::move(mesh);
    }
    PigAlone(const PigAlone&) = delete;
    PigAlone& operator=(const PigAlone&) = delete;

    // How many stage nodes were taken out: 2 for the demo's pig scene.
    size_t held() const { return held_.size(); }

private:
    std::vector<std::pair<KiroSceneGraph::FxNode*, std::unique_ptr<KiroSceneGraph::FxMesh>>> held_;
};
