// The record of one walk request, as the engine passes it from its entry points
// (walk_requests.cpp, corvane.cu) down to the walk loops and the kernel launch:
// how many walks, how long, with which biases, in which direction, from which
// seed. An entry point builds it once from its arguments and checks it once
// (walk_request_rules.h); everything below reads it.
//
// The one rule on the direction lives here (forward()): every direction but
// Backward_In_Time walks forward in time; the one rule on the length too
// (walk_length_valid).
#ifndef CORVANE_CORE_WALK_REQUEST_H
#define CORVANE_CORE_WALK_REQUEST_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../data/structs.h"

namespace corvane {

/// How a request counts its walks.
enum class WalkCount : uint8_t {
    Total,    // `count` walks, each from a start edge drawn over the whole graph
    PerNode,  // `count` walks from every active node, in shuffled order
};

/// A walk's length is valid when it holds at least one entry.
HOST_DEVICE constexpr bool walk_length_valid(int max_walk_len) { return max_walk_len >= 1; }

/// One walk request: what its entry point was asked, the start bias resolved.
struct WalkRequest {
    WalkCount counting = WalkCount::Total;
    int count = 0;  // num_walks_total or num_walks_per_node, as the caller gave it
    int max_walk_len = 0;
    RandomPickerType walk_bias = Uniform;
    RandomPickerType start_bias = Uniform;  // initial_edge_bias, or walk_bias when none was given
    WalkDirection direction = Forward_In_Time;
    uint64_t seed = 0;  // of the positional stream (and of an all-nodes start order); set when drawn

    /// The request of an entry point's arguments; initial_edge_bias null means walk_bias.
    static WalkRequest of(WalkCount counting, int count, int max_walk_len, RandomPickerType walk_bias,
                          const RandomPickerType* initial_edge_bias, WalkDirection direction) {
        WalkRequest r;
        r.counting = counting;
        r.count = count;
        r.max_walk_len = max_walk_len;
        r.walk_bias = walk_bias;
        r.start_bias = initial_edge_bias ? *initial_edge_bias : walk_bias;
        r.direction = direction;
        return r;
    }

    /// The name of the count argument, as the refusals say it.
    const char* count_name() const { return counting == WalkCount::PerNode ? "num_walks_per_node" : "num_walks_total"; }

    /// Whether the walks go forward in time: in every direction but Backward_In_Time.
    bool forward() const { return direction != Backward_In_Time; }
};

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_REQUEST_H
