// The alignment behind the compare dialog. A symbol that occurs in only one of
// the sequences can never be common, so those elements are set aside first; the
// rest goes through the divide and conquer on middle snakes, which needs two
// diagonal vectors of N + M + 3 entries and nothing proportional to N x M.
#include "views/sequence_align.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace {

using Index = std::ptrdiff_t;

class Aligner {
 public:
  Aligner(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, const std::atomic<bool>& cancel,
          const AlignProgress& progress, std::size_t total, std::uint8_t* commonA, std::uint8_t* commonB)
      : m_a(a.data()),
        m_b(b.data()),
        m_n(static_cast<Index>(a.size())),
        m_m(static_cast<Index>(b.size())),
        m_cancel(cancel),
        m_progress(progress),
        m_total(total),
        m_commonA(commonA),
        m_commonB(commonB),
        m_diagonals(2 * static_cast<std::size_t>(m_n + m_m + 3)) {
    m_forward = m_diagonals.data() + (m_m + 1);
    m_backward = m_diagonals.data() + (m_n + m_m + 3) + (m_m + 1);
  }

  // Settles `already` elements at once (those set aside by the caller).
  bool Run(std::size_t already) {
    Settle(already);
    struct Segment {
      Index xoff, xlim, yoff, ylim;
    };
    // Segments in the order their elements come, leftmost on top: progress only
    // grows, and the depth of the stack stays that of the recursion it replaces.
    std::vector<Segment> pending{{0, m_n, 0, m_m}};
    while (!pending.empty()) {
      Segment s = pending.back();
      pending.pop_back();
      std::size_t settled = 0;
      while (s.xoff < s.xlim && s.yoff < s.ylim && m_a[s.xoff] == m_b[s.yoff]) {
        m_commonA[s.xoff++] = 1;
        m_commonB[s.yoff++] = 1;
        settled += 2;
      }
      while (s.xoff < s.xlim && s.yoff < s.ylim && m_a[s.xlim - 1] == m_b[s.ylim - 1]) {
        m_commonA[--s.xlim] = 1;
        m_commonB[--s.ylim] = 1;
        settled += 2;
      }
      if (s.xoff == s.xlim || s.yoff == s.ylim) {
        Settle(settled + static_cast<std::size_t>((s.xlim - s.xoff) + (s.ylim - s.yoff)));
        continue;
      }
      Settle(settled);
      Index xmid = 0;
      Index ymid = 0;
      if (!MiddleSnake(s.xoff, s.xlim, s.yoff, s.ylim, xmid, ymid)) return false;
      pending.push_back({xmid, s.xlim, ymid, s.ylim});
      pending.push_back({s.xoff, xmid, s.yoff, ymid});
    }
    return !m_cancel.load(std::memory_order_relaxed);
  }

 private:
  // A point on a middle snake of a shortest edit script of the two ranges, whose
  // first and last elements differ: the script splits there into two shorter
  // ones. False when cancelled.
  bool MiddleSnake(Index xoff, Index xlim, Index yoff, Index ylim, Index& xmid, Index& ymid) {
    Index* const fd = m_forward;
    Index* const bd = m_backward;
    const Index dmin = xoff - ylim;
    const Index dmax = xlim - yoff;
    const Index fmid = xoff - yoff;
    const Index bmid = xlim - ylim;
    Index fmin = fmid;
    Index fmax = fmid;
    Index bmin = bmid;
    Index bmax = bmid;
    const bool odd = ((fmid - bmid) & 1) != 0;
    fd[fmid] = xoff;
    bd[bmid] = xlim;
    for (;;) {
      if (m_cancel.load(std::memory_order_relaxed)) return false;
      // One more edit step top-down on every diagonal in reach.
      if (fmin > dmin) {
        fd[--fmin - 1] = -1;
      } else {
        ++fmin;
      }
      if (fmax < dmax) {
        fd[++fmax + 1] = -1;
      } else {
        --fmax;
      }
      for (Index d = fmax; d >= fmin; d -= 2) {
        const Index lo = fd[d - 1];
        const Index hi = fd[d + 1];
        Index x = lo >= hi ? lo + 1 : hi;
        Index y = x - d;
        while (x < xlim && y < ylim && m_a[x] == m_b[y]) {
          ++x;
          ++y;
        }
        fd[d] = x;
        if (odd && bmin <= d && d <= bmax && bd[d] <= x) {
          xmid = x;
          ymid = y;
          return true;
        }
      }
      // And bottom-up.
      if (bmin > dmin) {
        bd[--bmin - 1] = kFar;
      } else {
        ++bmin;
      }
      if (bmax < dmax) {
        bd[++bmax + 1] = kFar;
      } else {
        --bmax;
      }
      for (Index d = bmax; d >= bmin; d -= 2) {
        const Index lo = bd[d - 1];
        const Index hi = bd[d + 1];
        Index x = lo < hi ? lo : hi - 1;
        Index y = x - d;
        while (xoff < x && yoff < y && m_a[x - 1] == m_b[y - 1]) {
          --x;
          --y;
        }
        bd[d] = x;
        if (!odd && fmin <= d && d <= fmax && x <= fd[d]) {
          xmid = x;
          ymid = y;
          return true;
        }
      }
    }
  }

  void Settle(std::size_t count) {
    if (count == 0 || !m_progress || m_total == 0) return;
    m_settled += count;
    const int percent = static_cast<int>(std::min<std::size_t>(m_settled * 100 / m_total, 100));
    if (percent > m_percent) {
      m_percent = percent;
      m_progress(percent);
    }
  }

  static constexpr Index kFar = static_cast<Index>(~static_cast<std::size_t>(0) >> 1);

  const std::uint32_t* m_a;
  const std::uint32_t* m_b;
  const Index m_n;
  const Index m_m;
  const std::atomic<bool>& m_cancel;
  const AlignProgress& m_progress;
  const std::size_t m_total;
  std::uint8_t* m_commonA;
  std::uint8_t* m_commonB;
  std::vector<Index> m_diagonals;
  Index* m_forward = nullptr;
  Index* m_backward = nullptr;
  std::size_t m_settled = 0;
  int m_percent = -1;
};

// Elements whose symbol the other sequence also holds, with their positions.
void KeepShared(std::span<const std::uint32_t> from, const std::vector<std::uint8_t>& inOther,
                std::vector<std::uint32_t>& symbols, std::vector<std::size_t>& positions) {
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (inOther[from[i]] != 0) {
      symbols.push_back(from[i]);
      positions.push_back(i);
    }
  }
}

// The same sequences with their symbols renumbered densely from 0.
void Renumber(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::vector<std::uint32_t>& denseA,
              std::vector<std::uint32_t>& denseB) {
  std::unordered_map<std::uint32_t, std::uint32_t> numbers;
  const auto number = [&numbers](std::uint32_t s) {
    return numbers.try_emplace(s, static_cast<std::uint32_t>(numbers.size())).first->second;
  };
  for (std::uint32_t s : a) denseA.push_back(number(s));
  for (std::uint32_t s : b) denseB.push_back(number(s));
}

}  // namespace

bool AlignSequences(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, const std::atomic<bool>& cancel,
                    const AlignProgress& progress, SequenceAlignment& out) {
  out = SequenceAlignment{};
  std::uint32_t largest = 0;
  for (std::uint32_t s : a) largest = std::max(largest, s);
  for (std::uint32_t s : b) largest = std::max(largest, s);
  // The presence tables below are indexed by symbol: sparse symbols are
  // renumbered first, so that they stay proportional to the sequences.
  if (largest > 2 * (a.size() + b.size()) + 64) {
    std::vector<std::uint32_t> denseA;
    std::vector<std::uint32_t> denseB;
    Renumber(a, b, denseA, denseB);
    return AlignSequences(denseA, denseB, cancel, progress, out);
  }
  const std::size_t symbols = a.empty() && b.empty() ? 0 : static_cast<std::size_t>(largest) + 1;
  std::vector<std::uint8_t> inA(symbols);
  std::vector<std::uint8_t> inB(symbols);
  for (std::uint32_t s : a) inA[s] = 1;
  for (std::uint32_t s : b) inB[s] = 1;

  std::vector<std::uint32_t> sharedA;
  std::vector<std::uint32_t> sharedB;
  std::vector<std::size_t> positionsA;
  std::vector<std::size_t> positionsB;
  KeepShared(a, inB, sharedA, positionsA);
  KeepShared(b, inA, sharedB, positionsB);
  inA = {};
  inB = {};

  std::vector<std::uint8_t> commonA(sharedA.size());
  std::vector<std::uint8_t> commonB(sharedB.size());
  const std::size_t total = a.size() + b.size();
  const std::size_t setAside = total - sharedA.size() - sharedB.size();
  {
    Aligner aligner(sharedA, sharedB, cancel, progress, total, commonA.data(), commonB.data());
    if (!aligner.Run(setAside)) return false;
  }

  SequenceAlignment result;
  result.inCommonA.assign(a.size(), 0);
  result.inCommonB.assign(b.size(), 0);
  for (std::size_t i = 0; i < commonA.size(); ++i) {
    if (commonA[i] != 0) {
      result.inCommonA[positionsA[i]] = 1;
      ++result.commonLength;
    }
  }
  for (std::size_t j = 0; j < commonB.size(); ++j) {
    if (commonB[j] != 0) result.inCommonB[positionsB[j]] = 1;
  }
  out = std::move(result);
  return true;
}
