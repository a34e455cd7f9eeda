#include "compare/union.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <numeric>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "compare/burst.h"
#include "compare/group.h"
#include "compare/hamming.h"
#include "compare/members.h"
#include "compare/verified_groups.h"
#include "log/facade.h"
#include "parallel/pool.h"
#include "util/duration_text.h"

namespace zeph_core::compare {
namespace {
constexpr std::string_view kLogTarget = "zeph_core::compare::union";

using Clock = std::chrono::steady_clock;

void order_members(const UnionInput& in, std::vector<std::uint64_t>& members) {
  if (in.pick_mode == kPickBySize) {
    sort_members_by_size(members, in.photos);
  } else if (in.pick_mode == kPickByIndex) {
    std::sort(members.begin(), members.end());
  } else if (in.pick_mode < 8 && in.hooks && in.hooks->order_group) {
    std::vector<std::size_t> m(members.begin(), members.end());
    in.hooks->order_group(in.photos, m, static_cast<config::PickStrategy>(in.pick_mode));
    members.assign(m.begin(), m.end());
  }
  // Modes above 9 and strategies without hooks keep the bucket order.
}

}  // namespace

std::uint64_t find_root(std::vector<std::uint64_t>& parents, std::uint64_t node) noexcept {
  std::uint64_t root = node;
  while (parents[root] != root) root = parents[root];
  while (parents[node] != root) {
    const std::uint64_t next = parents[node];
    parents[node] = root;
    node = next;
  }
  return root;
}

std::vector<model::SimilarityGroup> groups_from_union(const UnionInput& in) {
  static const PhashMap kNoPhashes;
  static const ColourMap kNoColours;
  const PhashMap& phashes = in.phashes ? *in.phashes : kNoPhashes;
  const ColourMap& colours = in.colours ? *in.colours : kNoColours;
  auto& parents = *in.parents;
  const std::size_t h = in.hashes.size();

  // Buckets by ascending root: counting pass over dense root positions.
  std::vector<std::uint64_t> root_of(h);
  std::vector<std::uint32_t> count(h, 0);
  std::uint64_t orphans = 0;
  for (std::size_t k = 0; k < h; ++k) {
    root_of[k] = find_root(parents, k);
    if (in.hashes[k].photo < in.photos.size())
      ++count[root_of[k]];
    else
      ++orphans;
  }
  if (orphans > 0)
    ZLOG_WARN(
        "groups_from_union: filtered {} orphan photo indices (photos len {}, hashed len {}) — "
        "union/cluster misalignment",
        orphans, in.photos.size(), h);

  DhashLookup dhashes(in.photos.size(), 0);
  for (const auto& e : in.hashes)
    if (e.photo < dhashes.size()) dhashes[e.photo] = e.dhash;

  std::vector<std::size_t> start(h + 1, 0);
  for (std::size_t r = 0; r < h; ++r) start[r + 1] = start[r] + count[r];
  std::vector<std::uint64_t> flat(start[h]);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < h; ++k)
      if (in.hashes[k].photo < in.photos.size()) flat[fill[root_of[k]]++] = in.hashes[k].photo;
  }

  std::vector<std::vector<std::uint64_t>> candidates;
  for (std::size_t r = 0; r < h; ++r) {
    const std::span<const std::uint64_t> m(flat.data() + start[r], count[r]);
    for (auto& list : candidate_lists(m, dhashes, in.photos)) candidates.push_back(std::move(list));
  }

  // The strategy's inputs for every member at once; its time is booked with the first group.
  Clock::duration booked{};
  if (in.pick_mode < 8 && in.hooks && in.hooks->prefetch && in.hooks->order_group) {
    const auto t = Clock::now();
    std::vector<std::size_t> members;
    for (const auto& list : candidates)
      if (list.size() >= 2) members.insert(members.end(), list.begin(), list.end());
    in.hooks->prefetch(in.photos, members, static_cast<config::PickStrategy>(in.pick_mode));
    booked = Clock::now() - t;
  }

  // Every proposed list's first keep order at once, across the pool: a strategy's order may
  // look at the pictures of a group's members, which costs decodes, and the lists are
  // independent. Parts split off later are ordered one by one below. The lists of most bytes,
  // whose looks decode the most, start first, so that none is left to run alone at the end.
  std::vector<bool> ordered(candidates.size(), false);
  if (in.pick_mode < 8 && in.hooks && in.hooks->order_group) {
    const auto t = Clock::now();
    std::vector<std::pair<std::uint64_t, std::size_t>> by_bytes;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].size() < 2) continue;
      std::uint64_t bytes = 0;
      for (const auto p : candidates[i]) bytes += in.photos[p].size;
      by_bytes.emplace_back(bytes, i);
    }
    std::sort(by_bytes.begin(), by_bytes.end(), std::greater<>());
    parallel::data_pool().execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, by_bytes.size(), 1),
          [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t k = r.begin(); k != r.end(); ++k)
              order_members(in, candidates[by_bytes[k].second]);
          },
          tbb::simple_partitioner());
    });
    ordered.assign(candidates.size(), true);
    booked += Clock::now() - t;
  }

  const VerifyData verify{&dhashes,      &phashes,        &colours,
                          in.signatures, in.max_distance, in.pictures};
  BandHeads heads;

  // A list's keep order, worked out once per list met: a pass after a look at the pictures
  // meets the same parts again, and the time booked is the time it took the first time.
  std::map<std::vector<std::uint64_t>, std::pair<std::vector<std::uint64_t>, Clock::duration>>
      orders;
  auto order = [&](std::vector<std::uint64_t>& list) -> Clock::duration {
    auto [it, added] = orders.try_emplace(list);
    if (added) {
      const auto t0 = Clock::now();
      auto ordered = list;
      order_members(in, ordered);
      it->second = {std::move(ordered), Clock::now() - t0};
    }
    list = it->second.first;
    return it->second.second;
  };

  // The groups of one proposed list, with the ordering time each books: the time of the parts
  // ordered ahead of it, and its own.
  struct Made {
    std::vector<std::uint64_t> list;
    Clock::duration ahead{}, own{};
  };
  struct Pass {
    std::vector<Made> made;
    Clock::duration after{};  // ordering booked after the last group, carried to the next
  };
  // Each proposed list in its keep order; a group around each photo kept, of the members
  // verified against it. A group whose own keep order puts another member first keeps only
  // those verified against that one; the others are proposed again among themselves.
  auto group_list = [&](std::size_t c) {
    Pass pass;
    std::deque<std::pair<std::vector<std::uint64_t>, bool>> todo;
    todo.emplace_back(candidates[c], ordered[c]);
    while (!todo.empty()) {
      auto [list, in_order] = std::move(todo.front());
      todo.pop_front();
      if (list.size() < 2) continue;
      if (!in_order) pass.after += order(list);
      for (auto& group : verified_groups(list, verify, &heads)) {
        if (group.size() < 2) continue;
        const auto kept = group[0];
        Clock::duration own{};
        // A group of the whole list keeps the list's order; a part has an order of its own.
        if (group.size() < list.size()) own = order(group);
        if (group[0] != kept)
          if (auto rest = take_unverified(group, verify); rest.size() >= 2)
            todo.emplace_back(std::move(rest), false);
        if (group.size() >= 2) {
          pass.made.push_back({std::move(group), pass.after, own});
          pass.after = {};
        }
      }
    }
    return pass;
  };
  // A look at the pictures that guesses is settled after each round, and only the lists that
  // took a guess are grouped again: the last pass of each list used real verdicts alone.
  std::vector<Pass> passes(candidates.size());
  std::vector<std::size_t> open;
  for (std::size_t c = 0; c < candidates.size(); ++c)
    if (candidates[c].size() >= 2) open.push_back(c);
  std::uint64_t rounds = 0;
  while (!open.empty()) {
    std::vector<std::size_t> guessed;
    for (const auto c : open) {
      const auto before = in.pictures ? in.pictures->guesses() : 0;
      passes[c] = group_list(c);
      if (in.pictures && in.pictures->guesses() != before) guessed.push_back(c);
    }
    ++rounds;
    if (guessed.empty() || !in.pictures->settle()) break;
    open = std::move(guessed);
  }
  if (rounds > 1)
    ZLOG_DEBUG("grouping: {} pass(es) until the looks at the pictures settled", rounds);

  // The groups, most bytes to reclaim first, ties in the order made, each put in its place as
  // it is made; their members' records and bursts, the bulk of the copying on a large
  // library, across the pool.
  std::vector<const std::vector<std::uint64_t>*> lists;
  std::vector<std::uint64_t> reclaimable;
  for (const auto& pass : passes)
    for (const auto& made : pass.made) {
      lists.push_back(&made.list);
      std::uint64_t bytes = 0;
      for (std::size_t i = 1; i < made.list.size(); ++i) bytes += in.photos[made.list[i]].size;
      reclaimable.push_back(bytes);
    }
  std::vector<std::size_t> place_of(lists.size());
  {
    std::vector<std::size_t> by_bytes(lists.size());
    std::iota(by_bytes.begin(), by_bytes.end(), std::size_t{0});
    std::stable_sort(by_bytes.begin(), by_bytes.end(),
                     [&](std::size_t a, std::size_t b) { return reclaimable[a] > reclaimable[b]; });
    for (std::size_t p = 0; p < by_bytes.size(); ++p) place_of[by_bytes[p]] = p;
  }
  std::vector<model::SimilarityGroup> groups(lists.size());
  std::size_t made_so_far = 0;
  auto emit = [&](const std::vector<std::uint64_t>& list, Clock::duration ordering) {
    if (in.profiling)
      in.profiling->push_back({in.pick_mode < 8 ? "group.strategy" : "group.output",
                               util::whole_millis(ordering + booked), 1});
    booked = {};
    const std::size_t k = made_so_far++;
    model::SimilarityGroup& g = groups[place_of[k]];
    g.reclaimable_bytes = reclaimable[k];
    if (in.auto_mark_distance > 0) {
      const auto t1 = Clock::now();
      g.auto_marked = all_pairs_within(list, dhashes, in.auto_mark_distance);
      if (in.profiling)
        in.profiling->push_back({"group.auto_mark", util::whole_millis(Clock::now() - t1), 1});
    }
    if (in.pick_mode == 6 && in.hooks && in.hooks->quality_ai_details)
      g.best_details = in.hooks->quality_ai_details(in.photos, list[0]);
  };
  for (const auto& pass : passes) {
    for (const auto& made : pass.made) {
      booked += made.ahead;
      emit(made.list, made.own);
    }
    booked += pass.after;
  }
  parallel::data_pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lists.size(), 256),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) {
                          auto& g = groups[place_of[k]];
                          g.photos = clone_photos_by_index(in.photos, *lists[k]);
                          g.burst = detect_burst(g.photos, 5);
                        }
                      });
  });
  if (in.progress && *in.progress) {
    std::uint64_t sum = 0;
    for (const auto& g : groups) sum += g.reclaimable_bytes;
    (*in.progress)("cluster", in.total, in.total, sum);
  }
  ZLOG_INFO("grouping done: {} groups", groups.size());
  return groups;
}

}  // namespace zeph_core::compare
