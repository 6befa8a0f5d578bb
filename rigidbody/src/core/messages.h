// The library's message texts and the one message buffer they are formatted
// into before the log callback sees them. The buffer is shared by every
// simulation of the process; each message ends with a line feed.
#pragma once

namespace rigidbody {

namespace physmsg {
constexpr const char* kRigidBodies = "Run out of RigidBodies. Increase 'rigidBodiesCount'.";
constexpr const char* kParticles = "Run out of RigidBodies. Increase 'rigidParticleCount'.";
constexpr const char* kGeometries = "Run out of Geometries. Increase 'geometriesCount'.";
constexpr const char* kConstraints = "Run out of Constraints. Increase 'constraintsCount'.";
constexpr const char* kConstraintSets = "Run out of Constraint Sets. Increase 'constraintSetsCount'.";
constexpr const char* kOverlapPairs = "Overlap Pair buffer full. Increase buffer size.";
constexpr const char* kStackRecords = "Stacking Buffer full Error. Please contact techincal support";
constexpr const char* kInvalidRigidBody = "Trying to Free invalid RigidBody.";
constexpr const char* kInvalidParticle = "Trying to Free invalid RigidParticle.";
constexpr const char* kInvalidAnimatedBody = "Trying to Free invalid AnimatedBody.";
}  // namespace physmsg

// Copies text plus a line feed into the shared buffer (truncated to fit).
void FormatPhysicsMessage(const char* text);
// The shared buffer.
char* PhysicsMessageStorage();

}  // namespace rigidbody
