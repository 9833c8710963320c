// Where a mix of layers repeats best, and the loop made seamless there. Layers
// loop with periods of their own, so their sum repeats only now and then:
// the loop is the stretch of the mix whose end flows on as its start does,
// by the correlation of the points after either, with a short crossfade
// into the start. Internal to patches/.
#pragma once

#include <cstdint>
#include <vector>

namespace sevrak::sf2import {

// Of the lengths in [shortest, longest], the one after which the points from
// `start` come back most alike, judged over `window` points: the best
// correlation, or the shortest of those within a hair of it. `points`
// must hold start + longest + window points.
uint32_t BestRepeat(const std::vector<float>& points, uint32_t start, uint32_t shortest, uint32_t longest,
                    uint32_t window);

// The period of the swing of the points' level from `start` over `span`
// points, as layers a few cents apart beat: the strongest repeat of their
// level, past its first dip, in points; 0 where the level holds steady or
// repeats at no lag within two thirds of the span.
uint32_t SwingPeriod(const std::vector<float>& points, uint32_t start, uint32_t span);

// The `fade` points before the loop's end blend into those before its start,
// so that its end leads into its start as the points before it do.
void CrossfadeLoop(std::vector<float>& points, uint32_t start, uint32_t length, uint32_t fade);

} // namespace sevrak::sf2import
