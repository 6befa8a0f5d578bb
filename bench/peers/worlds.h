// One adapter per library: builds a scene, steps it, reports body states.
#pragma once

#include <memory>
#include <vector>

#include "scenes.h"

namespace peers {

class World {
public:
    virtual ~World() = default;
    virtual void Build(const Scene& scene) = 0;
    virtual void Step() = 0;
    virtual std::vector<BodyState> State() const = 0;
};

std::unique_ptr<World> MakeOurWorld();
std::unique_ptr<World> MakeOdeWorld();
std::unique_ptr<World> MakeBulletWorld();

}  // namespace peers
