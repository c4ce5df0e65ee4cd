// pig_stage: where the pig scene's stage lies, shared by the two tools that make it:
// make_scenes builds the floor tiles and the backdrop wall from these numbers and make_images
// paints their pictures (ground.jpg, backdrop.jpg) to the same places.
//
// The floor is a grid of square tiles a hair above y = 0, where the pig's layer draws its own
// floor square after the scene: black but when a peak flashes its ring. Near the ring the tiles
// leave narrow seams, through which that floor (and its flash) shows; further out they close
// up. The backdrop is part of an upright cylinder around the camera, so every view ray meets it
// square on, wide enough for a 16:9 frame, reaching below the floor and above the frame's top.
#pragma once

namespace pig_stage {

// The camera and where it looks, on the floor plane (x, z).
constexpr double kCameraX = 3.93, kCameraZ = 5.58;
constexpr double kViewX = -0.658, kViewZ = -0.753;  // unit direction of the view, level

// The floor: tiles of kTile on a grid from (kFloorX0, kFloorZ0), kFloorSpan each way; ground.jpg
// covers that square, its first row at z = kFloorZ0, its first column at x = kFloorX0.
constexpr double kTile = 0.5;
constexpr double kFloorX0 = -24.0, kFloorZ0 = -24.0, kFloorSpan = 34.0;
constexpr double kFloorLift = 0.004;
// The seams around the ring's centre (the layer's floor square puts ring.jpg's middle there).
constexpr double kRingX = -2.0, kRingZ = -2.0;
constexpr double kSeam = 0.05, kSeamsFullTo = 5.0, kSeamsGoneAt = 8.0;

// The backdrop: radius around the camera, the half angle either side of the view, its bottom
// and top; backdrop.jpg spans it, its first row at the top, its first column at the left end.
constexpr double kWallRadius = 22.0, kWallHalfAngle = 1.3;
constexpr double kWallBottom = -0.3, kWallTop = 13.0;

// The pig's footprint for its shadow: the middle of its body over the floor and the half sizes
// of the shadow along x and z.
constexpr double kPigMiddleX = 0.0, kPigMiddleZ = 0.95;
constexpr double kShadowX = 0.7, kShadowZ = 1.3;

}  // namespace pig_stage
