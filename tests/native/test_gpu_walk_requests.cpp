// GPU walk requests: the refusals they share with the CPU requests, and the
// empty result of zero walks, reached before any device work (so they run
// without a device); where a CUDA device is present, walks of both requests
// checked against the temporal invariant, and the edge count of a GPU object.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/backend.h"
#include "core/corvane.h"
#include "core/walk_request_rules.h"
#include "proxies/Corvane.h"
#include "test_support.h"
#include "walk_checker.h"
#include "walk_fixtures.h"

using walk_checker::EdgeList;
using namespace walk_fixtures;

namespace {

// The cases pin the limit on nodes times walks per node: (2^30 - 1) × 2 = 2^31 - 2 is accepted,
// while 2^30 × 2 and 2 × 2^30 both reach 2^31 and are refused. A zero factor gives zero walks
// instead of a refusal, and 2^40 nodes are refused even at one walk each.
TEST(WalkRequestChecks, AllNodesRequestsStayBelowTwoToThe31Walks) {
    EXPECT_EQ(corvane::all_nodes_walk_count(0, 1000), 0u);
    EXPECT_EQ(corvane::all_nodes_walk_count(5, 0), 0u);
    EXPECT_EQ(corvane::all_nodes_walk_count((size_t(1) << 30) - 1, 2), (size_t(1) << 31) - 2);
    EXPECT_EQ(corvane::all_nodes_walk_count(1, 2147483647), 2147483647u);
    EXPECT_THROW(corvane::all_nodes_walk_count(size_t(1) << 30, 2), std::invalid_argument);
    EXPECT_THROW(corvane::all_nodes_walk_count(2, 1073741824), std::invalid_argument);
    EXPECT_THROW(corvane::all_nodes_walk_count(size_t(1) << 40, 1), std::invalid_argument);
}

// Every case matches the larger of twice the multiprocessor count and ceil(walks / 256). For
// example, 40 multiprocessors and 256 × 80 + 1 walks give max(80, 81) = 81. With 0 or fewer
// multiprocessors only the walk term counts: 2147483647 walks give 8388608 blocks, and -3
// multiprocessors with 1 walk give 1 block.
TEST(WalkRequestRules, GridHasTwoBlocksPerMultiprocessorOrOneThreadPerWalk) {
    const struct {
        int multiprocessors;
        size_t walks;
        uint64_t blocks;
    } cases[] = {
        {40, 1, 80},  {40, 256 * 391, 391}, {40, 256 * 80, 80}, {40, 256 * 80 + 1, 81},   {0, 1000, 4}, {0, 1024, 4},
        {0, 1025, 5}, {-3, 1, 1},           {1, 0, 2},          {0, 2147483647, 8388608},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corvane::request_grid_blocks(c.multiprocessors, c.walks), c.blocks)
            << c.multiprocessors << " multiprocessors, " << c.walks << " walks";
    }
}

#if CORVANE_CUDA_ENABLED

using Request = std::function<WalkSet(const CorvaneStore*, int max_walk_len, RandomPickerType bias, int count,
                                      const RandomPickerType* start_bias)>;

// Pairs a label with one of the four entry points, wrapped to a common signature. The gpu flag
// chooses which store each case runs against.
struct RequestForm {
    const char* name;
    bool gpu;
    Request run;
};

// The refusal test derives the expected count name from the "all-nodes" prefix of these names, so
// renaming a form changes the messages it expects.
const std::vector<RequestForm> kForms = {
    {"total std", false,
     [](const CorvaneStore* s, int l, RandomPickerType b, int n, const RandomPickerType* sb) {
         return corvane::get_random_walks_and_times_std(s, l, b, n, sb);
     }},
    {"all-nodes std", false,
     [](const CorvaneStore* s, int l, RandomPickerType b, int n, const RandomPickerType* sb) {
         return corvane::get_random_walks_and_times_for_all_nodes_std(s, l, b, n, sb);
     }},
    {"total cuda", true,
     [](const CorvaneStore* s, int l, RandomPickerType b, int n, const RandomPickerType* sb) {
         return corvane::get_random_walks_and_times_cuda(s, l, b, n, sb);
     }},
    {"all-nodes cuda", true,
     [](const CorvaneStore* s, int l, RandomPickerType b, int n, const RandomPickerType* sb) {
         return corvane::get_random_walks_and_times_for_all_nodes_cuda(s, l, b, n, sb);
     }},
};

// Only std::invalid_argument is caught and turned into its message. Any other exception escapes
// and fails the test. A call that returns yields "no refusal", which never equals an expected
// message.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no refusal";
}

TEST(GpuWalkRequests, RefuseWhatTheCpuRequestsRefuseBeforeAnyDeviceWork) {
    // A GPU store without edges needs no device until a request acquires
    // something, so every refusal below runs on a machine without one.
    const CorvaneStore gpu_store(true, true, -1, false, -1.0, -1);
    // The CPU forms need a store whose graph is in host memory; it is also the wrong-side store
    // for the CUDA forms at the end of the loop.
    const auto cpu_store = make_store(true, {{0, 1, 1}}, false);
    // Kept as a named variable because the start bias is passed by pointer and needs an address.
    const RandomPickerType weighted = ExponentialWeight;
    const struct {
        const char* what;
        int max_walk_len;
        RandomPickerType bias;
        int count;
        const RandomPickerType* start_bias;
        std::string message;  // "" : the count's name decides the message
    } cases[] = {
        {"walk length 0", 0, Uniform, 3, nullptr, "max_walk_len must be at least 1, got 0"},
        {"walk length -4", -4, Uniform, 3, nullptr, "max_walk_len must be at least 1, got -4"},
        {"negative count", 3, Uniform, -2, nullptr, ""},
        {"weighted steps", 3, ExponentialWeight, 3, nullptr,
         "ExponentialWeight bias requires enable_weight_computation=True"},
        {"weighted start", 3, Linear, 3, &weighted, "ExponentialWeight bias requires enable_weight_computation=True"},
    };
    for (const RequestForm& form : kForms) {
        const CorvaneStore* store = form.gpu ? &gpu_store : cpu_store.get();
        // find(...) == 0 tests for a prefix, so only names that begin with "all-nodes" expect
        // num_walks_per_node.
        const std::string count_name =
            std::string(form.name).find("all-nodes") == 0 ? "num_walks_per_node" : "num_walks_total";
        for (const auto& c : cases) {
            // For example, the all-nodes forms with count -2 expect "num_walks_per_node must not
            // be negative, got -2".
            const std::string expected =
                c.message.empty() ? count_name + " must not be negative, got " + std::to_string(c.count) : c.message;
            EXPECT_EQ(refusal([&] { form.run(store, c.max_walk_len, c.bias, c.count, c.start_bias); }), expected)
                << form.name << ": " << c.what;
        }
        // A request on the other side's store.
        const CorvaneStore* other = form.gpu ? cpu_store.get() : &gpu_store;
        // Each side refuses the other side's store with its own message, naming where the graph
        // lives.
        EXPECT_EQ(refusal([&] { form.run(other, 3, Uniform, 1, nullptr); }),
                  form.gpu ? "GPU walk request on a store whose graph lives in host memory"
                           : "CPU walk request on a store whose graph lives in GPU memory")
            << form.name;
    }
}

TEST(GpuWalkRequests, ZeroWalksGiveTheEmptyHostResultWithoutDeviceWork) {
    // The padding value is set to 9 rather than -1 so the empty result visibly carries the store's
    // padding.
    const CorvaneStore gpu_store(false, true, -1, true, -1.0, 9);
    // Captured stderr must stay empty: a zero-walk request prints nothing.
    testing::internal::CaptureStderr();
    const WalkSet a = corvane::get_random_walks_and_times_cuda(&gpu_store, 6, Uniform, 0);
    const WalkSet b = corvane::get_random_walks_and_times_for_all_nodes_cuda(&gpu_store, 4, ExponentialWeight, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const WalkSet* ws : {&a, &b}) {
        EXPECT_EQ(ws->num_walks, 0u);
        // The empty result is a host result even though the request is a CUDA one.
        EXPECT_FALSE(ws->use_gpu);
        EXPECT_EQ(ws->nodes, nullptr);
        EXPECT_EQ(ws->timestamps, nullptr);
        EXPECT_EQ(ws->walk_lens, nullptr);
        EXPECT_EQ(ws->total_len, 0u);
        EXPECT_EQ(ws->walk_padding_value, 9);
    }
    // The requested length is still recorded when no walks are produced.
    EXPECT_EQ(a.max_walk_len, 6u);
    EXPECT_EQ(b.max_walk_len, 4u);
}

// ---- On a device ----------------------------------------------------------------

std::unique_ptr<Corvane> make_gpu_object(bool directed, const EdgeList& edges) {
    // The last argument is the padding value that check_walk_set is given below (-1). The settings
    // must also allow ExponentialWeight, which the walk test tries.
    auto object = std::make_unique<Corvane>(directed, true, -1, true, -1.0, -1);
    std::vector<Corvane::EdgeTuple> tuples;
    for (const auto& e : edges) tuples.emplace_back(e.source, e.target, e.timestamp);
    object->add_multiple_edges(tuples);
    return object;
}

TEST(GpuWalkRequestsOnDevice, WalksKeepTheTemporalInvariant) {
    // Skipped when no CUDA device is present, so the test passes on machines without one.
    if (!test_support::has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    // One edge list serves both the directed and the undirected object, and each is checked
    // against a GraphView of the same edges.
    const EdgeList edges = random_graph(17, 60, 900, -50, 400);
    for (const bool directed : {true, false}) {
        auto object = make_gpu_object(directed, edges);
        // The undirected object also reports one edge per input tuple.
        EXPECT_EQ(object->get_edge_count(), edges.size());
        const walk_checker::GraphView graph(edges, directed);
        for (const RandomPickerType bias : {Uniform, Linear, ExponentialIndex, ExponentialWeight, First, Last}) {
            for (const bool forward : {true, false}) {
                SCOPED_TRACE(std::string(bias_name(bias)) + (forward ? " forward" : " backward") +
                             (directed ? " directed" : " undirected"));
                const WalkSet total = object->get_random_walks_and_times(7, bias, 3000, nullptr, direction_of(forward));
                // Walks from a GPU object come back in host memory.
                EXPECT_FALSE(total.use_gpu);
                ASSERT_EQ(total.num_walks, 3000u);
                EXPECT_TRUE(walk_checker::check_walk_set(total, graph, forward, 7, -1));
                EXPECT_GT(total.size(), 0u);

                const WalkSet all =
                    object->get_random_walks_and_times_for_all_nodes(5, bias, 3, nullptr, direction_of(forward));
                const std::vector<int> node_ids = object->get_node_ids();
                // Three walks per node, so the walk count scales with the node ids the object
                // reports.
                ASSERT_EQ(all.num_walks, 3 * node_ids.size());
                EXPECT_TRUE(walk_checker::check_walk_set(all, graph, forward, 5, -1));
            }
        }
        // A bias out of range launches nothing: every walk stays empty.
        const WalkSet none = object->get_random_walks_and_times(4, static_cast<RandomPickerType>(6), 50);
        // size() is zero when no walk has a single step.
        EXPECT_EQ(none.size(), 0u);
    }
}

#endif  // CORVANE_CUDA_ENABLED

}  // namespace
