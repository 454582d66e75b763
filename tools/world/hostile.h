#pragma once
// The hostile answers of the fault switches (world.h, Hostile), applied to a reply before it is sent.
#include "reply.h"
#include "world.h"

namespace world {

// Replaces reply's body (or adds to its head) as fault.hostile says; nothing for Hostile::None.
void MakeHostile(const Fault& fault, Reply& reply);

}  // namespace world
