#pragma once

#include "engine/generator/Geometry.h"

#include <array>
#include <vector>

namespace quorvane::generator
{

/** The mixing room: a 6 x 5 x 3 m shoebox, listener's head 1.2 m above the floor on the centre
    line, 2.6 m from the front wall. Coordinates have their origin at the centre of the head
    (x ahead, y right, z up, metres). All acoustic properties are given per octave band and
    interpolated on a logarithmic frequency axis in between. */
namespace room
{
constexpr double speedOfSound = 343.0;
constexpr double speakerDistance = 2.0;
constexpr double wallClearance = 0.25;   // nearest a speaker may come to a wall, floor or ceiling

constexpr double frontWall = 2.6, backWall = -3.4;
constexpr double leftWall = -2.5, rightWall = 2.5;
constexpr double floorLevel = -1.2, ceilingLevel = 1.8;

constexpr int numBands = 9;
constexpr std::array<double, numBands> bandCentres { 62.5, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };

enum Surface { front, back, left, right, floor, ceiling, numSurfaces };

/** Energy absorption coefficient of each surface per octave band. */
const std::array<std::array<double, numBands>, numSurfaces>& absorption();

/** Area of each surface in square metres. */
std::array<double, numSurfaces> areas();

double volume();

/** Air attenuation in dB per metre per octave band (20 degrees C, 50 % relative humidity). */
const std::array<double, numBands>& airAttenuationDbPerMetre();

/** Level of a speaker straight behind itself relative to on axis, in dB per octave band; off-axis
    levels scale with (1 - cos angle) / 2, so the response widens smoothly towards low frequencies. */
const std::array<double, numBands>& rearLossDb();

/** Late reverberation time per octave band from Eyring's formula including air absorption. */
std::array<double, numBands> reverberationTimes();

/** Interpolates a per-band table at `frequency` (log-frequency axis, held flat beyond the ends). */
double interpolateBands (const std::array<double, numBands>& table, double frequency);

/** Where a speaker of the given direction stands: 2 m from the head, or nearer when the room is
    too small in that direction (overhead and floor speakers). */
Vec3 speakerPosition (double azimuthRightDegrees, double elevationDegrees);

struct ImageSource
{
    Vec3 position {};
    double distance = 0.0;                    // image to head centre, metres
    std::array<int, numSurfaces> hits {};     // reflections off each surface
    Vec3 emission {};                          // unit vector in which the ray left the real speaker
};

/** All image sources of `speaker` (the speaker itself first, with no hits) whose path to the head
    is at most `maxDistance`, sorted by distance. */
std::vector<ImageSource> imageSources (const Vec3& speaker, double maxDistance);
} // namespace room

} // namespace quorvane::generator
