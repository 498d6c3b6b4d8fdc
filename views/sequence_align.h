// A longest common subsequence of two sequences of symbols, in memory linear in
// their lengths: the middle-snake divide and conquer of the O(ND) difference
// algorithm, without speed-up heuristics, so the subsequence found is always a
// longest one. The compare dialog aligns two sessions with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Which elements of each sequence belong to the common subsequence: the k-th
// marked element of `a` is paired with the k-th marked element of `b`.
struct SequenceAlignment {
  std::vector<std::uint8_t> inCommonA;
  std::vector<std::uint8_t> inCommonB;
  std::size_t commonLength = 0;
};

// Receives the share of both sequences already aligned, 0..100, each time it grows.
using AlignProgress = std::function<void(int percent)>;

// Aligns `a` and `b` (equal symbols are equal elements). Returns false, with
// `out` left empty, when `cancel` was set before the alignment completed; the
// flag is read often enough that a cancel is seen within milliseconds.
bool AlignSequences(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, const std::atomic<bool>& cancel,
                    const AlignProgress& progress, SequenceAlignment& out);
