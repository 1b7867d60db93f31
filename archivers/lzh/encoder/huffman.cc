/*
 * Turns symbol counts into length-limited code lengths by package-merge, and lengths into
 * canonical codes. Each list merges the sorted leaves with pairs from the list before it, and
 * CountLeaves follows the chosen items of the last list back down, adding one bit to a symbol for
 * each leaf met.
 */
#include "huffman.h"

#include <algorithm>
#include <vector>

namespace brenvik::lzh {
namespace {

struct Item {
    uint64_t weight;
    int symbol; // >= 0 for a leaf, -1 for a package
    int left;   // packages: indices into the previous list
    int right;
};

// Ends at level 0 at the latest, as that list holds leaves only.
void CountLeaves(const std::vector<std::vector<Item>> &lists, int level, int index,
                 uint8_t *lengths) {
    const Item &item = lists[level][index];
    if (item.symbol >= 0) {
        ++lengths[item.symbol];
        return;
    }
    CountLeaves(lists, level - 1, item.left, lengths);
    CountLeaves(lists, level - 1, item.right, lengths);
}

} // namespace

int BuildCodeLengths(const uint32_t *freq, int n, int max_length, uint8_t *lengths) {
    std::vector<Item> leaves;
    for (int i = 0; i < n; ++i) {
        lengths[i] = 0;
        if (freq[i] != 0)
            leaves.push_back({freq[i], i, -1, -1});
    }
    const int used = static_cast<int>(leaves.size());
    if (used < 2)
        return used;
    // Equal weights stay in symbol order, so the same counts give the same lengths.
    std::stable_sort(leaves.begin(), leaves.end(),
                     [](const Item &a, const Item &b) { return a.weight < b.weight; });

    // Only the first 2*used-2 items of the last list are ever selected, so no
    // list needs to be longer.
    const size_t keep = 2 * static_cast<size_t>(used) - 2;
    std::vector<std::vector<Item>> lists(max_length);
    lists[0] = leaves;
    for (int level = 1; level < max_length; ++level) {
        const std::vector<Item> &prev = lists[level - 1];
        std::vector<Item> &cur = lists[level];
        cur.reserve(keep);
        size_t li = 0, pi = 0;
        while (cur.size() < keep) {
            const bool have_pair = pi + 1 < prev.size();
            const bool have_leaf = li < leaves.size();
            if (!have_pair && !have_leaf)
                break;
            // With no pair left the maximum lets any remaining leaf win; on a tie the leaf goes
            // first.
            const uint64_t pair_weight =
                have_pair ? prev[pi].weight + prev[pi + 1].weight : UINT64_MAX;
            if (have_leaf && leaves[li].weight <= pair_weight) {
                cur.push_back(leaves[li++]);
            } else {
                cur.push_back({pair_weight, -1, static_cast<int>(pi), static_cast<int>(pi + 1)});
                pi += 2;
            }
        }
    }
    const std::vector<Item> &last = lists[max_length - 1];
    // Weights 1, 1, 2 with max_length 2 keep four items: the three leaves and the package of the
    // first two, giving lengths 2, 2, 1.
    for (size_t i = 0; i < keep && i < last.size(); ++i)
        CountLeaves(lists, max_length - 1, static_cast<int>(i), lengths);
    return used;
}

void BuildCanonicalCodes(const uint8_t *lengths, int n, uint16_t *codes) {
    unsigned count[kMaxCodeLength + 1] = {};
    for (int i = 0; i < n; ++i)
        ++count[lengths[i]];
    // Unused symbols must not shift the first codes. Lengths 2, 2, 1 start at 0 for one bit and 2
    // for two bits, giving 10, 11, 0.
    count[0] = 0;
    unsigned next[kMaxCodeLength + 2] = {};
    unsigned code = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (int i = 0; i < n; ++i)
        codes[i] = lengths[i] ? static_cast<uint16_t>(next[lengths[i]]++) : 0;
}

} // namespace brenvik::lzh
